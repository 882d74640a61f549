#pragma once

// The core's JSON value: immutable, reference counted, compact.
//
// A parsed or built document lives in one allocation (a block): its object members, array
// elements and string bytes. Object keys are interned to small integer ids and kept sorted by
// id, so a member lookup is a binary search over a few integers. Short strings that repeat
// across rows (ids of workspaces, users and projects, enumeration values, zone names) live in a
// process-wide pool and are shared by every row that holds them, and so do the shapes of
// objects: their keys (every row of a table has the same) and their members' values where these
// are one of few (null, a boolean, an empty container, a pooled string).
//
// Nothing read from outside may grow the process for good: only short names are interned, and
// only up to a fixed count. Any other name is a local key, kept in the document's own block;
// local keys sort after interned ones (among themselves by name) and are read by position
// (`nameAt`) or by name, never by `Key`.
//
// Inside a block, members and elements take 8 bytes each (a slot): small integers, booleans,
// null and strings of up to 7 bytes are held in the slot itself; other strings, arrays and
// objects by offset and size; the rare value that does not fit (a double, a huge integer) as a
// whole `Value` in the block.
//
// `JsonView` borrows a value inside a block; `Json` owns one (and keeps its block alive);
// `Row` is a pointer to a whole object document, compared by identity.

#include <atomic>
#include <bit>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::contracts {

// An interned object key. Well-known names (every registry column, every protocol field) have
// fixed ids, declared in known_keys.h; other names get ids on first use.
class Key {
public:
    // Ids from this bit up name local keys: the rest of the id locates the name in its block.
    static constexpr uint32_t kLocalBit = 0x80000000u;

    constexpr Key() = default;
    constexpr explicit Key(uint32_t id) : id_(id) {}

    // The key for a name the program itself spells, creating it when new. Names that come from
    // outside go through the parser or `JsonObjectBuilder::setNamed`, which bound the table.
    static Key intern(std::string_view name);
    // The key for `name` when it has been interned before.
    static std::optional<Key> find(std::string_view name);

    // Empty for a local key: its name lives in its document (see `JsonView::nameAt`).
    std::string_view name() const;
    constexpr uint32_t id() const { return id_; }
    constexpr bool isLocal() const { return (id_ & kLocalBit) != 0; }
    // Whether string values under this key are worth sharing between rows.
    bool sharesValues() const;

    friend constexpr bool operator==(Key, Key) = default;
    friend constexpr auto operator<=>(Key, Key) = default;

private:
    uint32_t id_ = 0;
};

enum class JsonType : uint8_t { Null, Bool, Int, Double, String, Array, Object };

class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arrays and objects nested deeper than this are refused: no record of ours is more than a few
// levels deep, and parsing recurses once per level.
inline constexpr int kMaxJsonDepth = 64;
// Names longer than this, or arriving once this many names have been interned beyond the known
// keys, stay local to their document.
inline constexpr size_t kMaxInternedKeyLength = 64;
inline constexpr uint32_t kMaxInternedKeys = 16384;

namespace detail {

struct Block;

// 16 bytes: the type, a string's storage kind, a size, and the payload. Strings and containers
// of a block are addressed by offset from the block's data, so a block can be built in scratch
// memory and copied into place in one piece.
struct Value {
    enum class Storage : uint8_t { InBlock, Inline, Shared };

    JsonType type = JsonType::Null;
    Storage storage = Storage::InBlock;
    uint16_t flags = 0;  // objects: whether their keys are a shared shape's (json.cpp)
    uint32_t size = 0;   // string bytes, array elements or object members
    union {
        bool boolean;
        int64_t integer;
        double number;
        uint64_t offset;
        const char* shared;
        char inlined[8];
    };
    Value() : integer(0) {}
};
static_assert(sizeof(Value) == 16);

struct Block {
    mutable std::atomic<uint32_t> refs{1};
    uint32_t bytes = 0;
    uint64_t root = 0;  // the slot of the document's value (see SlotTag)
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

void retain(const Block* block);
void release(const Block* block);

// What a slot holds, in its low 4 bits.
enum class SlotTag : uint8_t {
    null,
    false_,
    true_,
    integer,           // the upper 60 bits, signed
    inlineString,      // the length in bits 4-7, the bytes in the slot's bytes 1-7
    sharedString,      // the length in bits 4-11, the pooled text's address above
    blockString,       // the length in bits 4-31, the offset in the upper 32
    array,             // the element count in bits 4-31, the offset in the upper 32
    object,            // likewise, with the keys in the block
    sharedKeysObject,  // likewise, with the keys and some slots a shared shape
    spilled,           // a whole Value at the offset in the upper 32 bits
};
static_assert(std::endian::native == std::endian::little, "slots keep short text in bytes 1-7");

inline SlotTag slotTag(uint64_t slot) {
    return static_cast<SlotTag>(slot & 0xf);
}
inline uint32_t slotOffset(uint64_t slot) {
    return static_cast<uint32_t>(slot >> 32);
}

}  // namespace detail

class Json;

// A borrowed JSON value; valid while the document (or `Json`) it came from lives.
// A view may be absent: `find` on a missing member returns one.
class JsonView {
public:
    JsonView() = default;
    JsonView(const detail::Block* block, const detail::Value* value)
        : block_(block), at_(reinterpret_cast<uintptr_t>(value)) {}
    // A member or element, as its block stores it.
    static JsonView ofSlot(const detail::Block* block, const uint64_t* slot) {
        JsonView view;
        view.block_ = block;
        view.at_ = reinterpret_cast<uintptr_t>(slot) | kSlotBit;
        return view;
    }

    bool isAbsent() const { return at_ == 0; }
    explicit operator bool() const { return at_ != 0; }
    // Absent counts as null here, like a missing optional column.
    JsonType type() const {
        if (at_ == 0) return JsonType::Null;
        if ((at_ & kSlotBit) == 0) return reinterpret_cast<const detail::Value*>(at_)->type;
        return slotType();
    }
    bool isNull() const { return type() == JsonType::Null; }
    bool isBool() const { return type() == JsonType::Bool; }
    bool isInt() const { return type() == JsonType::Int; }
    bool isDouble() const { return type() == JsonType::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == JsonType::String; }
    bool isArray() const { return type() == JsonType::Array; }
    bool isObject() const { return type() == JsonType::Object; }

    // Typed reads; a value of another type gives the fallback.
    bool asBool(bool fallback = false) const { return isBool() ? raw().boolean : fallback; }
    int64_t asInt(int64_t fallback = 0) const { return isInt() ? raw().integer : fallback; }
    double asDouble(double fallback = 0) const;
    std::string_view asString(std::string_view fallback = {}) const;

    // Containers: member or element count; 0 for anything else.
    uint32_t size() const { return isArray() || isObject() ? raw().size : 0; }
    // Object member by key; absent when missing, when this is not an object or for a local key.
    JsonView find(Key key) const;
    JsonView operator[](Key key) const { return find(key); }
    // The member by name, local keys included; never interns new keys.
    JsonView find(std::string_view name) const;
    bool has(Key key) const { return !find(key).isAbsent(); }
    // Array element; absent when out of range.
    JsonView at(uint32_t index) const;
    // Object member by position (interned keys by id, then local keys by name).
    Key keyAt(uint32_t index) const;
    std::string_view nameAt(uint32_t index) const;
    JsonView valueAt(uint32_t index) const;

    const detail::Block* block() const { return block_; }
    // The value as a whole; a short text held in a slot comes as an inline copy.
    detail::Value raw() const;

private:
    // Set in `at_` when it points at a slot rather than at a whole Value; both are 8-aligned.
    static constexpr uintptr_t kSlotBit = 1;
    const uint64_t* slot() const { return reinterpret_cast<const uint64_t*>(at_ & ~kSlotBit); }
    JsonType slotType() const {
        static constexpr JsonType kTypes[] = {JsonType::Null,   JsonType::Bool,   JsonType::Bool,
                                              JsonType::Int,    JsonType::String, JsonType::String,
                                              JsonType::String, JsonType::Array,  JsonType::Object,
                                              JsonType::Object};
        const uint64_t held = *slot();
        const detail::SlotTag tag = detail::slotTag(held);
        if (tag == detail::SlotTag::spilled) {
            return reinterpret_cast<const detail::Value*>(block_->data() + detail::slotOffset(held))
                ->type;
        }
        return kTypes[static_cast<size_t>(tag)];
    }

    const detail::Block* block_ = nullptr;
    uintptr_t at_ = 0;
};

// Deep equality; numbers compare by value (1 == 1.0).
bool operator==(JsonView a, JsonView b);

// An owned JSON value. Scalars are held inline; strings and containers keep their block alive.
class Json {
public:
    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool b);
    Json(int v) : Json(int64_t{v}) {}
    Json(int64_t v);
    Json(double v);  // a non-finite number becomes null
    Json(const char*) = delete;
    explicit Json(JsonView view);  // shares the viewed value's block
    static Json string(std::string_view text);

    Json(const Json& other);
    Json(Json&& other) noexcept;
    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    ~Json();

    // Like std::string_view from std::string: the view lives no longer than this Json.
    JsonView view() const { return {block_, &value_}; }
    operator JsonView() const { return view(); }

    JsonType type() const { return value_.type; }
    bool isNull() const { return value_.type == JsonType::Null; }
    bool isObject() const { return value_.type == JsonType::Object; }
    bool isString() const { return value_.type == JsonType::String; }
    std::string_view asString(std::string_view fallback = {}) const {
        return view().asString(fallback);
    }
    JsonView find(Key key) const { return view().find(key); }
    JsonView operator[](Key key) const { return view().find(key); }

    // Same stored value, not just equal content.
    bool sameAs(const Json& other) const;

    const detail::Block* block() const { return block_; }

private:
    friend class JsonBuilderAccess;
    Json(const detail::Block* block, const detail::Value& value);

    const detail::Block* block_ = nullptr;
    detail::Value value_;
};

// Parses JSON text (RFC 8259). Throws JsonParseError on malformed text, trailing content,
// numbers outside the 64-bit range or nesting deeper than kMaxJsonDepth.
Json parseJson(std::string_view text);
// Like parseJson, but reports failure as nothing.
std::optional<Json> tryParseJson(std::string_view text);
// Frees the calling thread's parse buffers, which keep the size of the largest text it parsed (a
// pull page's: megabytes); the next parse allocates what it needs again.
void releaseParseBuffers();
// Compact JSON text; integers stay integers, doubles round-trip.
std::string toJsonText(JsonView value);

// A text that keeps the bytes it views alive: they belong to `owner`, whatever holds them.
struct SharedText {
    std::shared_ptr<const void> owner;
    std::string_view text;

    // A text that owns its bytes.
    static SharedText of(std::string text) {
        auto owned = std::make_shared<const std::string>(std::move(text));
        const std::string_view view = *owned;
        return {std::move(owned), view};
    }
};

// Objects taken out of a JSON text unbuilt: `taken` holds their texts as they stand in the
// given text, in order; `rest` is that text with "{}" in their places.
struct TakenObjects {
    std::string rest;
    std::vector<std::string_view> taken;
};
// Takes out the objects at the end of `path`, a chain of member names walked down from the
// root; arrays met on the way are walked item by item. Only their ends are looked for, so
// neither they nor the rest are checked beyond that: the caller parses both. Throws
// JsonParseError on text that breaks off, and where an object on the way names a member of the
// path twice (which of the two a reader of the rest would see is unclear).
TakenObjects takeObjects(std::string_view text, std::span<const Key> path);

// Builds an object; a later `set` of the same key replaces the earlier one.
class JsonObjectBuilder {
public:
    JsonObjectBuilder() = default;
    // Starts from a copy of an object's members.
    explicit JsonObjectBuilder(JsonView object);

    JsonObjectBuilder& set(Key key, Json value);
    JsonObjectBuilder& set(Key key, JsonView value) { return set(key, Json(value)); }
    JsonObjectBuilder& set(Key key, std::string_view text) { return set(key, Json::string(text)); }
    JsonObjectBuilder& set(Key key, const char* text) { return set(key, Json::string(text)); }
    JsonObjectBuilder& set(Key key, const std::string& text) {
        return set(key, Json::string(text));
    }
    // A member whose name is data (an id used as a key): interned within the table's bounds,
    // otherwise kept local to the built document.
    JsonObjectBuilder& setNamed(std::string_view name, Json value);
    // The `index`th member of `object`, under its own name.
    JsonObjectBuilder& setMember(JsonView object, uint32_t index);
    JsonObjectBuilder& remove(Key key);
    bool has(Key key) const;
    JsonView get(Key key) const;
    bool empty() const { return members_.empty(); }

    Json build() const;

private:
    struct Member {
        Key key;  // local: named by `localName`
        std::string localName;
        Json value;
    };
    std::vector<Member> members_;
};

class JsonArrayBuilder {
public:
    JsonArrayBuilder& append(Json value);
    JsonArrayBuilder& append(std::string_view text) { return append(Json::string(text)); }
    JsonArrayBuilder& append(const char* text) { return append(Json::string(text)); }
    Json build() const;

private:
    std::vector<Json> elements_;
};

// A whole object document, shared by pointer. Two rows are the same row only when they are the
// very same document (`==` compares identity); a changed row is always a new document.
class Row {
public:
    Row() = default;
    // The object as a row; shares its block when the object is a document's root, otherwise
    // copies it into a document of its own. Throws std::invalid_argument for a non-object.
    explicit Row(const Json& object);

    Row(const Row& other) : block_(other.block_) { detail::retain(block_); }
    Row(Row&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Row& operator=(Row other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Row() { detail::release(block_); }

    explicit operator bool() const { return block_ != nullptr; }
    JsonView view() const { return block_ ? JsonView::ofSlot(block_, &block_->root) : JsonView(); }
    JsonView operator[](Key key) const { return view().find(key); }
    JsonView find(Key key) const { return view().find(key); }
    bool has(Key key) const { return view().has(key); }
    Json json() const { return Json(view()); }

    friend bool operator==(const Row& a, const Row& b) { return a.block_ == b.block_; }

private:
    const detail::Block* block_ = nullptr;
};

// Text of a JSON string member, or nothing when the member is missing or not a string.
std::optional<std::string_view> stringMember(JsonView object, Key key);

}  // namespace orvanta::contracts
