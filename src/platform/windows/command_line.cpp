#include "platform/windows/command_line.h"

namespace orvanta::platform {

std::wstring commandLine(const std::wstring& executable,
                         const std::vector<std::wstring>& arguments) {
    // A Windows path cannot hold a double quote, and the program name is read up to the next
    // one, so quoting it is enough.
    std::wstring line = L"\"" + executable + L"\"";
    for (const std::wstring& argument : arguments) {
        // Backslashes double only where a quote follows, and a quote gets one of its own.
        line += L" \"";
        size_t backslashes = 0;
        for (wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            line += c;
            backslashes = 0;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

}  // namespace orvanta::platform
