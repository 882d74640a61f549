/*
 * Copies share one heap-allocated state, so the coroutine that finishes the work and those that
 * await it can each hold their own. An await made too early parks its handle there; complete or
 * fail stores the outcome and resumes the parked coroutines one after another, inside that call.
 * Awaits made afterwards go straight through.
 */
#pragma once

// One result that several coroutines wait for: the running sync loop's completion, which a
// second `sync` call joins instead of starting another loop.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta::sync {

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
        // Moved to a local first: the loop then no longer touches this object, which a resumed
        // coroutine may destroy.
        auto waiters = std::move(state_->waiters);
        for (auto waiter : waiters) waiter.resume();
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvanta::sync
