#pragma once

// One result that several coroutines wait for (the running sync loop's completion, which a
// second `sync` call joins instead of starting another loop), and single flight over it.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta::base {

template <typename T>
class SharedCompletion {
public:
    void complete(T value) {
        state_->value = std::move(value);
        resumeWaiters();
    }
    void fail(std::exception_ptr error) {
        state_->error = std::move(error);
        resumeWaiters();
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            T await_resume() const {
                if (state->error) std::rethrow_exception(state->error);
                return *state->value;
            }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

    void resumeWaiters() {
        state_->done = true;
        auto waiters = std::move(state_->waiters);
        for (auto waiter : waiters) waiter.resume();
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One operation at a time, shared: a caller that comes while a run is in flight waits for that
// run's outcome instead of starting another (one session restore, one token renewal).
template <typename T>
class SingleFlight {
public:
    // The run in flight, or nothing.
    std::optional<SharedCompletion<T>> inFlight() const {
        if (!current_) return std::nullopt;
        return *current_;
    }

    // Starts `start` unless a run is in flight; answers the outcome either way.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
        if (current_) {
            const SharedCompletion<T> running = *current_;
            co_return co_await running;
        }
        current_ = std::make_unique<SharedCompletion<T>>();
        SharedCompletion<T> completion = *current_;
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value.emplace(co_await start());
        } catch (...) {
            failure = std::current_exception();
        }
        current_.reset();
        if (failure) {
            completion.fail(failure);
            std::rethrow_exception(failure);
        }
        completion.complete(*value);
        co_return std::move(*value);
    }

private:
    std::unique_ptr<SharedCompletion<T>> current_;
};

}  // namespace orvanta::base
