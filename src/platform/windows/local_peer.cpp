#include "platform/local_peer.h"

#include <vector>

#include "platform/windows/pipe_peer.h"

namespace orvanta::platform {

namespace {

// The TOKEN_USER of a process; empty when it cannot be read.
std::vector<BYTE> processUser(DWORD processId) {
    std::vector<BYTE> user;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return user;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
            user.clear();
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return user;
}

}  // namespace

DWORD pipePeerProcessId(HANDLE pipe) {
    DWORD flags = 0;
    if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr)) return 0;
    // Both calls answer on either end; only the other end's process is the peer.
    ULONG id = 0;
    const BOOL known = (flags & PIPE_SERVER_END) ? GetNamedPipeClientProcessId(pipe, &id)
                                                 : GetNamedPipeServerProcessId(pipe, &id);
    return known ? id : 0;
}

bool peerIsSameUser(std::intptr_t socketDescriptor) {
    const DWORD peerId = pipePeerProcessId(reinterpret_cast<HANDLE>(socketDescriptor));
    if (peerId == 0) return false;
    std::vector<BYTE> peer = processUser(peerId);
    std::vector<BYTE> own = processUser(GetCurrentProcessId());
    return !peer.empty() && !own.empty() &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(peer.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(own.data())->User.Sid);
}

void allowPeerToTakeForeground(std::intptr_t socketDescriptor) {
    const DWORD peerId = pipePeerProcessId(reinterpret_cast<HANDLE>(socketDescriptor));
    if (peerId != 0) AllowSetForegroundWindow(peerId);
}

}  // namespace orvanta::platform
