#include "platform/local_peer.h"

#include <vector>

#include "platform/windows/win32.h"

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

bool peerIsSameUser(std::intptr_t socketDescriptor) {
    ULONG clientId = 0;
    if (!GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(socketDescriptor), &clientId)) {
        return false;
    }
    std::vector<BYTE> client = processUser(clientId);
    std::vector<BYTE> own = processUser(GetCurrentProcessId());
    return !client.empty() && !own.empty() &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(client.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(own.data())->User.Sid);
}

void allowPeerToTakeForeground(std::intptr_t socketDescriptor) {
    ULONG serverId = 0;
    if (GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socketDescriptor), &serverId)) {
        AllowSetForegroundWindow(serverId);
    }
}

}  // namespace orvanta::platform
