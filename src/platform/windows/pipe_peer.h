#pragma once

// The process at the other end of a named pipe, whichever end this process holds.

#include "platform/windows/win32.h"

namespace orvanta::platform {

// The server's process seen from a client end, the client's from a server end; 0 when it cannot
// be read.
DWORD pipePeerProcessId(HANDLE pipe);

}  // namespace orvanta::platform
