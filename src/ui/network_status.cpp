#include "ui/network_status.h"

namespace orvanta::ui {

void NetworkStatus::setOnline(bool online) {
    if (online == online_) return;
    online_ = online;
    emit onlineChanged(online);
}

}  // namespace orvanta::ui
