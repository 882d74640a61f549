#pragma once

// Runs a task nobody waits for; a failure is logged under `category` and goes no further.

#include <QLoggingCategory>

#include <QCoro/QCoroTask>

#include <exception>

namespace orvanta::sync {

template <typename T>
QCoro::Task<> detach(QCoro::Task<T> task, const QLoggingCategory& category, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qCWarning(category) << what << "failed:" << e.what();
    }
}

}  // namespace orvanta::sync
