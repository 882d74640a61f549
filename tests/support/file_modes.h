#pragma once

// File modes for tests of who may read what: the permission bits in octal, as `stat -c %a`
// prints them, and a umask held for a test's length.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace orvanta::testing {

// "700", "600", ...; "missing" when there is nothing at `path`.
inline std::string modeOf(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::perms perms = std::filesystem::status(path, error).permissions();
    if (error) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o",
                  static_cast<unsigned>(perms & std::filesystem::perms::all));
    return text;
}

// With no umask, a file or folder is only as closed as the code that makes it asks for.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace orvanta::testing
