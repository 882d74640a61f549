#include <gtest/gtest.h>

#include "platform/windows/command_line.h"

namespace orvanta::platform {
namespace {

// The rules of CommandLineToArgvW: backslashes are literal unless a quote follows them.
TEST(WindowsCommandLine, QuotesEachArgumentSoWindowsSplitsItBack) {
    const std::wstring program = L"C:\\Program Files\\Orvanta\\orvanta.exe";
    EXPECT_EQ(commandLine(program, {L"--minimized"}),
              L"\"C:\\Program Files\\Orvanta\\orvanta.exe\" \"--minimized\"");
    EXPECT_EQ(commandLine(program, {L"%1"}), L"\"" + program + L"\" \"%1\"");
    EXPECT_EQ(commandLine(L"a.exe", {L"say \"hi\"", L"C:\\dir\\", L"x\\\\\"y", L""}),
              L"\"a.exe\" \"say \\\"hi\\\"\" \"C:\\dir\\\\\" \"x\\\\\\\\\\\"y\" \"\"");
}

}  // namespace
}  // namespace orvanta::platform
