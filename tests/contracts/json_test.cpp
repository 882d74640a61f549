#include <gtest/gtest.h>

#include "contracts/json.h"
#include "contracts/known_keys.h"

using namespace orvanta::contracts;

TEST(Json, RoundTripsCompactText) {
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "true"},
        {" 42 ", "42"},
        {"-9007199254740993", "-9007199254740993"},
        {"1.5", "1.5"},
        {"1e3", "1000"},
        {"3733331337373130.47e4", "3.733331337373131e+19"},
        {"-99999999999999999999", "-1e+20"},
        {"-1e300", "-1e+300"},
        {R"("a\"b\\c\n\u0001é")", R"("a\"b\\c\n\u0001é")"},
        {"[1, [], {}, \"x\"]", R"([1,[],{},"x"])"},
        {R"({"id": "abc", "zz_custom": [1, {"k": null}]})",
         R"({"id":"abc","zz_custom":[1,{"k":null}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toJsonText(parseJson(c.input)), c.output) << c.input;
    }
}

// Members and elements are packed into 8 bytes where they fit and kept whole in the block where
// they do not: each kind of value reads back the same, parsed, built or copied into a new row.
TEST(Json, MembersAndElementsReadBackWhateverTheirSize) {
    const std::string longText(300, 'x');
    const std::vector<std::string> values = {
        "null",
        "true",
        "false",
        "0",
        "-1",
        "576460752303423487",
        "-576460752303423488",
        "576460752303423488",
        "-576460752303423489",
        "9223372036854775807",
        "0.25",
        "-1e+300",
        R"("")",
        R"("seven77")",
        R"("eight888")",
        R"("Europe/Berlin")",
        '"' + longText + '"',
        "[]",
        "{}",
        R"([1,"ab",[null,{"k":"v"}]])",
        R"({"a":{"b":[true,"eight888"]}})",
    };
    for (const std::string& value : values) {
        // "tz" pools its text, "zz_other" does not.
        const std::string text =
            R"({"tz":)" + value + R"(,"zz_other":[)" + value + "," + value + "]}";
        const Json parsed = parseJson(text);
        const Json built = JsonObjectBuilder(parsed).build();
        const Json expected = parseJson(value);
        for (const Json& doc : {parsed, built, Row(Json(parsed)).json()}) {
            EXPECT_EQ(toJsonText(doc), text) << value;
            EXPECT_TRUE(doc[key::tz] == expected.view()) << value;
            const JsonView other = doc.view().find("zz_other");
            EXPECT_TRUE(other.at(1) == expected.view()) << value;
            EXPECT_EQ(doc[key::tz].asString("-"), expected.view().asString("-")) << value;
            EXPECT_EQ(doc[key::tz].asInt(7), expected.view().asInt(7)) << value;
            EXPECT_EQ(doc[key::tz].asDouble(7), expected.view().asDouble(7)) << value;
        }
        // Text read from a member stays valid as long as its document, not its view.
        const std::string_view kept = parsed[key::tz].asString();
        EXPECT_EQ(std::string(kept), std::string(expected.view().asString())) << value;
    }
}

// Objects of one kind share what their members have in common (keys, nulls, booleans, empty
// containers, pooled strings) and keep the rest: documents that differ only in those values,
// side by side with the ones they share with, each read back their own.
TEST(Json, ObjectsOfOneKindReadBackTheirOwnValues) {
    const std::vector<std::string> values = {
        "null",
        "true",
        "false",
        "0",
        "7",
        R"("")",
        R"("seven77")",
        R"("Europe/Berlin")",
        R"("Europe/Berlin-and-more-than-sixty-four-bytes-of-zone-name-to-stay-in-its-block")",
        "[]",
        "{}",
        R"(["a"])",
        R"({"k":1})"};
    std::vector<std::pair<std::string, Json>> docs;
    for (size_t i = 0; i < values.size(); ++i) {
        for (const std::string& other : {values[i], values[values.size() - 1 - i]}) {
            // "tz" pools its strings, "description" does not; "id" differs in every document.
            const std::string text = R"({"id":"row-)" + std::to_string(docs.size()) +
                                     R"(","description":)" + other + R"(,"billable":)" + values[i] +
                                     R"(,"tz":)" + values[i] + "}";
            docs.emplace_back(text, parseJson(text));
        }
    }
    for (const auto& [text, parsed] : docs) {
        const Json built = JsonObjectBuilder(parsed).build();
        for (const Json& doc : {parsed, built, Row(Json(parsed)).json()}) {
            EXPECT_EQ(toJsonText(doc), text);
            EXPECT_TRUE(doc.view() == parsed.view()) << text;
            const Json expected = parseJson(toJsonText(parsed[key::tz]));
            EXPECT_TRUE(doc[key::billable] == expected.view()) << text;
            EXPECT_EQ(doc.view().keyAt(3), key::tz) << text;
            EXPECT_EQ(doc.view().nameAt(1), "description") << text;
        }
    }
}

TEST(Json, RefusesMalformedText) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1,}", "1 2", "nul", "\"\\ud800\"", "1e999",
                            "01", "[-]", "[1.]", "{\"a\":1e}", "[1 2]", "{\"a\" 1}", "'x'"}) {
        EXPECT_THROW(parseJson(bad), JsonParseError) << bad;
        EXPECT_FALSE(tryParseJson(bad)) << bad;
    }
}

TEST(Json, ObjectLookupByKeyAndName) {
    Json doc =
        parseJson(R"({"workspace_id":"ws-00000000000000000001","description":"Long text here",
                             "billable":true,"duration_s":90,"custom":{"x":"y"}})");
    EXPECT_EQ(doc[key::workspace_id].asString(), "ws-00000000000000000001");
    EXPECT_EQ(doc[key::description].asString(), "Long text here");
    EXPECT_TRUE(doc[key::billable].asBool());
    EXPECT_EQ(doc[key::duration_s].asInt(), 90);
    EXPECT_TRUE(doc[key::end_at].isAbsent());
    EXPECT_EQ(doc.view().find("custom").find("x").asString(), "y");
    EXPECT_TRUE(doc.view().find("never-interned-name").isAbsent());
}

// The names decide, unescaped, whatever the values hold; anything but an object does not pass.
TEST(Json, RepeatedKeyKeepsLastValue) {
    EXPECT_EQ(toJsonText(parseJson(R"({"id":1,"id":2})")), R"({"id":2})");
}

TEST(Json, EqualityIsDeepAndNumeric) {
    EXPECT_EQ(parseJson(R"({"a":[1,2.0,{"b":null}]})").view(),
              parseJson(R"({"a":[1.0,2,{"b":null}]})").view());
    EXPECT_FALSE(parseJson(R"({"a":1})").view() == parseJson(R"({"a":"1"})").view());
    EXPECT_FALSE(parseJson(R"([1])").view() == parseJson(R"([1,2])").view());
}

TEST(Json, BuilderReplacesAndRemovesMembers) {
    Json base = parseJson(R"({"id":"row-1-with-a-long-id","description":"before","note":"n"})");
    Json built = JsonObjectBuilder(base)
                     .set(key::description, "after, and longer than eight")
                     .remove(key::note)
                     .set(key::tag_ids, JsonArrayBuilder().append("t1").append("t2").build())
                     .build();
    EXPECT_EQ(toJsonText(built),
              R"({"id":"row-1-with-a-long-id","description":"after, and longer than eight",)"
              R"("tag_ids":["t1","t2"]})");
    // The source document is untouched.
    EXPECT_EQ(base[key::description].asString(), "before");
}

TEST(Json, ValuesOutliveTheirBuilders) {
    Json nested;
    {
        Json doc = parseJson(R"({"_hlc":{"*":"0000000000001:0000:0000000a"}})");
        nested = Json(doc[key::_hlc]);
    }
    EXPECT_EQ(nested[key::star].asString(), "0000000000001:0000:0000000a");
}

TEST(Row, IdentityIsTheDocumentNotTheContent) {
    Json doc = parseJson(R"({"id":"a"})");
    Row a(doc), b(doc), c(parseJson(R"({"id":"a"})"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a.view() == c.view());
    EXPECT_THROW(Row(parseJson("[]")), std::invalid_argument);
}

TEST(Row, NestedObjectBecomesItsOwnDocument) {
    Json doc = parseJson(R"({"row":{"id":"inner-row-id-longer"},"other":1})");
    Row inner{Json(doc[key::row])};
    doc = Json();
    EXPECT_EQ(inner[key::id].asString(), "inner-row-id-longer");
    EXPECT_EQ(inner.view().size(), 1u);
}

// Values of sharing columns are pooled across rows; the stamps of a stamp map, under the same
// column names, are new with every write and stay in their row, parsed or copied.
TEST(Row, StampsAreNotPooledUnderTheirColumnsNames) {
    using Storage = detail::Value::Storage;
    const std::string stamp = "1764000001500:0000:9e0f1a2b";
    const Json page =
        parseJson(R"({"row":{"tz":"Europe/Berlin","_hlc":{"tz":")" + stamp + R"("}}})");
    for (const Row& row : {Row(parseJson(toJsonText(page[key::row]))), Row(Json(page[key::row]))}) {
        EXPECT_EQ(row[key::tz].raw().storage, Storage::Shared);
        const JsonView stamped = row[key::_hlc][key::tz];
        EXPECT_EQ(stamped.asString(), stamp);
        EXPECT_EQ(stamped.raw().storage, Storage::InBlock);
    }
}

TEST(Json, NestingIsBoundedNotRecursedWithoutLimit) {
    auto nested = [](int depth, char open, char close, const char* inner) {
        return std::string(static_cast<size_t>(depth), open) + inner +
               std::string(static_cast<size_t>(depth), close);
    };
    EXPECT_NO_THROW(parseJson(nested(kMaxJsonDepth, '[', ']', "1")));
    // 50,000 levels used to overflow the stack; every depth past the limit is refused alike.
    for (int depth : {kMaxJsonDepth + 1, 50000}) {
        EXPECT_THROW(parseJson(nested(depth, '[', ']', "")), JsonParseError) << depth;
        std::string objects;
        for (int i = 0; i < depth; ++i) objects += "{\"a\":";
        objects += "1" + std::string(static_cast<size_t>(depth), '}');
        EXPECT_FALSE(tryParseJson(objects)) << depth;
    }
}

// A name read from outside that is too long to intern lives in its own document: the process
// keeps no copy of it once the document is gone, and the document still behaves as JSON.
TEST(Json, LongKeysStayLocalToTheirDocument) {
    const std::string longName(kMaxInternedKeyLength + 1, 'k');
    const std::string otherName = "z" + std::string(kMaxInternedKeyLength, 'y');
    const std::string text = R"({")" + otherName + R"(":2,"id":"x",")" + longName +
                             R"(":{"n":[1]},")" + longName + R"(":{"n":[2]}})";
    const Json doc = parseJson(text);

    EXPECT_FALSE(Key::find(longName));
    EXPECT_FALSE(Key::find(otherName));
    ASSERT_EQ(doc.view().size(), 3u);  // the repeated name keeps its last value
    EXPECT_EQ(doc.view().find(std::string_view(longName))[Key::intern("n")].at(0).asInt(), 2);
    EXPECT_EQ(doc[key::id].asString(), "x");
    // Interned keys first, then local ones by name, whatever the input order.
    EXPECT_EQ(toJsonText(doc),
              R"({"id":"x",")" + longName + R"(":{"n":[2]},")" + otherName + R"(":2})");
    EXPECT_EQ(doc.view(), parseJson(toJsonText(doc)).view());
    EXPECT_FALSE(doc.view() == parseJson(R"({"id":"x"})").view());

    // Copies into new documents keep the names.
    JsonObjectBuilder copy(doc);
    copy.set(key::description, "d");
    EXPECT_EQ(copy.build().view().find(std::string_view(otherName)).asInt(), 2);
    JsonObjectBuilder byMember;
    for (uint32_t i = 0; i < doc.view().size(); ++i) byMember.setMember(doc, i);
    EXPECT_EQ(byMember.build().view(), doc.view());
    EXPECT_EQ(Row(JsonObjectBuilder().set(key::tags, doc).build())[key::tags], doc.view());
    EXPECT_EQ(toJsonText(JsonObjectBuilder().setNamed(longName, Json(1)).build()),
              R"({")" + longName + R"(":1})");
    EXPECT_FALSE(Key::find(longName));
}

TEST(Json, InterningStopsAtItsBound) {
    // Short unknown names are interned until the table holds its bound of them; later ones stay
    // local, and parsing goes on working. Run apart, so the full table stays out of other tests.
    auto fillTheTable = [] {
        std::string last;
        for (uint32_t i = 0; i <= kMaxInternedKeys; ++i) {
            last = "bounded_" + std::to_string(i);
            const Json doc = parseJson(R"({")" + last + R"(":)" + std::to_string(i) + "}");
            if (doc.view().find(std::string_view(last)).asInt() != i) std::exit(1);
        }
        if (Key::find(last)) std::exit(2);
        // Names the program spells itself are still interned.
        if (Key::intern("spelled_by_the_program").name() != "spelled_by_the_program") std::exit(3);
        std::exit(0);
    };
    EXPECT_EXIT(fillTheTable(), ::testing::ExitedWithCode(0), "");
}
