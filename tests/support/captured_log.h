#pragma once

// Takes the Qt messages logged while it lives, as "category: text" lines, instead of letting
// them reach standard error. One at a time.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvanta::testing {

class CapturedLog {
public:
    CapturedLog() {
        current() = this;
        previous_ = qInstallMessageHandler(&CapturedLog::capture);
    }
    ~CapturedLog() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const QStringList& lines() const { return lines_; }

private:
    static CapturedLog*& current() {
        static CapturedLog* log = nullptr;
        return log;
    }
    static void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
        current()->lines_.append(QString::fromUtf8(context.category) + QStringLiteral(": ") +
                                 message);
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

}  // namespace orvanta::testing
