#include <QCoreApplication>
#include <QLibrary>

#include "platform/linux/ext_idle_notify.h"

namespace orvanta::platform {

std::unique_ptr<IdleSource> connectExtIdleNotify(std::chrono::milliseconds timeout) {
    using Connect = IdleSource* (*)(long long timeoutMs);
    // Only from beside the program: code is never loaded from a folder fixed at build time.
    static const Connect connect =
        reinterpret_cast<Connect>(QLibrary(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/orvanta_ext_idle_notify"))
                                      .resolve("orvanta_connect_ext_idle_notify"));
    return std::unique_ptr<IdleSource>(connect ? connect(timeout.count()) : nullptr);
}

}  // namespace orvanta::platform
