#pragma once

// Helpers of the Windows tests: reading back what the code under test wrote, the way Windows
// itself reads it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win32.h"

// After windows.h: shellapi.h needs its types.
#include <shellapi.h>

namespace orvanta::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A REG_SZ value, or nothing when it is missing or of another type.
inline std::optional<std::wstring> readString(HKEY root, const std::wstring& key,
                                              const std::wstring& name) {
    const wchar_t* value = name.empty() ? nullptr : name.c_str();
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t) - 1);  // the stored terminator
    return text;
}

// The words Windows splits a command line into.
inline std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
    if (!words) return {};
    std::vector<std::wstring> split(words, words + count);
    LocalFree(words);
    return split;
}

}  // namespace orvanta::platform
