#pragma once

// How long the user has left keyboard and mouse alone, system-wide (Linux: in an X11 session the
// X screen-saver extension, in a Wayland session the compositor; Windows: GetLastInputInfo and
// GetTickCount).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::platform {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    // Whole seconds since the last input, or nothing when idleness cannot be read.
    virtual std::optional<uint64_t> idleSeconds() = 0;
};

// Told once, with the reason, when the session offers no way to read idleness; the source then
// answers nothing for good. Where finding out needs the desktop's answer, that comes later, on
// the thread that created the source, from its event loop.
using IdleUnavailable = std::function<void(const std::string& reason)>;

std::unique_ptr<IdleSource> createIdleSource(IdleUnavailable unavailable = {});

// The 32-bit millisecond tick wraps about every 49.7 days; the difference taken modulo 2^32
// stays right across a wrap.
constexpr uint64_t idleSecondsBetweenTicks(uint32_t nowTick, uint32_t lastInputTick) {
    return static_cast<uint32_t>(nowTick - lastInputTick) / 1000;
}

}  // namespace orvanta::platform
