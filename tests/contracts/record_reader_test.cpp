#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/known_keys.h"
#include "contracts/record_reader.h"

using namespace orvanta::contracts;

namespace {

constexpr const char* kTag = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";

struct Item {
    int64_t seq = 0;
    std::vector<std::string> tags;
};

// {"results": [{"seq": 1 to 10, "tag_ids": [UUID, ...], "acked": boolean, optional}, ...]}:
// lists inside a list, so refusals must name members of elements and elements of members.
Validated<std::vector<Item>> readItems(JsonView record) {
    return readRecord<std::vector<Item>>([&] {
        const RecordPath root;
        requireObject(record, root);
        return readList(record, key::results, root, [](JsonView value, const RecordPath& at) {
            requireObject(value, at);
            checkMember(
                value, key::acked, at, [](JsonView v) { return v.isAbsent() || v.isBool(); },
                "a boolean");
            Item item;
            item.seq = readInteger(required(value, key::seq, at), at.member(key::seq), 1, 10);
            item.tags = readList(value, key::tag_ids, at, readUuid);
            return item;
        });
    });
}

std::string refusal(const char* text) {
    const Validated<std::vector<Item>> read = readItems(parseJson(text));
    const auto* error = std::get_if<RecordError>(&read);
    return error ? error->text() : "<accepted>";
}

TEST(RecordReader, RefusalsNameTheValueByItsPath) {
    const std::string tagged = std::string(R"({"results":[{"seq":1,"tag_ids":[]},)") +
                               R"({"seq":2,"tag_ids":[")" + kTag + R"(",5]}]})";
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "must be an object"},
        {"{}", "results: is missing"},
        {R"({"results":{}})", "results: must be an array"},
        {R"({"results":[{"seq":1,"tag_ids":[]},null]})", "results[1]: must be an object"},
        {R"({"results":[{"tag_ids":[]}]})", "results[0].seq: is missing"},
        {R"({"results":[{"seq":2.5,"tag_ids":[]}]})", "results[0].seq: must be a whole number"},
        {R"({"results":[{"seq":"1","tag_ids":[]}]})", "results[0].seq: must be an integer"},
        {R"({"results":[{"seq":11,"tag_ids":[]}]})", "results[0].seq: must be from 1 to 10"},
        {R"({"results":[{"seq":1,"tag_ids":[],"acked":null}]})",
         "results[0].acked: must be a boolean"},
        {tagged, "results[1].tag_ids[1]: must be a UUID"},
        // The first value out of place in reading order refuses the record.
        {R"({"results":[{"seq":0,"tag_ids":5}]})", "results[0].seq: must be from 1 to 10"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text.c_str()), expected) << text;
}

TEST(RecordReader, ReadsARecordThatFits) {
    const Json record = parseJson(std::string(R"({"results":[{"seq":10,"tag_ids":[")") + kTag +
                                  R"("],"acked":true},{"seq":1e0,"tag_ids":[],"extra":1}]})");
    const Validated<std::vector<Item>> read = readItems(record);
    ASSERT_TRUE(std::holds_alternative<std::vector<Item>>(read))
        << std::get<RecordError>(read).text();
    const auto& items = std::get<std::vector<Item>>(read);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].seq, 10);
    EXPECT_EQ(items[0].tags, std::vector<std::string>{kTag});
    EXPECT_EQ(items[1].seq, 1);
    EXPECT_TRUE(items[1].tags.empty());
}

}  // namespace
