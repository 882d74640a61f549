#pragma once

// Whether the system has a network connection (Linux: NetworkManager's state on the system bus;
// Windows: the network list manager).

#include <functional>
#include <memory>

namespace orvanta::platform {

// Watching lasts as long as this lives.
class NetworkWatch {
public:
    virtual ~NetworkWatch() = default;
};

// Calls `report` with whether the system is online once it is known and again on every change,
// on the calling thread's event loop. A system without such a service never reports: the
// network is then taken to be there.
std::unique_ptr<NetworkWatch> watchNetwork(std::function<void(bool online)> report);

}  // namespace orvanta::platform
