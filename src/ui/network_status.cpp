#include "ui/network_status.h"

#include <QNetworkInformation>

namespace orvanta::ui {

void NetworkStatus::followSystem() {
    // The backends that ask the system's own network service. Qt's GLib backend would pull in
    // GIO and its type system (about 2 MB resident) for the same answer.
    const bool loaded = QNetworkInformation::loadBackendByName(u"networkmanager") ||
                        QNetworkInformation::loadBackendByName(u"networklistmanager");
    if (!loaded) return;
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
