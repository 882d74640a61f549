#include <gtest/gtest.h>

#include "platform/windows/command_line.h"
#include "win32_test_support.h"

namespace orvanta::platform {
namespace {

struct QuotingCase {
    const char* what;
    std::wstring executable;
    std::vector<std::wstring> arguments;
};

// Windows itself splits each line back: the same words must come out.
TEST(WindowsCommandLine, CommandLineToArgvWGivesBackTheSameWords) {
    const QuotingCase cases[] = {
        {"launch at login", L"C:\\Program Files\\Orvanta\\orvanta.exe", {L"--minimized"}},
        {"url handler", L"C:\\Program Files\\Orvanta\\orvanta.exe", {L"%1"}},
        {"no arguments", L"C:\\orvanta.exe", {}},
        {"empty argument", L"a.exe", {L"", L"x"}},
        {"spaces and tabs", L"a.exe", {L"two words", L"tab\there", L" "}},
        {"quotes", L"a.exe", {L"say \"hi\"", L"\"", L"\"\""}},
        {"trailing backslash", L"a.exe", {L"C:\\dir\\", L"C:\\dir with space\\\\"}},
        {"backslashes before a quote", L"a.exe", {L"x\\\"y", L"x\\\\\"y", L"\\\"", L"\\\\"}},
        {"backslashes elsewhere", L"a.exe", {L"\\\\server\\share", L"a\\b c"}},
        {"a link", L"a.exe", {L"orvanta://timer/start?project=a b&x=\"1\""}},
        {"non-ASCII", L"C:\\Users\\Zoë\\orvanta.exe", {L"Zürich ✓", L"日本"}},
    };
    for (const QuotingCase& c : cases) {
        std::vector<std::wstring> expected{c.executable};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(splitCommandLine(commandLine(c.executable, c.arguments)), expected) << c.what;
    }
}

}  // namespace
}  // namespace orvanta::platform
