#include "shell/diagnostics.h"

#include <cstdio>
#include <string>

#include <QByteArray>
#include <QString>

#include "desktop/desktop_log.h"

namespace orvanta::shell {

Q_LOGGING_CATEGORY(lcShell, "orvanta.shell", QtInfoMsg)

namespace {

QtMessageHandler otherMessages = nullptr;

void writeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (qstrcmp(context.category, lcShell().categoryName()) != 0 &&
        qstrcmp(context.category, lcTrace().categoryName()) != 0) {
        otherMessages(type, context, message);
        return;
    }
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

void writeDiagnostic(std::string_view text, std::string_view error) {
    const std::string line = std::string(text) + std::string(error);
    qCWarning(lcShell, "%s", line.c_str());
}

void writeShellLinesToStandardError() {
    otherMessages = qInstallMessageHandler(writeMessage);
}

}  // namespace orvanta::shell
