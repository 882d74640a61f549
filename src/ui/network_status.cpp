#include "ui/network_status.h"

#include <QNetworkInformation>

namespace orvanta::ui {

void NetworkStatus::followSystem() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    auto* info = QNetworkInformation::instance();
    const auto follow = [this](QNetworkInformation::Reachability reachability) {
        // "Unknown" is what a system without a reachability service says: not a lost network.
        setOnline(reachability != QNetworkInformation::Reachability::Disconnected);
    };
    follow(info->reachability());
    connect(info, &QNetworkInformation::reachabilityChanged, this, follow);
}

void NetworkStatus::setOnline(bool online) {
    if (online == online_) return;
    online_ = online;
    emit onlineChanged(online);
}

}  // namespace orvanta::ui
