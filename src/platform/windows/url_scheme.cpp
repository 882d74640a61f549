#include "platform/url_scheme.h"

#include "platform/windows/command_line.h"
#include "platform/windows/registry.h"
#include "platform/windows/win32.h"

namespace orvanta::platform {

// HKCU\Software\Classes\<scheme> marked as a URL protocol, opened by this program with the URL
// as its one argument.
Failure registerUrlScheme(const AppEntry& app, const std::string& scheme) {
    const std::wstring key = L"Software\\Classes\\" + wideText(scheme);
    if (Failure failure = setUserString(key, L"", L"URL:" + wideText(app.name))) return failure;
    if (Failure failure = setUserString(key, L"URL Protocol", L"")) return failure;
    return setUserString(key + L"\\shell\\open\\command", L"",
                         commandLine(wideText(app.executable), {L"%1"}));
}

}  // namespace orvanta::platform
