#pragma once

// Checks on the other end of the single-instance socket (a Unix socket or a named pipe).

#include <cstdint>

namespace orvanta::platform {

// Whether the process at the other end runs as the current user.
bool peerIsSameUser(std::intptr_t socketDescriptor);

// Lets the running copy at the other end bring its window to the front (Windows refuses
// foreground changes to processes the user is not working with).
void allowPeerToTakeForeground(std::intptr_t socketDescriptor);

}  // namespace orvanta::platform
