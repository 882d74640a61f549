#pragma once

// Small builders shared by the sync tests.

#include <map>
#include <string>
#include <vector>

#include "contracts/json.h"
#include "contracts/known_keys.h"
#include "sync/mutation.h"
#include "sync/replica_store.h"

namespace orvanta::sync::testing {

using contracts::parseJson;

inline constexpr const char* kUser = "00000000-0000-4000-8000-0000000000a1";
inline constexpr const char* kOtherUser = "00000000-0000-4000-8000-0000000000a2";
inline constexpr const char* kWs = "00000000-0000-4000-8000-0000000000b1";
inline constexpr const char* kOtherWs = "00000000-0000-4000-8000-0000000000b2";

// A version-7 id ending in `n`.
inline std::string v7(int n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "01890000-0000-7000-8000-%012d", n);
    return buffer;
}

// An HLC at second `s` with counter `c`.
inline std::string hlcAt(int s, int c = 0) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%013lld:%04d:0000000a", 1700000000000LL + s * 1000LL, c);
    return buffer;
}

inline Row row(const std::string& json) {
    return Row(parseJson(json));
}

// An entry of kUser in kWs; `end` is JSON ("null" or a quoted time).
inline Row entry(const std::string& id, const std::string& start, const std::string& end,
                 const std::string& extra = "", const std::string& ws = kWs,
                 const std::string& user = kUser) {
    return row(R"({"id":")" + id + R"(","workspace_id":")" + ws + R"(","user_id":")" + user +
               R"(","start_at":")" + start + R"(","end_at":)" + end +
               R"(,"deleted_at":null,"_hlc":{"*":")" + hlcAt(0) + "\"}" + extra + "}");
}

// Rows in plain vectors, with the running entry found by the scan every accessor must match.
class VectorRows : public RowAccessor {
public:
    Row get(Table table, std::string_view id) const override {
        for (const Row& r : rows_[static_cast<size_t>(table)]) {
            if (rowIdText(r[contracts::key::id]) == id) return r;
        }
        return {};
    }
    void put(Table table, Row r) override {
        auto& list = rows_[static_cast<size_t>(table)];
        const std::string id = rowIdText(r[contracts::key::id]);
        for (Row& existing : list) {
            if (rowIdText(existing[contracts::key::id]) == id) {
                existing = std::move(r);
                return;
            }
        }
        list.push_back(std::move(r));
    }
    void forEach(Table table, const std::function<bool(const Row&)>& visit) const override {
        for (const Row& r : rows_[static_cast<size_t>(table)]) {
            if (!visit(r)) return;
        }
    }

private:
    std::vector<Row> rows_[contracts::kTableCount];
};

inline ApplyContext context(int64_t atMs = 1700000000000) {
    return ApplyContext{kUser, "desktop", atMs};
}

}  // namespace orvanta::sync::testing
