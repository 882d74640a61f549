#include "platform/local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace orvanta::platform {

bool peerIsSameUser(std::intptr_t socketDescriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) ==
               0 &&
           peer.uid == geteuid();
}

// X11 has no foreground lock; the running copy raises its own window.
void allowPeerToTakeForeground(std::intptr_t) {}

}  // namespace orvanta::platform
