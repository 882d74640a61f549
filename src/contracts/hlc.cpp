/*
 * Makes, compares and merges hybrid logical clock stamps, and builds device nodes and UUIDs.
 * tickHlc and receiveHlc work on stamp text alone: they parse, pick the largest time and finish in
 * bumpHlc or formatHlc, which checks the ranges. HlcClock keeps the last stamp and the measured
 * offset; tick and receive replace that stamp with a larger one, so local stamps keep rising when
 * the wall clock steps back. measure records the offset that now applies. The class takes no lock
 * of its own.
 */
#include "contracts/hlc.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#ifdef __linux__
#include <sys/random.h>
#endif

#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"

namespace orvanta::contracts {

namespace {

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::optional<std::string_view> optionalView(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

std::string formatHlc(int64_t ms, int counter, std::string_view node) {
    // The fixed widths hold only inside these ranges: a 14th time digit or a 5th counter digit
    // would break the ordering by plain string comparison.
    if (ms < 0 || ms > kHlcMaxMs) throw std::range_error("hlc ms");
    if (counter < 0 || counter > kHlcMaxCounter) throw std::range_error("hlc counter");
    if (node.size() != 8 || !std::all_of(node.begin(), node.end(), isLowerHex)) {
        throw std::range_error("hlc node");
    }
    char buffer[28];
    std::snprintf(buffer, sizeof buffer, "%013lld:%04d:", static_cast<long long>(ms), counter);
    return std::string(buffer, 19).append(node);
}

bool isHlc(std::string_view text) {
    if (text.size() != 27 || text[13] != ':' || text[18] != ':') return false;
    for (size_t i = 0; i < 27; ++i) {
        if (i == 13 || i == 18) continue;
        char c = text[i];
        if (i < 18 ? !(c >= '0' && c <= '9') : !isLowerHex(c)) return false;
    }
    return true;
}

Hlc parseHlc(std::string_view text) {
    if (!isHlc(text)) throw std::invalid_argument("invalid hlc: " + std::string(text));
    Hlc hlc;
    for (size_t i = 0; i < 13; ++i) hlc.ms = hlc.ms * 10 + (text[i] - '0');
    for (size_t i = 14; i < 18; ++i) hlc.counter = hlc.counter * 10 + (text[i] - '0');
    hlc.node = text.substr(19);
    return hlc;
}

// A full counter carries into the time: 5000 with counter 9999 becomes 5001 with counter 0. At
// kHlcMaxMs the carry leaves the range and formatHlc throws std::range_error.
std::string bumpHlc(int64_t ms, int counter, std::string_view node) {
    if (counter < kHlcMaxCounter) return formatHlc(ms, counter + 1, node);
    return formatHlc(ms + 1, 0, node);
}

std::string tickHlc(std::optional<std::string_view> last, int64_t now, std::string_view node) {
    if (!last) return formatHlc(now, 0, node);
    Hlc l = parseHlc(*last);
    // A clock that stands still or runs back keeps the old time: last 5000 with counter 3 and now
    // 4000 give 5000 with counter 4.
    if (l.ms >= now) return bumpHlc(l.ms, l.counter, node);
    return formatHlc(now, 0, node);
}

std::string receiveHlc(std::optional<std::string_view> last, std::string_view remote, int64_t now,
                       std::string_view node) {
    Hlc r = parseHlc(remote);
    Hlc l;
    if (last) {
        l = parseHlc(*last);
    } else {
        // Below any valid time, so a missing local stamp cannot tie with m, which is at least the
        // remote's time.
        l.ms = -1;
    }
    const int64_t m = std::max({l.ms, r.ms, now});
    // The counter continues from the side that supplied the largest time, or from the larger
    // counter on a tie, so the result sorts after both stamps. Local 5000 with counter 2, remote
    // 5000 with counter 7 and now 4900 give 5000 with counter 8; with now 6000 the result is 6000
    // with counter 0.
    if (m == l.ms && m == r.ms) return bumpHlc(m, std::max(l.counter, r.counter), node);
    if (m == l.ms) return bumpHlc(m, l.counter, node);
    if (m == r.ms) return bumpHlc(m, r.counter, node);
    return formatHlc(m, 0, node);
}

std::optional<std::string_view> fieldHlc(JsonView hlcMap, Key column) {
    if (auto own = stringMember(hlcMap, column)) return own;
    return stringMember(hlcMap, key::star);
}

bool fieldWins(JsonView hlcMap, Key column, std::string_view hlc) {
    auto current = fieldHlc(hlcMap, column);
    // Strictly greater: a write applied a second time does not beat its own stamp.
    return !current || hlc > *current;
}

std::string hlcNode(std::string_view deviceId) {
    std::string hex;
    hex.reserve(32);
    for (char c : deviceId) {
        if (c == '-') continue;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!isLowerHex(c)) throw std::invalid_argument("device id must be a uuid");
        hex.push_back(c);
    }
    if (hex.size() != 32) throw std::invalid_argument("device id must be a uuid");
    std::string node = hex.substr(24);
    return node == "00000000" ? "00000001" : node;
}

int64_t serverOffset(int64_t serverMs, int64_t sentAt, int64_t receivedAt) {
    // server - (sent + received) / 2, rounded half up: floor((2 * server - sent - received + 1)
    // / 2) computed without leaving integers.
    const int64_t twice = 2 * serverMs - sentAt - receivedAt;
    // Server 1000, sent 900 and received 1101 make twice -1, numerator 0 and the offset 0. Integer
    // division truncates toward zero, so a negative numerator is negated and raised by one first
    // to reach the floor: -3 gives -2.
    const int64_t numerator = twice + 1;
    return numerator >= 0 ? numerator / 2 : -((-numerator + 1) / 2);
}

bool secureRandom(std::span<std::byte> out) {
#ifdef __linux__
    size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            // A signal can interrupt the call before it delivers anything; a short read is
            // continued from `filled`.
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
#else
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(out.data()),
                                         reinterpret_cast<quint32*>(out.data()) + out.size() / 4);
    return out.size() % 4 == 0;
#endif
}

std::string newUuidV7(int64_t ms, const RandomSource& random) {
    std::array<std::byte, 16> bytes{};
    if (!random || !random(bytes)) {
        throw std::runtime_error("crypto.getRandomValues is not available");
    }
    const uint64_t time = static_cast<uint64_t>(std::max<int64_t>(ms, 0));
    // The most significant byte goes first, so the text of the ids sorts by millisecond.
    for (int i = 0; i < 6; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<std::byte>((time >> (8 * (5 - i))) & 0xff);
    }
    // Version 7 takes the high half of byte 6 and the variant bits 10 the top of byte 8; the other
    // bits of both stay random.
    bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x70};
    bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        auto b = std::to_integer<unsigned>(bytes[i]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
    }
    return out;
}

Json ClockState::toJson() const {
    JsonObjectBuilder b;
    b.set(key::hlc, hlc ? Json::string(*hlc) : Json());
    b.set(key::offsetMs, offsetMs ? Json(*offsetMs) : Json());
    b.set(key::measuredAt, measuredAt ? Json(*measuredAt) : Json());
    return b.build();
}

ClockState ClockState::fromJson(JsonView value) {
    ClockState state;
    // A malformed stamp is dropped here, since tick would otherwise throw from parseHlc.
    if (auto hlc = stringMember(value, key::hlc); hlc && isHlc(*hlc)) state.hlc = std::string(*hlc);
    if (JsonView v = value.find(key::offsetMs); v.isInt()) state.offsetMs = v.asInt();
    if (JsonView v = value.find(key::measuredAt); v.isInt()) state.measuredAt = v.asInt();
    return state;
}

HlcClock::HlcClock(std::string node, base::WallClock wall, ClockState state)
    : node_(std::move(node)), wall_(std::move(wall)), state_(std::move(state)) {}

int64_t HlcClock::now() const {
    const int64_t w = wall_();
    if (!state_.offsetMs || !state_.measuredAt) return w;
    const int64_t age = w - *state_.measuredAt;
    // A wall clock set back by up to a minute since the measurement still uses the offset. Further
    // back, or once the age reaches kServerOffsetMaxAgeMs, the plain wall time is answered.
    if (age >= -60000 && age < kServerOffsetMaxAgeMs) return w + *state_.offsetMs;
    return w;
}

std::string HlcClock::tick() {
    state_.hlc = tickHlc(optionalView(state_.hlc), now(), node_);
    return *state_.hlc;
}

bool HlcClock::receive(std::string_view remote) {
    if (!isHlc(remote)) return true;
    if (state_.hlc && remote <= *state_.hlc) return true;
    const int64_t current = now();
    // Tested before merging: once adopted, a stamp far ahead would hold later local stamps at its
    // time until the clock caught up.
    if (parseHlc(remote).ms > current + kMaxClockAheadMs) return false;
    try {
        state_.hlc = receiveHlc(optionalView(state_.hlc), remote, current, node_);
    } catch (const std::range_error&) {
        // A stamp at the very end of the clock's range cannot be followed; it is ignored like
        // any other unusable remote stamp.
    }
    return true;
}

void HlcClock::measure(std::string_view serverTime, int64_t sentAt, int64_t receivedAt) {
    auto server = parseDateTime(serverTime);
    // A time beyond what stamps can express would make every later stamp fail.
    if (!server || *server > kHlcMaxMs) return;
    state_.offsetMs = serverOffset(*server, sentAt, receivedAt);
    state_.measuredAt = receivedAt;
}

}  // namespace orvanta::contracts
