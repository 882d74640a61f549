#pragma once

// The wall clock every part of the program reads, injected so tests run on a manual clock.

#include <cstdint>
#include <functional>

namespace orvanta::base {

// Milliseconds since 1970-01-01T00:00:00Z.
using WallClock = std::function<int64_t()>;

// The system's clock; a clock set before 1970 reads as 0.
int64_t systemWallMs();

// `wall`, or the system's clock where none is given.
WallClock wallOrSystem(WallClock wall);

}  // namespace orvanta::base
