#include <QCoreApplication>
#include <QLibrary>

#include "platform/linux/ext_idle_notify.h"

namespace orvanta::platform {

std::unique_ptr<IdleSource> connectExtIdleNotify(std::chrono::milliseconds timeout) {
    using Connect = IdleSource* (*)(long long timeoutMs);
    // Beside the program, or in the build's folder for the tests' programs.
    static const Connect connect = []() -> Connect {
        for (const QString& folder :
             {QCoreApplication::applicationDirPath(), QStringLiteral(ORVANTA_MODULE_DIR)}) {
            QLibrary module(folder + QStringLiteral("/orvanta_ext_idle_notify"));
            if (auto found =
                    reinterpret_cast<Connect>(module.resolve("orvanta_connect_ext_idle_notify"))) {
                return found;
            }
        }
        return nullptr;
    }();
    return std::unique_ptr<IdleSource>(connect ? connect(timeout.count()) : nullptr);
}

}  // namespace orvanta::platform
