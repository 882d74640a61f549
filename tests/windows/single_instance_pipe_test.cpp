#include <gtest/gtest.h>

#include "hand_over.h"
#include "platform/local_peer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/pipe_peer.h"
#include "win32_test_support.h"

namespace orvanta::platform {
namespace {

// A real process that fails to connect or to finish must fail the test, not hang it.
constexpr DWORD kProcessWaitMs = 30'000;

std::intptr_t descriptor(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

std::wstring ownExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The server end of a pipe as the running copy holds it; overlapped, so that every wait on the
// second copy is bounded.
class PipeServer {
public:
    explicit PipeServer(const std::wstring& name)
        : pipe_(CreateNamedPipeW(
              name.c_str(),
              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
              nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    HANDLE handle() const { return pipe_.get(); }
    bool valid() const { return pipe_.get() != INVALID_HANDLE_VALUE; }

    // Whether a client connected in time.
    bool waitForClient() {
        OVERLAPPED connect = operation();
        if (ConnectNamedPipe(handle(), &connect)) return true;
        if (GetLastError() == ERROR_PIPE_CONNECTED) return true;
        DWORD unused = 0;
        return GetLastError() == ERROR_IO_PENDING &&
               GetOverlappedResultEx(handle(), &connect, &unused, kProcessWaitMs, FALSE);
    }

    // Everything the client writes until it closes its end; nothing when it does not in time.
    std::optional<std::string> readUntilClosed() {
        std::string received;
        char buffer[256];
        while (true) {
            OVERLAPPED read = operation();
            DWORD bytes = 0;
            if (!ReadFile(handle(), buffer, sizeof buffer, nullptr, &read) &&
                GetLastError() != ERROR_IO_PENDING) {
                break;
            }
            if (!GetOverlappedResultEx(handle(), &read, &bytes, kProcessWaitMs, FALSE)) break;
            received.append(buffer, bytes);
        }
        if (GetLastError() != ERROR_BROKEN_PIPE) return std::nullopt;
        return received;
    }

private:
    OVERLAPPED operation() {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        return overlapped;
    }

    UniqueHandle pipe_;
    UniqueHandle event_;
};

std::vector<std::string> splitAtNul(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

TEST(SingleInstancePipe, SecondCopyForwardsItsArgumentsToTheFirst) {
    const std::wstring name =
        L"\\\\.\\pipe\\orvanta-test-" + std::to_wstring(GetCurrentProcessId());
    PipeServer server(name);
    ASSERT_TRUE(server.valid()) << systemErrorText(GetLastError());

    const std::vector<std::wstring> arguments = {L"orvanta://timer/start?project=a b",
                                                 L"--minimized",
                                                 L"say \"hi\"",
                                                 L"C:\\dir with space\\",
                                                 L"",
                                                 L"Zürich ✓"};
    std::vector<std::wstring> words = {wideText(std::string(kHandOverFlag)), name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::wstring line = commandLine(ownExecutable(), words);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process))
        << systemErrorText(GetLastError());
    const UniqueHandle child(process.hProcess);
    CloseHandle(process.hThread);

    ASSERT_TRUE(server.waitForClient()) << systemErrorText(GetLastError());
    // The running copy's checks on its end: the peer is the second copy, of the same user.
    EXPECT_EQ(pipePeerProcessId(server.handle()), process.dwProcessId);
    EXPECT_TRUE(peerIsSameUser(descriptor(server.handle())));
    const std::optional<std::string> received = server.readUntilClosed();
    ASSERT_TRUE(received) << systemErrorText(GetLastError());

    ASSERT_EQ(WaitForSingleObject(child.get(), kProcessWaitMs), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(child.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the second copy's own checks failed";

    std::vector<std::string> expected = {std::to_string(GetCurrentProcessId())};
    for (const std::wstring& argument : arguments) expected.push_back(utf8Text(argument));
    EXPECT_EQ(splitAtNul(*received), expected);
}

// A handle without a process of this user at the other end is refused, not trusted.
TEST(SingleInstancePipe, PeerCheckFailsClosedWithoutAPeer) {
    PipeServer unconnected(L"\\\\.\\pipe\\orvanta-test-unconnected-" +
                           std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(unconnected.valid());
    const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (const HANDLE handle : {unconnected.handle(), event.get(), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(peerIsSameUser(descriptor(handle)));
    }
}

}  // namespace

int handOverArguments() {
    const std::vector<std::wstring> words = splitCommandLine(GetCommandLineW());
    if (words.size() < 3) return 2;
    const UniqueHandle pipe(CreateFileW(words[2].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) return 3;
    // What a second copy checks before it hands its launch over.
    if (!peerIsSameUser(descriptor(pipe.get()))) return 4;
    allowPeerToTakeForeground(descriptor(pipe.get()));
    std::string message = std::to_string(pipePeerProcessId(pipe.get())) + '\0';
    for (size_t i = 3; i < words.size(); ++i) message += utf8Text(words[i]) + '\0';
    DWORD written = 0;
    const bool sent = WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()),
                                &written, nullptr) &&
                      written == message.size();
    return sent ? 0 : 5;
}

}  // namespace orvanta::platform
