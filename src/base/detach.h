#pragma once

// Fire and forget: the one way the program starts a task nobody waits for. A failure is logged
// under the caller's category and goes no further (a dropped task would swallow it unseen).

#include <QLoggingCategory>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace orvanta::base {

namespace detail {

template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task, const QLoggingCategory& category, const char* what,
                          std::function<void()> onFailure) {
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        qCWarning(category) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(category) << what << "failed";
    }
    if (onFailure) onFailure();
}

}  // namespace detail

// Lets `task` run to its end on its own. `what` names it in the log line of a failure, after
// which `onFailure` runs when given (for example to schedule a retry).
template <typename T>
void detach(QCoro::Task<T> task, const QLoggingCategory& category, const char* what,
            std::function<void()> onFailure = {}) {
    // Dropped on purpose: a QCoro task nobody holds runs on and frees its frame when it ends.
    detail::runDetached(std::move(task), category, what, std::move(onFailure));
}

}  // namespace orvanta::base
