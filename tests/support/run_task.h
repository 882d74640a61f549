#pragma once

// Runs a coroutine to its end in a nested event loop and hands back its result or rethrows its
// exception (QCoro::waitFor would wait forever for a task that throws). A task still running
// after the timeout fails the test instead of hanging it.

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvanta::testing {

inline constexpr std::chrono::seconds kTaskTimeout{60};

namespace detail {
template <typename T>
struct TaskOutcome {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;  // cleared when the waiting gives up
};

// Shares the outcome, so a task that finishes after the wait gave up writes nowhere harmful.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        outcome->result.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) outcome->loop->quit();
}

inline QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}
}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = kTaskTimeout) {
    QEventLoop loop;
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    outcome->loop = &loop;
    auto running = detail::capture(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done) {
        throw std::runtime_error("task still running after " + std::to_string(timeout.count()) +
                                 " ms");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->result);
}

inline void runTask(QCoro::Task<> task, std::chrono::milliseconds timeout = kTaskTimeout) {
    runTask(detail::finished(std::move(task)), timeout);
}

}  // namespace orvanta::testing
