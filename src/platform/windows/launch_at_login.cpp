#include "platform/launch_at_login.h"

#include "platform/windows/command_line.h"
#include "platform/windows/registry.h"
#include "platform/windows/win32.h"

namespace orvanta::platform {

namespace {

const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::vector<std::wstring> wideTexts(const std::vector<std::string>& texts) {
    std::vector<std::wstring> wide;
    for (const std::string& text : texts) wide.push_back(wideText(text));
    return wide;
}

// A value under the user's Run key, which Windows starts at logon.
class RunKeyEntry : public LaunchAtLogin {
public:
    RunKeyEntry(const AppEntry& app, const std::vector<std::string>& arguments)
        : name_(wideText(app.name)),
          command_(commandLine(wideText(app.executable), wideTexts(arguments))) {}

    bool isEnabled() override { return userStringExists(kRunKey, name_); }
    Failure enable() override { return setUserString(kRunKey, name_, command_); }
    Failure disable() override { return deleteUserValue(kRunKey, name_); }

private:
    std::wstring name_;
    std::wstring command_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> createLaunchAtLogin(const AppEntry& app,
                                                   const std::vector<std::string>& arguments) {
    return std::make_unique<RunKeyEntry>(app, arguments);
}

}  // namespace orvanta::platform
