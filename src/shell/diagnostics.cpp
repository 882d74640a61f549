#include "shell/diagnostics.h"

#include <cstdio>
#include <string>

namespace orvanta::shell {

void writeDiagnostic(std::string_view text, std::string_view error) {
    const std::string line = std::string(text) + std::string(error) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace orvanta::shell
