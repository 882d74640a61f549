#pragma once

// Rows shaped like a heavy user's data: time entries of a few workspaces and projects, with
// descriptions, tags and per-column stamps, about 860 bytes of JSON each.

#include <cstdio>
#include <string>

#include "contracts/datetime.h"
#include "contracts/json.h"
#include "sync/mutation.h"
#include "sync/replica_store.h"

namespace orvanta::bench {

inline constexpr const char* kUser = "0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

inline std::string uuid(unsigned group, unsigned n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "0189%04x-c3d4-7e5f-8a6b-%012x", group & 0xffff, n);
    return buffer;
}

inline std::string workspaceId(unsigned i) {
    return uuid(1, i % 2);
}

inline std::string hlcAt(long long ms, int counter = 0) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%013lld:%04d:9e0f1a2b", ms, counter);
    return buffer;
}

inline std::string isoAt(long long seconds) {
    return contracts::formatUtc(seconds * 1000);
}

// Entry `i`; ended unless `running`.
inline std::string typicalEntryJson(unsigned i, bool running = false) {
    static const char* kWords[] = {"Review",  "pull request", "for the",    "billing",    "export",
                                   "meeting", "with design",  "team about", "onboarding", "flow"};
    std::string description;
    for (unsigned w = 0; w < 5; ++w) {
        if (w) description += ' ';
        description += kWords[(i * 7 + w * 3) % 10];
    }
    description += " #" + std::to_string(i);
    const long long start = 1764000000 + i * 3600LL;
    const std::string tags =
        i % 3 == 0   ? "[]"
        : i % 3 == 1 ? "[\"" + uuid(3, i % 10) + "\"]"
                     : "[\"" + uuid(3, i % 10) + "\",\"" + uuid(3, (i + 1) % 10) + "\"]";
    const std::string stamp = hlcAt(start * 1000 + 1500);
    return std::string("{\"id\":\"") + uuid(7, i) + "\",\"workspace_id\":\"" + workspaceId(i) +
           "\",\"user_id\":\"" + kUser + "\",\"project_id\":\"" + uuid(2, i % 20) +
           "\",\"task_id\":null,\"description\":\"" + description + "\",\"start_at\":\"" +
           isoAt(start) +
           "\",\"end_at\":" + (running ? "null" : "\"" + isoAt(start + 1800) + "\"") +
           ",\"duration_s\":" + (running ? "null" : "1800") +
           ",\"billable\":true,\"tag_ids\":" + tags +
           ",\"type\":\"regular\",\"approval_status\":\"none\",\"approval_request_id\":null,"
           "\"invoice_id\":null,\"custom_fields\":{},\"tz\":\"Europe/"
           "Berlin\",\"source\":\"desktop\","
           "\"source_ref\":null,\"end_src\":" +
           (running ? "null" : "\"stop\"") + ",\"created_by\":\"" + kUser + "\",\"created_at\":\"" +
           isoAt(start) + "\",\"updated_at\":\"" + isoAt(start + 1801) +
           "\",\"deleted_at\":null,\"_hlc\":{\"*\":\"" + stamp + "\",\"end_at\":\"" + stamp +
           "\",\"end_src\":\"" + stamp + "\"},\"_txid\":\"" + std::to_string(880000 + i) + "\"}";
}

inline sync::ReplicaStore storeWithEntries(unsigned count) {
    sync::ReplicaStore store([](const sync::OutboxRecord& r) {
        return sync::ApplyContext{kUser, "desktop", r.createdAt};
    });
    for (unsigned i = 0; i < count; ++i) {
        store.load(contracts::Table::time_entries,
                   contracts::Row(contracts::parseJson(typicalEntryJson(i, i + 1 == count))));
    }
    return store;
}

inline contracts::Json startTimerRecord(unsigned n, unsigned workspace = 0) {
    return contracts::parseJson(
        std::string("{\"op\":\"start_timer\",\"mutation_id\":\"") + uuid(9, n) +
        "\",\"workspace_id\":\"" + workspaceId(workspace) + "\",\"hlc\":\"" +
        hlcAt(1900000000000LL + n) + "\",\"id\":\"" + uuid(8, n) + "\",\"start_at\":\"" +
        isoAt(1900000000LL + n) +
        "\",\"project_id\":null,\"task_id\":null,\"description\":\"\",\"tag_ids\":[],"
        "\"billable\":null,\"custom_fields\":{},\"tz\":\"UTC\"}");
}

inline contracts::Json stopTimerRecord(unsigned n, const std::string& entryId) {
    return contracts::parseJson(std::string("{\"op\":\"stop_timer\",\"mutation_id\":\"") +
                                uuid(9, n) + "\",\"workspace_id\":\"" + workspaceId(0) +
                                "\",\"hlc\":\"" + hlcAt(1900000000000LL + n) + "\",\"id\":\"" +
                                entryId + "\",\"end_at\":\"" + isoAt(1900000000LL + n) + "\"}");
}

}  // namespace orvanta::bench
