#pragma once

// Windows command lines as the registry entries hold them. Standard library only, so the
// quoting rules are tested on every platform.

#include <string>
#include <vector>

namespace orvanta::platform {

// The command line that starts `executable` with `arguments`, each quoted so that Windows
// (CommandLineToArgvW, the C runtime) splits it back into the same words.
std::wstring commandLine(const std::wstring& executable,
                         const std::vector<std::wstring>& arguments);

}  // namespace orvanta::platform
