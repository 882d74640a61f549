#pragma once

// What the engine keeps under its store's meta keys.

namespace orvanta::sync {

inline constexpr char kClockKey[] = "clock";      // the clock's ClockState
inline constexpr char kStreamsKey[] = "streams";  // StreamState of every followed stream
inline constexpr char kBlockedKey[] = "blocked";  // why syncing stopped for good, when it did

}  // namespace orvanta::sync
