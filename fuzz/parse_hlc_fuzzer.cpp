// Reads one or two HLC stamps (separated by a newline) and checks the clock's invariants on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "contracts/hlc.h"
#include "fuzz_check.h"

using namespace orvanta::contracts;

namespace {

constexpr std::string_view kNode = "0000000a";

// Whether bumping `hlc` would need a millisecond past the largest the format holds.
bool atLastStamp(const Hlc& hlc) {
    return hlc.ms == kHlcMaxMs && hlc.counter == kHlcMaxCounter;
}

std::optional<Hlc> checkParse(std::string_view text) {
    std::optional<Hlc> parsed;
    try {
        parsed = parseHlc(text);
    } catch (const std::invalid_argument&) {
    }
    FUZZ_CHECK(isHlc(text) == parsed.has_value());
    if (!parsed) {
        bool refused = false;
        try {
            tickHlc(text, 0, kNode);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        return parsed;
    }
    FUZZ_CHECK(formatHlc(parsed->ms, parsed->counter, parsed->node) == text);
    return parsed;
}

// Clock readings around the stamp's own time, where the merge rules change.
void forEachNow(const Hlc& hlc, auto visit) {
    for (int64_t now : {int64_t{0}, hlc.ms - 1, hlc.ms, hlc.ms + 1, kHlcMaxMs}) {
        visit(std::clamp<int64_t>(now, 0, kHlcMaxMs));
    }
}

void checkTick(std::string_view last, const Hlc& parsed) {
    forEachNow(parsed, [&](int64_t now) {
        std::string next;
        try {
            next = tickHlc(last, now, kNode);
        } catch (const std::range_error&) {
            FUZZ_CHECK(atLastStamp(parsed) && now <= parsed.ms);
            return;
        }
        FUZZ_CHECK(isHlc(next));
        FUZZ_CHECK(next > last);
        FUZZ_CHECK(parseHlc(next).ms >= now);
    });
}

void checkReceive(std::optional<std::string_view> last, std::string_view remote,
                  const Hlc& parsedRemote) {
    forEachNow(parsedRemote, [&](int64_t now) {
        std::string merged;
        try {
            merged = receiveHlc(last, remote, now, kNode);
        } catch (const std::range_error&) {
            const bool lastFull = last && atLastStamp(parseHlc(*last));
            FUZZ_CHECK(lastFull || atLastStamp(parsedRemote));
            return;
        }
        FUZZ_CHECK(isHlc(merged));
        FUZZ_CHECK(merged.compare(0, 18, remote.substr(0, 18)) > 0);
        if (last) FUZZ_CHECK(merged > *last);
        FUZZ_CHECK(parseHlc(merged).ms >= now);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);
    const std::optional<std::string_view> second =
        newline == std::string_view::npos ? std::nullopt : std::optional(input.substr(newline + 1));

    const std::optional<Hlc> a = checkParse(first);
    const std::optional<Hlc> b = second ? checkParse(*second) : std::nullopt;
    if (a) {
        checkTick(first, *a);
        checkReceive(std::nullopt, first, *a);
    }
    if (a && b) checkReceive(first, *second, *b);
    return 0;
}
