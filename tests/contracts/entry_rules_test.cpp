#include <gtest/gtest.h>

#include "contracts/datetime.h"
#include "contracts/entry_rules.h"

namespace orvanta::contracts {
namespace {

using Reason = EntryRefusalReason;

Json entry(const std::string& start, const std::string& end, const std::string& extra = "") {
    return parseJson(R"({"start_at":")" + start + R"(","end_at":)" +
                     (end.empty() ? std::string("null") : "\"" + end + "\"") +
                     R"(,"description":"d","project_id":"p","task_id":null,"tag_ids":[])" + extra +
                     "}");
}

TEST(EntryRules, WhatAWorkspaceAllowsOfAWrittenEntry) {
    const int64_t now = *parseDateTime("2027-01-15T12:00:00Z");
    struct Case {
        const char* name;
        const char* settings;
        Json row;
        bool manager;
        std::optional<EntryRefusal> readOnly;
        std::optional<EntryRefusal> saved;
    };
    const Case cases[] = {
        {"no settings: a plain entry", "{}", entry("2027-01-15T09:00:00Z", "2027-01-15T10:00:00Z"),
         false, std::nullopt, std::nullopt},
        {"end before start", "{}", entry("2027-01-15T10:00:00Z", "2027-01-15T09:00:00Z"), false,
         std::nullopt, EntryRefusal{Reason::end_before_start, "end_at"}},
        {"zero length", "{}", entry("2027-01-15T10:00:00Z", "2027-01-15T10:00:00Z"), false,
         std::nullopt, EntryRefusal{Reason::end_before_start, "end_at"}},
        {"a start ahead, within the grace", "{}", entry("2027-01-15T12:00:59Z", ""), false,
         std::nullopt, std::nullopt},
        {"a start ahead", "{}", entry("2027-01-15T12:05:00Z", ""), false, std::nullopt,
         EntryRefusal{Reason::future_start, "start_at"}},
        {"a start ahead where the workspace allows it", R"({"timers":{"allow_future":true}})",
         entry("2027-01-16T09:00:00Z", "2027-01-16T10:00:00Z"), false, std::nullopt, std::nullopt},
        {"required description, blank", R"({"required_fields":{"description":true}})",
         entry("2027-01-15T09:00:00Z", "2027-01-15T10:00:00Z", R"(,"description":" ")"), false,
         std::nullopt, EntryRefusal{Reason::required_field, "description"}},
        {"required tags, none", R"({"required_fields":{"tags":true}})",
         entry("2027-01-15T09:00:00Z", "2027-01-15T10:00:00Z"), false, std::nullopt,
         EntryRefusal{Reason::required_field, "tag_ids"}},
        {"required task, but the entry still runs", R"({"required_fields":{"task":true}})",
         entry("2027-01-15T09:00:00Z", ""), false, std::nullopt, std::nullopt},
        {"required project, on a break", R"({"required_fields":{"project":true}})",
         entry("2027-01-15T09:00:00Z", "2027-01-15T10:00:00Z",
               R"(,"project_id":null,"type":"break")"),
         false, std::nullopt, std::nullopt},
        {"locked before a date in the workspace's zone",
         R"({"lock":{"mode":"before_date","date":"2027-01-15","managers_bypass":true}})",
         entry("2027-01-14T22:30:00Z", "2027-01-14T22:45:00Z"), false,
         EntryRefusal{Reason::locked, ""}, std::nullopt},
        {"on the lock's date in the workspace's zone, not yet in UTC",
         R"({"lock":{"mode":"before_date","date":"2027-01-15"}})",
         entry("2027-01-14T23:30:00Z", "2027-01-14T23:45:00Z"), false, std::nullopt, std::nullopt},
        {"locked by days; a manager bypasses",
         R"({"lock":{"mode":"older_than_days","days":7,"managers_bypass":true}})",
         entry("2027-01-01T09:00:00Z", "2027-01-01T10:00:00Z"), true, std::nullopt, std::nullopt},
        {"locked by days; no bypass for managers",
         R"({"lock":{"mode":"older_than_days","days":7,"managers_bypass":false}})",
         entry("2027-01-01T09:00:00Z", "2027-01-01T10:00:00Z"), true,
         EntryRefusal{Reason::locked, ""}, std::nullopt},
        {"inside the days", R"({"lock":{"mode":"older_than_days","days":7}})",
         entry("2027-01-10T09:00:00Z", "2027-01-10T10:00:00Z"), false, std::nullopt, std::nullopt},
        {"approved", "{}",
         entry("2027-01-15T09:00:00Z", "2027-01-15T10:00:00Z", R"(,"approval_status":"approved")"),
         true, EntryRefusal{Reason::under_approval, ""}, std::nullopt},
        {"pending approval", "{}",
         entry("2027-01-15T09:00:00Z", "2027-01-15T10:00:00Z", R"(,"approval_status":"pending")"),
         false, EntryRefusal{Reason::under_approval, ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json settings = parseJson(c.settings);
        // Berlin's midnight of the 15th is 23:00 UTC of the 14th.
        const EntryWriteContext context{settings.view(), "Europe/Berlin", c.manager, now};
        EXPECT_EQ(entryReadOnly(c.row.view(), context), c.readOnly);
        EXPECT_EQ(checkSavedEntry(c.row.view(), context), c.saved);
    }
}

TEST(EntryRules, AnEntryThatEndsBeforeItStartsNeedsFixing) {
    EXPECT_TRUE(entryNeedsFixing(entry("2027-01-15T10:00:00Z", "2027-01-15T09:59:59Z").view()));
    EXPECT_FALSE(entryNeedsFixing(entry("2027-01-15T10:00:00Z", "2027-01-15T10:00:00Z").view()));
    EXPECT_FALSE(entryNeedsFixing(entry("2027-01-15T10:00:00Z", "2027-01-15T10:00:01Z").view()));
    EXPECT_FALSE(entryNeedsFixing(entry("2027-01-15T10:00:00Z", "").view()));
}

}  // namespace
}  // namespace orvanta::contracts
