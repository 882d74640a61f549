#include "platform/network_watch.h"

#include <QNetworkInformation>
#include <QObject>

// Where the system's network service has no interface of ours (Windows), Qt's own backend for
// it answers.
namespace orvanta::platform {

namespace {

class QtNetworkWatch : public QObject, public NetworkWatch {
public:
    explicit QtNetworkWatch(std::function<void(bool)> report) {
        if (!QNetworkInformation::loadBackendByName(u"networklistmanager")) return;
        auto* info = QNetworkInformation::instance();
        const auto follow = [report = std::move(report)](QNetworkInformation::Reachability r) {
            // "Unknown" is what a system without a reachability service says.
            report(r != QNetworkInformation::Reachability::Disconnected);
        };
        follow(info->reachability());
        connect(info, &QNetworkInformation::reachabilityChanged, this, follow);
    }
};

}  // namespace

std::unique_ptr<NetworkWatch> watchNetwork(std::function<void(bool online)> report) {
    return std::make_unique<QtNetworkWatch>(std::move(report));
}

}  // namespace orvanta::platform
