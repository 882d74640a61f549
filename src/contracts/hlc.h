#pragma once

// Hybrid logical clock stamps and new identifiers.
//
// An HLC is "mmmmmmmmmmmmm:cccc:nnnnnnnn": 13 digits of milliseconds, a 4-digit counter and the
// 8-hex-digit node of the device that made it. Every part has a fixed width, so plain string
// comparison orders stamps by time, then counter, then node.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/wall_clock.h"
#include "contracts/json.h"

namespace orvanta::contracts {

inline constexpr int64_t kHlcMaxMs = 9999999999999;
inline constexpr int kHlcMaxCounter = 9999;

struct Hlc {
    int64_t ms = 0;
    int counter = 0;
    std::string node;
};

// Throws std::range_error "hlc ms", "hlc counter" or "hlc node" for a part out of range.
std::string formatHlc(int64_t ms, int counter, std::string_view node);
// Throws std::invalid_argument "invalid hlc: <text>" unless `text` is a well-formed stamp.
Hlc parseHlc(std::string_view text);
bool isHlc(std::string_view text);
std::string bumpHlc(int64_t ms, int counter, std::string_view node);
std::string tickHlc(std::optional<std::string_view> last, int64_t now, std::string_view node);
std::string receiveHlc(std::optional<std::string_view> last, std::string_view remote, int64_t now,
                       std::string_view node);

// The stamp of `column` in an `_hlc` map: its own key, else "*", else nothing.
std::optional<std::string_view> fieldHlc(JsonView hlcMap, Key column);
// Whether a write stamped `hlc` beats the column's current stamp.
bool fieldWins(JsonView hlcMap, Key column, std::string_view hlc);

// The node id of a device: the last 8 of its 32 hex digits, "00000001" instead of all zeros.
// Throws std::invalid_argument "device id must be a uuid".
std::string hlcNode(std::string_view deviceId);

// Backend clock minus local clock, from one request's round trip.
int64_t serverOffset(int64_t serverMs, int64_t sentAt, int64_t receivedAt);

// Fills the span with cryptographically secure random bytes; false when no source is available.
using RandomSource = std::function<bool(std::span<std::byte>)>;
bool secureRandom(std::span<std::byte> out);

// A version-7 UUID: 48 bits of milliseconds (a negative time counts as 0), then random bits.
// Throws std::runtime_error "crypto.getRandomValues is not available" when `random` fails.
std::string newUuidV7(int64_t ms, const RandomSource& random = secureRandom);

// The clock's persisted state, stored by the engine under the meta key "clock".
struct ClockState {
    std::optional<std::string> hlc;
    std::optional<int64_t> offsetMs;
    std::optional<int64_t> measuredAt;

    Json toJson() const;
    // Fields of the wrong type are read as null.
    static ClockState fromJson(JsonView value);
    friend bool operator==(const ClockState&, const ClockState&) = default;
};

class HlcClock {
public:
    HlcClock(std::string node, base::WallClock wall, ClockState state = {});

    // Wall time corrected by the measured backend offset while that measurement is fresh.
    int64_t now() const;
    std::string tick();
    // Merges a remote stamp; malformed or stale stamps are ignored. A stamp more than
    // kMaxClockAheadMs ahead of now() is ignored too, and answers false so the caller can say so.
    bool receive(std::string_view remote);
    // Records the backend clock offset from a response's server time; an unreadable time
    // changes nothing.
    void measure(std::string_view serverTime, int64_t sentAt, int64_t receivedAt);
    ClockState snapshot() const { return state_; }
    const std::string& node() const { return node_; }

private:
    std::string node_;
    base::WallClock wall_;
    ClockState state_;
};

}  // namespace orvanta::contracts
