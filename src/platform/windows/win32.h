#pragma once

// The Windows headers as every Windows source of the platform code includes them: Windows 10
// and later, no min/max macros, no rarely used APIs.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace orvanta::platform {

std::wstring wideText(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);
// The system's message for an error code, for the diagnostic lines.
std::string systemErrorText(DWORD code);

}  // namespace orvanta::platform
