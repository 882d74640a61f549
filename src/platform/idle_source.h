#pragma once

// How long the user has left keyboard and mouse alone, system-wide (Linux: the X screen-saver
// extension; Windows: GetLastInputInfo and GetTickCount).

#include <cstdint>
#include <memory>
#include <optional>

namespace orvanta::platform {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    // Whole seconds since the last input, or nothing when idleness cannot be read.
    virtual std::optional<uint64_t> idleSeconds() = 0;
};

std::unique_ptr<IdleSource> createIdleSource();

// The 32-bit millisecond tick wraps about every 49.7 days; the difference taken modulo 2^32
// stays right across a wrap.
constexpr uint64_t idleSecondsBetweenTicks(uint32_t nowTick, uint32_t lastInputTick) {
    return static_cast<uint32_t>(nowTick - lastInputTick) / 1000;
}

}  // namespace orvanta::platform
