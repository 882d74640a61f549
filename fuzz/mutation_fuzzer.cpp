// Feeds JSON inputs to the mutation validator; whatever it accepts must be readable as an
// operation on a table, and the verdict must not depend on how the JSON was written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "contracts/json.h"
#include "fuzz_check.h"
#include "sync/mutation.h"

using namespace orvanta::contracts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<Json> parsed =
        tryParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;

    const std::optional<RecordError> error = orvanta::sync::validateMutation(*parsed);
    const std::optional<Json> rewritten = tryParseJson(toJsonText(*parsed));
    FUZZ_CHECK(rewritten);
    const std::optional<RecordError> again = orvanta::sync::validateMutation(*rewritten);
    FUZZ_CHECK(error.has_value() == again.has_value());
    if (error) {
        FUZZ_CHECK(error->field == again->field && error->message == again->message);
        return 0;
    }
    const auto op = orvanta::sync::mutationOp(*parsed);
    FUZZ_CHECK(!orvanta::sync::mutationOpName(op).empty());
    FUZZ_CHECK(isReplicated(orvanta::sync::mutationTable(*parsed)));
    return 0;
}
