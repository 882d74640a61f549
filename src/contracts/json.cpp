#include "contracts/json.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "contracts/known_keys.h"

namespace orvanta::contracts {

using detail::Block;
using detail::Value;
using Storage = detail::Value::Storage;

namespace {

// A hash of a text's length and of eight bytes from its start, middle and end each, for the
// in-process caches and the repeat search, where equal hashes are always confirmed by comparing
// the texts: ids, stamps, times and names differ there. Hashing every byte was the parser's
// hottest loop.
uint64_t sampleHash(std::string_view text) {
    const size_t n = text.size();
    uint64_t head = 0, middle = 0, tail = 0;
    if (n >= 8) {
        std::memcpy(&head, text.data(), 8);
        std::memcpy(&middle, text.data() + n / 2 - 4, 8);
        std::memcpy(&tail, text.data() + n - 8, 8);
    } else {
        std::memcpy(&head, text.data(), n);
    }
    // Each sample fully mixed (the bytes that tell ids apart sit high in their word, where a
    // lone multiplication never carries them down to the bits a cache index uses).
    auto mix = [](uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    };
    return mix(head ^ mix(middle ^ mix(tail ^ n)));
}

// Immortal storage for interned key names and shared strings: they are referenced from rows
// for the life of the process, so they are never freed.
class TextArena {
public:
    std::string_view store(std::string_view text) {
        if (text.size() > kChunk / 4) {
            big_.emplace_back(text);
            return big_.back();
        }
        if (used_ + text.size() > kChunk || chunks_.empty()) {
            // Not zeroed: a chunk's pages stay unmapped until text is written to them.
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
            used_ = 0;
        }
        char* at = chunks_.back().get() + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::deque<std::string> big_;
    size_t used_ = 0;
};

struct KeyEntry {
    std::string_view name;
    bool shares = false;
};

// Interned keys. Readers of `entry(id)` take no lock: entries are written once, before their id
// is published through the locked map, and chunks never move.
class KeyTable {
public:
    static KeyTable& instance() {
        static KeyTable table;
        return table;
    }

    const KeyEntry& entry(uint32_t id) const {
        return chunks_[id / kChunk].load(std::memory_order_acquire)[id % kChunk];
    }

    std::optional<uint32_t> find(std::string_view name) {
        std::lock_guard lock(mutex_);
        auto it = byName_.find(name);
        if (it == byName_.end()) return std::nullopt;
        return it->second;
    }

    uint32_t intern(std::string_view name) {
        std::lock_guard lock(mutex_);
        auto it = byName_.find(name);
        if (it != byName_.end()) return it->second;
        return add(name, false);
    }

    // Like intern, but adds a name only while it is short and the table has room.
    std::optional<uint32_t> tryIntern(std::string_view name) {
        std::lock_guard lock(mutex_);
        auto it = byName_.find(name);
        if (it != byName_.end()) return it->second;
        if (name.size() > kMaxInternedKeyLength || count_ >= knownCount() + kMaxInternedKeys) {
            return std::nullopt;
        }
        return add(name, false);
    }

private:
    // A program uses a few hundred keys: small chunks keep the first one to a few pages.
    static constexpr uint32_t kChunk = 512;
    static constexpr uint32_t kChunks = 1024;
    static_assert(kChunk * kChunks <= Key::kLocalBit);
    static_assert(kChunk * kChunks >
                  static_cast<uint32_t>(detail::KnownKey::count) + kMaxInternedKeys);

    static constexpr uint32_t knownCount() {
        return static_cast<uint32_t>(detail::KnownKey::count);
    }

    KeyTable() {
#define ORVANTA_KNOWN_KEY_ADD(ident, text, shared) add(text, shared);
        ORVANTA_KNOWN_KEYS(ORVANTA_KNOWN_KEY_ADD)
#undef ORVANTA_KNOWN_KEY_ADD
    }

    uint32_t add(std::string_view name, bool shares) {
        uint32_t id = count_;
        if (id >= kChunk * kChunks) throw JsonParseError("too many distinct object keys");
        KeyEntry* chunk = chunks_[id / kChunk].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new KeyEntry[kChunk];
            chunks_[id / kChunk].store(chunk, std::memory_order_release);
        }
        std::string_view stored = names_.store(name);
        chunk[id % kChunk] = KeyEntry{stored, shares};
        byName_.emplace(stored, id);
        ++count_;
        return id;
    }

    std::mutex mutex_;
    std::unordered_map<std::string_view, uint32_t> byName_;
    std::array<std::atomic<KeyEntry*>, kChunks> chunks_{};
    TextArena names_;
    uint32_t count_ = 0;
};

// Parsing a page interns the same few column names thousands of times; a small per-thread
// cache in front of the locked table keeps that cheap. Without `bounded`, the name is one the
// program spells and is always interned.
std::optional<uint32_t> internCached(std::string_view name, bool bounded) {
    struct Slot {
        std::string_view name;
        uint32_t id = 0;
    };
    thread_local std::array<Slot, 512> cache{};
    Slot& slot = cache[sampleHash(name) % cache.size()];
    if (slot.name.data() && slot.name == name) return slot.id;
    KeyTable& table = KeyTable::instance();
    const std::optional<uint32_t> id = bounded ? table.tryIntern(name) : table.intern(name);
    if (id) slot = Slot{table.entry(*id).name, *id};
    return id;
}

// Objects of one kind (the rows of a table, their stamp maps) have the same interned keys, and
// many of their members hold one of a few values: null, a boolean, an empty container, a pooled
// string (a workspace, a project, an enumeration value). Each distinct such shape (its keys and
// those values) is kept once for the process; an object of that shape holds a pointer to it and
// slots for its other members only (a typical time entry keeps 9 slots of 26). Bounded like the
// other pools: objects with local keys, very many keys or beyond the count keep their keys in their
// block.
struct Shape {
    static constexpr size_t kMinKeys = 3;  // below this a pointer saves nothing
    static constexpr size_t kMaxKeys = 64;

    uint32_t count = 0;  // members
    uint16_t held = 0;   // slots the object itself holds
    uint16_t kept = 0;   // slots kept here
    // Then, in the same allocation: the slots kept here, the `count` key ids in order, and for
    // each member the place of its slot (below `held`: the object's own). Members of equal
    // slots (one text for several stamps or times, stored once) share a place.

    const uint64_t* fixed() const { return reinterpret_cast<const uint64_t*>(this + 1); }
    const uint32_t* keys() const { return reinterpret_cast<const uint32_t*>(fixed() + kept); }
    const uint8_t* places() const { return reinterpret_cast<const uint8_t*>(keys() + count); }
    const uint64_t* slot(uint32_t index, const uint64_t* own) const {
        const uint8_t place = places()[index];
        return place < held ? own + place : fixed() + (place - held);
    }
    static size_t bytes(size_t count, size_t kept) {
        return (sizeof(Shape) + kept * 8 + count * 5 + 7) & ~size_t{7};
    }
};
static_assert(sizeof(Shape) == 8);

class SharedShapes {
public:
    static constexpr size_t kMaxCount = 1 << 14;

    // The shared copy of the shape written in `words`, or nothing when the pool is full.
    const Shape* share(const std::vector<uint64_t>& words) {
        const std::string_view bytes(reinterpret_cast<const char*>(words.data()),
                                     words.size() * sizeof(uint64_t));
        struct Slot {
            std::string_view bytes;
        };
        thread_local std::array<Slot, 256> cache{};
        Slot& slot = cache[wordsHash(words) % cache.size()];
        if (slot.bytes.data() && slot.bytes == bytes) return asShape(slot.bytes);
        std::lock_guard lock(mutex_);
        auto it = pool_.find(bytes);
        if (it == pool_.end()) {
            if (pool_.size() >= kMaxCount) return nullptr;
            it = pool_.insert(store(words)).first;
        }
        slot.bytes = *it;
        return asShape(*it);
    }

    static SharedShapes& instance() {
        static SharedShapes pool;
        return pool;
    }

private:
    // Every word: shapes of one kind differ only in a kept value somewhere in the middle.
    static uint64_t wordsHash(const std::vector<uint64_t>& words) {
        uint64_t hash = 0x9e3779b97f4a7c15;
        for (const uint64_t word : words) hash = (hash ^ word) * 0xff51afd7ed558ccd;
        return hash ^ (hash >> 29);
    }
    static const Shape* asShape(std::string_view bytes) {
        return reinterpret_cast<const Shape*>(bytes.data());
    }
    // Immortal and aligned for slots, unlike the text arena's bytes.
    std::string_view store(const std::vector<uint64_t>& words) {
        shapes_.push_back(std::make_unique<uint64_t[]>(words.size()));
        std::memcpy(shapes_.back().get(), words.data(), words.size() * sizeof(uint64_t));
        return {reinterpret_cast<const char*>(shapes_.back().get()),
                words.size() * sizeof(uint64_t)};
    }

    std::mutex mutex_;
    std::unordered_set<std::string_view> pool_;
    std::vector<std::unique_ptr<uint64_t[]>> shapes_;
};

// The key whose sharing a member's strings follow: its own, except in a stamp map, whose keys
// are column names but whose values are stamps, new with every write: pooled, they would only
// fill the pool.
Key memberSharing(Key object, Key member) {
    return object == key::_hlc ? Key() : member;
}

class SharedStrings {
public:
    static constexpr size_t kMaxLength = 64;
    static constexpr size_t kMaxCount = 1 << 20;

    // The shared copy of `text`, or nothing when the pool is full.
    const char* share(std::string_view text) {
        struct Slot {
            std::string_view text;
        };
        thread_local std::array<Slot, 256> cache{};
        Slot& slot = cache[sampleHash(text) % cache.size()];
        if (slot.text.data() && slot.text == text) return slot.text.data();
        std::lock_guard lock(mutex_);
        auto it = pool_.find(text);
        if (it == pool_.end()) {
            if (pool_.size() >= kMaxCount) return nullptr;
            it = pool_.insert(arena_.store(text)).first;
        }
        slot.text = *it;
        return it->data();
    }

    static SharedStrings& instance() {
        static SharedStrings pool;
        return pool;
    }

private:
    std::mutex mutex_;
    std::unordered_set<std::string_view> pool_;
    TextArena arena_;
};

// Builds one block: values are written into scratch memory with offsets, then the whole is
// copied into an exactly sized allocation.
class BlockWriter {
public:
    void reset() {
        data_.clear();
        members_.clear();
        elements_.clear();
        written_.clear();
    }

    Value string(std::string_view text, Key parent) {
        Value v;
        v.type = JsonType::String;
        v.size = static_cast<uint32_t>(text.size());
        if (text.size() <= sizeof(v.inlined)) {
            v.storage = Storage::Inline;
            std::memcpy(v.inlined, text.data(), text.size());
            return v;
        }
        if (parent.sharesValues() && text.size() <= SharedStrings::kMaxLength) {
            if (const char* shared = SharedStrings::instance().share(text)) {
                v.storage = Storage::Shared;
                v.shared = shared;
                return v;
            }
        }
        v.storage = Storage::InBlock;
        v.offset = inBlock(text);
        return v;
    }

    size_t memberMark() const { return members_.size(); }
    size_t elementMark() const { return elements_.size(); }
    void pushMember(uint32_t key, const Value& v) { members_.emplace_back(key, v); }

    // Stores a name that is not interned in this block and answers its local key id.
    uint32_t localKey(std::string_view name) {
        data_.resize((data_.size() + 3) & ~size_t{3});
        const size_t offset = data_.size();
        if (offset >= Key::kLocalBit || name.size() > UINT32_MAX) {
            throw JsonParseError("invalid JSON: document too large");
        }
        const auto length = static_cast<uint32_t>(name.size());
        data_.append(reinterpret_cast<const char*>(&length), sizeof length);
        data_.append(name);
        return Key::kLocalBit | static_cast<uint32_t>(offset);
    }
    void pushElement(const Value& v) { elements_.push_back(v); }

    // Closes the object whose members were pushed since `mark`; a repeated key keeps its last
    // value.
    Value object(size_t mark) {
        auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
        const char* data = data_.data();
        auto both = [](uint32_t a, uint32_t b) { return (a & b & Key::kLocalBit) != 0; };
        auto before = [&](const auto& a, const auto& b) {
            if (both(a.first, b.first)) {
                return localKeyName(data, a.first) < localKeyName(data, b.first);
            }
            return a.first < b.first;
        };
        // Rows have a few dozen members, often in key order already: a stable insertion sort
        // is quicker there than std::stable_sort, which allocates a buffer for every object.
        // Larger objects (from outside) must not cost quadratic time.
        if (members_.end() - first > kInsertionSortLimit) {
            std::stable_sort(first, members_.end(), before);
        } else {
            for (auto it = first; it != members_.end(); ++it) {
                auto member = *it;
                auto at = it;
                for (; at != first && before(member, *std::prev(at)); --at) *at = *std::prev(at);
                *at = member;
            }
        }
        auto sameKey = [&](uint32_t a, uint32_t b) {
            return a == b || (both(a, b) && localKeyName(data, a) == localKeyName(data, b));
        };
        auto out = first;
        for (auto it = first; it != members_.end(); ++it) {
            if (out != first && sameKey(std::prev(out)->first, it->first)) {
                *std::prev(out) = *it;
            } else {
                *out++ = *it;
            }
        }
        members_.erase(out, members_.end());
        const size_t n = members_.size() - mark;
        Value v;
        v.type = JsonType::Object;
        v.size = static_cast<uint32_t>(n);
        keys_.clear();
        bool local = false;
        for (size_t i = 0; i < n; ++i) {
            keys_.push_back(members_[mark + i].first);
            local = local || (members_[mark + i].first & Key::kLocalBit) != 0;
        }
        slots_.clear();
        for (size_t i = 0; i < n; ++i) slots_.push_back(encode(members_[mark + i].second));
        const Shape* shape = local ? nullptr : shareShape();
        align();
        v.offset = data_.size();
        if (shape) {
            v.flags = kSharedKeys;
            data_.append(reinterpret_cast<const char*>(&shape), sizeof shape);
        } else {
            data_.resize(data_.size() + keysBytes(n));
            if (n > 0) std::memcpy(data_.data() + v.offset, keys_.data(), n * sizeof(uint32_t));
        }
        appendSlots();
        members_.resize(mark);
        return v;
    }

    Value array(size_t mark) {
        const size_t n = elements_.size() - mark;
        Value v;
        v.type = JsonType::Array;
        v.size = static_cast<uint32_t>(n);
        slots_.clear();
        for (size_t i = 0; i < n; ++i) slots_.push_back(encode(elements_[mark + i]));
        align();
        v.offset = data_.size();
        appendSlots();
        elements_.resize(mark);
        return v;
    }

    // Copies a value of another block into this one.
    Value copy(JsonView view, Key parent) {
        const Value src = view.raw();
        switch (src.type) {
            case JsonType::String:
                if (src.storage != Storage::InBlock) return src;
                return string(view.asString(), parent);
            case JsonType::Array: {
                size_t mark = elementMark();
                for (uint32_t i = 0; i < src.size; ++i) pushElement(copy(view.at(i), parent));
                return array(mark);
            }
            case JsonType::Object: {
                size_t mark = memberMark();
                for (uint32_t i = 0; i < src.size; ++i) {
                    const Key k = view.keyAt(i);
                    const uint32_t id = k.isLocal() ? localKey(view.nameAt(i)) : k.id();
                    pushMember(id, copy(view.valueAt(i), memberSharing(parent, k)));
                }
                return object(mark);
            }
            default:
                return src;
        }
    }

    const Block* finish(const Value& root) {
        const uint64_t rootSlot = encode(root);
        // Offsets in slots and local keys are 32-bit.
        if (data_.size() >= Key::kLocalBit)
            throw JsonParseError("invalid JSON: document too large");
        void* memory = ::operator new(sizeof(Block) + data_.size());
        auto* block = new (memory) Block;
        block->bytes = static_cast<uint32_t>(data_.size());
        block->root = rootSlot;
        std::memcpy(block->data(), data_.data(), data_.size());
        return block;
    }

    static size_t keysBytes(size_t n) { return (n * 4 + 7) & ~size_t{7}; }
    // In an object's `flags`: its keys are those of a shared shape, which the block points to.
    static constexpr uint16_t kSharedKeys = 1;

    static std::string_view localKeyName(const char* data, uint32_t id) {
        const char* at = data + (id & ~Key::kLocalBit);
        uint32_t length = 0;
        std::memcpy(&length, at, sizeof length);
        return {at + sizeof length, length};
    }

private:
    void align() { data_.resize((data_.size() + 7) & ~size_t{7}); }

    static constexpr int64_t kMaxSlotInteger = (int64_t{1} << 59) - 1;
    static constexpr uint32_t kMaxSlotSize = (1u << 28) - 1;

    // The slot for `v`. What a slot cannot hold goes into the block first: the text of an
    // 8-byte inline string, or the whole value.
    uint64_t encode(const Value& v) {
        using detail::SlotTag;
        auto slot = [](SlotTag tag, uint64_t rest) { return static_cast<uint64_t>(tag) | rest; };
        auto placed = [&](SlotTag tag, uint32_t size, uint64_t offset) {
            return slot(tag, uint64_t{size} << 4 | offset << 32);
        };
        switch (v.type) {
            case JsonType::Null:
                return slot(SlotTag::null, 0);
            case JsonType::Bool:
                return slot(v.boolean ? SlotTag::true_ : SlotTag::false_, 0);
            case JsonType::Int:
                if (v.integer >= -kMaxSlotInteger - 1 && v.integer <= kMaxSlotInteger) {
                    return slot(SlotTag::integer, static_cast<uint64_t>(v.integer) << 4);
                }
                break;
            case JsonType::Double:
                break;
            case JsonType::String:
                switch (v.storage) {
                    case Storage::Inline:
                        if (v.size < 8) {
                            uint64_t held = slot(SlotTag::inlineString, uint64_t{v.size} << 4);
                            std::memcpy(reinterpret_cast<char*>(&held) + 1, v.inlined, v.size);
                            return held;
                        }
                        return placed(SlotTag::blockString, v.size, inBlock({v.inlined, v.size}));
                    case Storage::Shared: {
                        const auto address = reinterpret_cast<uintptr_t>(v.shared);
                        if (v.size < 256 && address < (uint64_t{1} << 52)) {
                            return slot(SlotTag::sharedString,
                                        uint64_t{v.size} << 4 | uint64_t{address} << 12);
                        }
                        break;
                    }
                    case Storage::InBlock:
                        if (v.size <= kMaxSlotSize) {
                            return placed(SlotTag::blockString, v.size, v.offset);
                        }
                        break;
                }
                break;
            case JsonType::Array:
                if (v.size <= kMaxSlotSize) return placed(SlotTag::array, v.size, v.offset);
                break;
            case JsonType::Object:
                if (v.size <= kMaxSlotSize) {
                    return placed(
                        v.flags & kSharedKeys ? SlotTag::sharedKeysObject : SlotTag::object, v.size,
                        v.offset);
                }
                break;
        }
        align();
        const uint64_t offset = data_.size();
        data_.append(reinterpret_cast<const char*>(&v), sizeof v);
        return slot(SlotTag::spilled, offset << 32);
    }

    // The slot a shape keeps for all its objects when a member holds one of a few values.
    static std::optional<uint64_t> slotInShape(uint32_t key, uint64_t slot) {
        using detail::SlotTag;
        const SlotTag tag = detail::slotTag(slot);
        switch (tag) {
            case SlotTag::null:
            case SlotTag::false_:
            case SlotTag::true_:
            case SlotTag::sharedString:
                return slot;
            case SlotTag::inlineString:
                if (Key(key).sharesValues()) return slot;
                return std::nullopt;
            case SlotTag::array:
            case SlotTag::object:
            case SlotTag::sharedKeysObject:
                // Empty: its offset is never read.
                if (((slot >> 4) & kMaxSlotSize) == 0) return static_cast<uint64_t>(tag);
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    // The shape of the object whose keys and slots are in `keys_` and `slots_`, leaving in
    // `slots_` those the object keeps itself; nothing (and `slots_` as it was) when the pool
    // takes no more shapes.
    const Shape* shareShape() {
        const size_t n = keys_.size();
        if (n < Shape::kMinKeys || n > Shape::kMaxKeys) return nullptr;
        // Each member's place: its index among the object's own slots (a text stored once
        // for several members, one slot), or kKept plus its index among the shape's.
        constexpr uint8_t kKept = 0x80;
        std::array<uint8_t, Shape::kMaxKeys> places;
        ownSlots_.clear();
        keptSlots_.clear();
        for (size_t i = 0; i < n; ++i) {
            if (const auto kept = slotInShape(keys_[i], slots_[i])) {
                places[i] = static_cast<uint8_t>(kKept | keptSlots_.size());
                keptSlots_.push_back(*kept);
                continue;
            }
            size_t own = ownSlots_.size();
            if (detail::slotTag(slots_[i]) == detail::SlotTag::blockString) {
                own = static_cast<size_t>(std::find(ownSlots_.begin(), ownSlots_.end(), slots_[i]) -
                                          ownSlots_.begin());
            }
            if (own == ownSlots_.size()) ownSlots_.push_back(slots_[i]);
            places[i] = static_cast<uint8_t>(own);
        }
        const size_t held = ownSlots_.size();
        const size_t kept = keptSlots_.size();
        shapeWords_.assign(Shape::bytes(n, kept) / sizeof(uint64_t), 0);
        auto* shape = reinterpret_cast<Shape*>(shapeWords_.data());
        shape->count = static_cast<uint32_t>(n);
        shape->held = static_cast<uint16_t>(held);
        shape->kept = static_cast<uint16_t>(kept);
        std::copy(keptSlots_.begin(), keptSlots_.end(), const_cast<uint64_t*>(shape->fixed()));
        std::memcpy(const_cast<uint32_t*>(shape->keys()), keys_.data(), n * sizeof(uint32_t));
        auto* shapePlaces = const_cast<uint8_t*>(shape->places());
        for (size_t i = 0; i < n; ++i) {
            shapePlaces[i] =
                (places[i] & kKept) ? static_cast<uint8_t>(held + (places[i] & ~kKept)) : places[i];
        }
        const Shape* shared = SharedShapes::instance().share(shapeWords_);
        if (shared) slots_.swap(ownSlots_);
        return shared;
    }

    void appendSlots() {
        data_.append(reinterpret_cast<const char*>(slots_.data()),
                     slots_.size() * sizeof(uint64_t));
    }

    // A row often repeats a string (the same stamp on several columns of `_hlc`, equal
    // creation and update times): each distinct text is stored once per block.
    uint64_t inBlock(std::string_view text) {
        const uint64_t hash = sampleHash(text);
        // Repeats sit close together (the stamps and times of one row); looking further back
        // would make a page of a thousand rows quadratic to build.
        const size_t from = written_.size() > kRepeatWindow ? written_.size() - kRepeatWindow : 0;
        for (size_t i = from; i < written_.size(); ++i) {
            const auto& [h, offset] = written_[i];
            if (h == hash && std::string_view(data_).substr(offset, text.size()) == text) {
                return offset;
            }
        }
        const uint64_t offset = data_.size();
        data_.append(text);
        written_.emplace_back(hash, offset);
        return offset;
    }

    static constexpr size_t kRepeatWindow = 32;
    static constexpr std::ptrdiff_t kInsertionSortLimit = 64;

    std::string data_;
    std::vector<std::pair<uint64_t, uint64_t>> written_;
    std::vector<std::pair<uint32_t, Value>> members_;
    std::vector<Value> elements_;
    std::vector<uint32_t> keys_;
    std::vector<uint64_t> slots_;
    std::vector<uint64_t> shapeWords_;
    std::vector<uint64_t> ownSlots_;
    std::vector<uint64_t> keptSlots_;
};

BlockWriter& threadWriter() {
    thread_local BlockWriter writer;
    return writer;
}

BlockWriter& scratchWriter() {
    BlockWriter& writer = threadWriter();
    writer.reset();
    return writer;
}

// An object's keys in order, and where each member's slot lies.
class ObjectMembers {
public:
    ObjectMembers(const Block* block, const Value& v) {
        const char* at = block->data() + v.offset;
        if (v.flags & BlockWriter::kSharedKeys) {
            std::memcpy(&shape_, at, sizeof shape_);
            keys_ = shape_->keys();
            own_ = reinterpret_cast<const uint64_t*>(at + sizeof shape_);
        } else {
            keys_ = reinterpret_cast<const uint32_t*>(at);
            own_ = reinterpret_cast<const uint64_t*>(at + BlockWriter::keysBytes(v.size));
        }
    }
    const uint32_t* keys() const { return keys_; }
    const uint64_t* slot(uint32_t index) const {
        return shape_ ? shape_->slot(index, own_) : own_ + index;
    }

private:
    const Shape* shape_ = nullptr;
    const uint32_t* keys_ = nullptr;
    const uint64_t* own_ = nullptr;  // the slots kept in the block
};
JsonView rootOf(const Block* block) {
    return JsonView::ofSlot(block, &block->root);
}
const uint64_t* arraySlots(const Block* block, const Value& v) {
    return reinterpret_cast<const uint64_t*>(block->data() + v.offset);
}

// --- parsing -----------------------------------------------------------------------------

[[noreturn]] void parseFailure(simdjson::error_code error) {
    throw JsonParseError(std::string("invalid JSON: ") + simdjson::error_message(error));
}

void checkDepth(int depth) {
    if (depth >= kMaxJsonDepth) {
        throw JsonParseError("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                             " levels");
    }
}

template <typename T>
T check(simdjson::simdjson_result<T> result) {
    T value;
    if (auto error = std::move(result).get(value)) parseFailure(error);
    return value;
}

// raw_json_token() answers a plain view for values and a result for documents.
std::string_view textOf(std::string_view text) {
    return text;
}
std::string_view textOf(simdjson::simdjson_result<std::string_view> result) {
    return check(std::move(result));
}

// Objects of one kind (rows of a table, their stamp maps) list their keys in the same order:
// the key last seen at the same place under the same parent is checked first, which spares
// hashing the name.
std::optional<uint32_t> keyAtPlace(std::string_view name, Key parent, uint32_t place) {
    struct Seen {
        std::string_view name;  // the interned copy
        uint32_t id = 0;
    };
    thread_local std::array<Seen, 256> seen{};
    Seen& at = seen[(parent.id() * 64 + place) % seen.size()];
    if (at.name.data() && at.name == name) return at.id;
    const std::optional<uint32_t> interned = internCached(name, true);
    if (interned) at = Seen{Key(*interned).name(), *interned};
    return interned;
}

class Parser {
public:
    explicit Parser(BlockWriter& writer) : writer_(writer) {}

    template <typename Source>
    Value parse(Source& source, Key parent, int depth) {
        switch (check(source.type())) {
            case simdjson::ondemand::json_type::object: {
                checkDepth(depth);
                simdjson::ondemand::object object = check(source.get_object());
                size_t mark = writer_.memberMark();
                uint32_t place = 0;
                for (auto field : object) {
                    std::string_view name = check(field.unescaped_key());
                    const std::optional<uint32_t> interned = keyAtPlace(name, parent, place++);
                    const uint32_t id = interned ? *interned : writer_.localKey(name);
                    simdjson::ondemand::value child = check(field.value());
                    writer_.pushMember(
                        id,
                        parse(child, memberSharing(parent, interned ? Key(id) : Key()), depth + 1));
                }
                return writer_.object(mark);
            }
            case simdjson::ondemand::json_type::array: {
                checkDepth(depth);
                simdjson::ondemand::array array = check(source.get_array());
                size_t mark = writer_.elementMark();
                for (auto element : array) {
                    simdjson::ondemand::value child = check(std::move(element));
                    writer_.pushElement(parse(child, parent, depth + 1));
                }
                return writer_.array(mark);
            }
            case simdjson::ondemand::json_type::string:
                return writer_.string(check(source.get_string()), parent);
            case simdjson::ondemand::json_type::number:
                return number(source);
            case simdjson::ondemand::json_type::boolean: {
                Value v;
                v.type = JsonType::Bool;
                v.boolean = check(source.get_bool());
                return v;
            }
            case simdjson::ondemand::json_type::null:
                if (!check(source.is_null())) parseFailure(simdjson::INCORRECT_TYPE);
                return Value{};
        }
        parseFailure(simdjson::INCORRECT_TYPE);
    }

private:
    template <typename Source>
    Value number(Source& source) {
        // Read from the token itself: integers that fit stay integers; anything else valid
        // (fractions, exponents, digits beyond 64 bits) becomes the nearest double.
        std::string_view token = textOf(source.raw_json_token());
        while (!token.empty() && (token.back() == ' ' || token.back() == '\n' ||
                                  token.back() == '\r' || token.back() == '\t')) {
            token.remove_suffix(1);
        }
        const char* first = token.data();
        const char* last = token.data() + token.size();
        Value v;
        if (token.find_first_of(".eE") == std::string_view::npos) {
            auto [end, error] = std::from_chars(first, last, v.integer);
            if (error == std::errc() && end == last) {
                v.type = JsonType::Int;
                consume(source);
                return v;
            }
        }
        auto [end, error] = std::from_chars(first, last, v.number);
        if (error != std::errc() || end != last || !std::isfinite(v.number)) {
            parseFailure(simdjson::NUMBER_ERROR);
        }
        v.type = JsonType::Double;
        consume(source);
        return v;
    }

    // Moves past a number whose value was read from its token; simdjson still checks its
    // grammar here (no leading zeros, no lone minus).
    template <typename Source>
    static void consume(Source& source) {
        double ignored;
        if (auto error = source.get_double().get(ignored);
            error && error != simdjson::NUMBER_OUT_OF_RANGE) {
            parseFailure(error);
        }
    }

    BlockWriter& writer_;
};

// --- serialising -------------------------------------------------------------------------

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs that need no escape are appended whole: most strings are one such run.
    size_t run = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, at - run);
        run = at + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void appendJson(std::string& out, JsonView v) {
    switch (v.type()) {
        case JsonType::Null:
            out += "null";
            return;
        case JsonType::Bool:
            out += v.asBool() ? "true" : "false";
            return;
        case JsonType::Int: {
            char buffer[24];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, v.asInt()).ptr;
            out.append(buffer, end);
            return;
        }
        case JsonType::Double: {
            char buffer[32];
            const double d = v.asDouble();
            // A whole number beyond 64 bits written as plain digits would read back as an
            // integer too large to hold: keep its exponent.
            const bool huge = std::fabs(d) >= 9.2e18;
            char* end = huge ? std::to_chars(buffer, buffer + sizeof buffer, d,
                                             std::chars_format::scientific)
                                   .ptr
                             : std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
            out.append(buffer, end);
            return;
        }
        case JsonType::String:
            appendEscaped(out, v.asString());
            return;
        case JsonType::Array:
            out.push_back('[');
            for (uint32_t i = 0; i < v.size(); ++i) {
                if (i) out.push_back(',');
                appendJson(out, v.at(i));
            }
            out.push_back(']');
            return;
        case JsonType::Object:
            out.push_back('{');
            for (uint32_t i = 0; i < v.size(); ++i) {
                if (i) out.push_back(',');
                appendEscaped(out, v.nameAt(i));
                out.push_back(':');
                appendJson(out, v.valueAt(i));
            }
            out.push_back('}');
            return;
    }
}

}  // namespace

// --- Key ---------------------------------------------------------------------------------

Key Key::intern(std::string_view name) {
    return Key(*internCached(name, false));
}

std::optional<Key> Key::find(std::string_view name) {
    if (auto id = KeyTable::instance().find(name)) return Key(*id);
    return std::nullopt;
}

std::string_view Key::name() const {
    if (isLocal()) return {};
    return KeyTable::instance().entry(id_).name;
}

bool Key::sharesValues() const {
    return id_ < static_cast<uint32_t>(detail::KnownKey::count) &&
           KeyTable::instance().entry(id_).shares;
}

// --- blocks ------------------------------------------------------------------------------

void detail::retain(const Block* block) {
    if (block) block->refs.fetch_add(1, std::memory_order_relaxed);
}

void detail::release(const Block* block) {
    if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~Block();
        ::operator delete(const_cast<Block*>(block));
    }
}

// --- JsonView ----------------------------------------------------------------------------

namespace {

uint32_t placedSize(uint64_t held) {
    return static_cast<uint32_t>((held >> 4) & 0xfffffff);
}
uint32_t inlineSize(uint64_t held) {
    return static_cast<uint32_t>((held >> 4) & 0xf);
}
uint32_t sharedSize(uint64_t held) {
    return static_cast<uint32_t>((held >> 4) & 0xff);
}
const char* sharedText(uint64_t held) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(held >> 12));
}
Value objectOfSlot(uint64_t held) {
    Value v;
    v.type = JsonType::Object;
    v.size = placedSize(held);
    v.offset = detail::slotOffset(held);
    if (detail::slotTag(held) == detail::SlotTag::sharedKeysObject)
        v.flags = BlockWriter::kSharedKeys;
    return v;
}

}  // namespace

Value JsonView::raw() const {
    if (at_ == 0) return Value{};
    if ((at_ & kSlotBit) == 0) return *reinterpret_cast<const Value*>(at_);
    using detail::SlotTag;
    const uint64_t* at = slot();
    const uint64_t held = *at;
    Value v;
    switch (detail::slotTag(held)) {
        case SlotTag::null:
            break;
        case SlotTag::false_:
        case SlotTag::true_:
            v.type = JsonType::Bool;
            v.boolean = detail::slotTag(held) == SlotTag::true_;
            break;
        case SlotTag::integer:
            v.type = JsonType::Int;
            v.integer = static_cast<int64_t>(held) >> 4;
            break;
        case SlotTag::inlineString:
            v.type = JsonType::String;
            v.storage = Storage::Inline;
            v.size = inlineSize(held);
            std::memcpy(v.inlined, reinterpret_cast<const char*>(at) + 1, v.size);
            break;
        case SlotTag::sharedString:
            v.type = JsonType::String;
            v.storage = Storage::Shared;
            v.size = sharedSize(held);
            v.shared = sharedText(held);
            break;
        case SlotTag::blockString:
            v.type = JsonType::String;
            v.size = placedSize(held);
            v.offset = detail::slotOffset(held);
            break;
        case SlotTag::array:
            v.type = JsonType::Array;
            v.size = placedSize(held);
            v.offset = detail::slotOffset(held);
            break;
        case SlotTag::object:
        case SlotTag::sharedKeysObject:
            v = objectOfSlot(held);
            break;
        case SlotTag::spilled:
            std::memcpy(&v, block_->data() + detail::slotOffset(held), sizeof v);
            break;
    }
    return v;
}

double JsonView::asDouble(double fallback) const {
    if (isInt()) return static_cast<double>(raw().integer);
    if (isDouble()) return raw().number;
    return fallback;
}

std::string_view JsonView::asString(std::string_view fallback) const {
    // Text is read where it lies, in the slot, the pool or the block, never from a copy.
    if ((at_ & kSlotBit) != 0) {
        const uint64_t held = *slot();
        switch (detail::slotTag(held)) {
            case detail::SlotTag::inlineString:
                return {reinterpret_cast<const char*>(slot()) + 1, inlineSize(held)};
            case detail::SlotTag::sharedString:
                return {sharedText(held), sharedSize(held)};
            case detail::SlotTag::blockString:
                return {block_->data() + detail::slotOffset(held), placedSize(held)};
            case detail::SlotTag::spilled:
                break;
            default:
                return fallback;
        }
    }
    if (!isString()) return fallback;
    const Value v = raw();
    switch (v.storage) {
        case Storage::Inline: {
            // A whole Value: the view's own, or one kept beside the slots.
            const auto* whole =
                (at_ & kSlotBit) == 0
                    ? reinterpret_cast<const Value*>(at_)
                    : reinterpret_cast<const Value*>(block_->data() + detail::slotOffset(*slot()));
            return {whole->inlined, v.size};
        }
        case Storage::Shared:
            return {v.shared, v.size};
        case Storage::InBlock:
            return {block_->data() + v.offset, v.size};
    }
    return fallback;
}

JsonView JsonView::find(Key key) const {
    if (key.isLocal()) return {};
    // Rows are read through their root slot: decoded here, not through a whole Value.
    const detail::SlotTag tag =
        (at_ & kSlotBit) != 0 ? detail::slotTag(*slot()) : detail::SlotTag::spilled;
    const bool objectSlot =
        tag == detail::SlotTag::object || tag == detail::SlotTag::sharedKeysObject;
    const Value object = objectSlot ? objectOfSlot(*slot()) : raw();
    if (object.type != JsonType::Object || object.size == 0) return {};
    const ObjectMembers members(block_, object);
    const uint32_t* keys = members.keys();
    const uint32_t* end = keys + object.size;
    const uint32_t* it = std::lower_bound(keys, end, key.id());
    if (it == end || *it != key.id()) return {};
    return ofSlot(block_, members.slot(static_cast<uint32_t>(it - keys)));
}

JsonView JsonView::find(std::string_view name) const {
    if (auto key = Key::find(name)) return find(*key);
    // Local keys come last.
    for (uint32_t i = size(); i > 0 && keyAt(i - 1).isLocal(); --i) {
        if (nameAt(i - 1) == name) return valueAt(i - 1);
    }
    return {};
}

JsonView JsonView::at(uint32_t index) const {
    if (!isArray()) return {};
    const Value array = raw();
    if (index >= array.size) return {};
    return ofSlot(block_, arraySlots(block_, array) + index);
}

Key JsonView::keyAt(uint32_t index) const {
    return Key(ObjectMembers(block_, raw()).keys()[index]);
}

std::string_view JsonView::nameAt(uint32_t index) const {
    const Key key = keyAt(index);
    return key.isLocal() ? BlockWriter::localKeyName(block_->data(), key.id()) : key.name();
}

JsonView JsonView::valueAt(uint32_t index) const {
    return ofSlot(block_, ObjectMembers(block_, raw()).slot(index));
}

bool operator==(JsonView a, JsonView b) {
    if (a.isAbsent() || b.isAbsent()) return a.isAbsent() && b.isAbsent();
    if (a.isNumber() && b.isNumber()) {
        if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
        return a.asDouble() == b.asDouble();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case JsonType::Null:
            return true;
        case JsonType::Bool:
            return a.asBool() == b.asBool();
        case JsonType::String:
            return a.asString() == b.asString();
        case JsonType::Array:
            if (a.size() != b.size()) return false;
            for (uint32_t i = 0; i < a.size(); ++i) {
                if (!(a.at(i) == b.at(i))) return false;
            }
            return true;
        case JsonType::Object:
            if (a.size() != b.size()) return false;
            for (uint32_t i = 0; i < a.size(); ++i) {
                const Key ka = a.keyAt(i);
                const Key kb = b.keyAt(i);
                const bool sameKey =
                    ka.isLocal() || kb.isLocal() ? a.nameAt(i) == b.nameAt(i) : ka == kb;
                if (!sameKey || !(a.valueAt(i) == b.valueAt(i))) return false;
            }
            return true;
        default:
            return false;
    }
}

std::optional<std::string_view> stringMember(JsonView object, Key key) {
    JsonView v = object.find(key);
    if (!v.isString()) return std::nullopt;
    return v.asString();
}

// --- Json --------------------------------------------------------------------------------

Json::Json(bool b) {
    value_.type = JsonType::Bool;
    value_.boolean = b;
}

Json::Json(int64_t v) {
    value_.type = JsonType::Int;
    value_.integer = v;
}

Json::Json(double v) {
    if (!std::isfinite(v)) return;
    value_.type = JsonType::Double;
    value_.number = v;
}

Json::Json(JsonView view) {
    if (view.isAbsent()) return;
    block_ = view.block();
    value_ = view.raw();
    detail::retain(block_);
}

Json::Json(const Block* block, const Value& value) : block_(block), value_(value) {}

Json Json::string(std::string_view text) {
    BlockWriter& writer = scratchWriter();
    Value v = writer.string(text, Key());
    if (v.storage == Storage::Inline) return Json(nullptr, v);
    const Block* block = writer.finish(v);
    return Json(block, rootOf(block).raw());
}

Json::Json(const Json& other) : block_(other.block_), value_(other.value_) {
    detail::retain(block_);
}

Json::Json(Json&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), value_(other.value_) {
    other.value_ = Value{};
}

Json& Json::operator=(const Json& other) {
    if (this != &other) {
        detail::retain(other.block_);
        detail::release(block_);
        block_ = other.block_;
        value_ = other.value_;
    }
    return *this;
}

Json& Json::operator=(Json&& other) noexcept {
    if (this != &other) {
        detail::release(block_);
        block_ = std::exchange(other.block_, nullptr);
        value_ = other.value_;
        other.value_ = Value{};
    }
    return *this;
}

Json::~Json() {
    detail::release(block_);
}

bool Json::sameAs(const Json& other) const {
    return block_ == other.block_ && std::memcmp(&value_, &other.value_, sizeof(Value)) == 0;
}

// Builds documents on behalf of the builders and parsers; a friend of Json.
class JsonBuilderAccess {
public:
    static Json adopt(const Block* block) { return Json(block, rootOf(block).raw()); }
};

namespace {

// The thread's copy of the text last handed to its parser, with the padding simdjson reads past
// the end into.
std::string& paddedCopy() {
    thread_local std::string padded;
    return padded;
}

simdjson::ondemand::parser& threadParser() {
    thread_local simdjson::ondemand::parser parser;
    return parser;
}

// The thread's parser over a copy of `text`; the document lasts until the thread's next call.
simdjson::simdjson_result<simdjson::ondemand::document> iterateJson(std::string_view text) {
    simdjson::ondemand::parser& parser = threadParser();
    std::string& padded = paddedCopy();
    padded.assign(text);
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    return parser.iterate(simdjson::padded_string_view(padded.data(), text.size(), padded.size()));
}

// Finds the objects at the end of `path` below `value`, from step `step` on: their places in
// the parsed copy, as offsets from its start and lengths.
void findObjects(simdjson::ondemand::value value, std::span<const Key> path, size_t step, int depth,
                 std::vector<std::pair<size_t, size_t>>& found) {
    checkDepth(depth);
    const simdjson::ondemand::json_type type = check(value.type());
    if (type == simdjson::ondemand::json_type::array) {
        for (auto item : check(value.get_array())) {
            findObjects(check(std::move(item)), path, step, depth + 1, found);
        }
        return;
    }
    if (type != simdjson::ondemand::json_type::object) return;
    simdjson::ondemand::object object = check(value.get_object());
    if (step == path.size()) {
        const std::string_view raw = check(object.raw_json());
        found.emplace_back(static_cast<size_t>(raw.data() - paddedCopy().data()), raw.size());
        return;
    }
    bool met = false;
    for (auto field : object) {
        simdjson::ondemand::field member = check(std::move(field));
        if (check(member.unescaped_key()) != path[step].name()) continue;
        if (std::exchange(met, true)) {
            throw JsonParseError("invalid JSON: the member " + std::string(path[step].name()) +
                                 " is named twice");
        }
        findObjects(member.value(), path, step + 1, depth + 1, found);
    }
}

}  // namespace

void releaseParseBuffers() {
    threadParser() = simdjson::ondemand::parser();
    std::string().swap(paddedCopy());
    threadWriter() = BlockWriter();
}

Json parseJson(std::string_view text) {
    simdjson::ondemand::document doc;
    if (auto error = iterateJson(text).get(doc)) parseFailure(error);
    BlockWriter& writer = scratchWriter();
    Parser reader(writer);
    Value root = reader.parse(doc, Key(), 0);
    // Anything left after the root value is an error; a location exists only before the end.
    if (!doc.current_location().error()) parseFailure(simdjson::TRAILING_CONTENT);
    return JsonBuilderAccess::adopt(writer.finish(root));
}

TakenObjects takeObjects(std::string_view text, std::span<const Key> path) {
    simdjson::ondemand::document doc;
    if (auto error = iterateJson(text).get(doc)) parseFailure(error);
    std::vector<std::pair<size_t, size_t>> found;
    // A lone scalar holds no objects (and simdjson hands it out as no value).
    const simdjson::ondemand::json_type type = check(doc.type());
    if (type == simdjson::ondemand::json_type::array ||
        type == simdjson::ondemand::json_type::object) {
        findObjects(check(doc.get_value()), path, 0, 0, found);
    }

    TakenObjects result;
    size_t restSize = text.size();
    for (const auto& place : found) restSize -= place.second - 2;
    result.rest.reserve(restSize);
    result.taken.reserve(found.size());
    size_t from = 0;
    for (const auto& [offset, length] : found) {
        result.rest.append(text.substr(from, offset - from)).append("{}");
        result.taken.push_back(text.substr(offset, length));
        from = offset + length;
    }
    result.rest.append(text.substr(from));
    return result;
}

std::optional<Json> tryParseJson(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

std::string toJsonText(JsonView value) {
    std::string out;
    appendJson(out, value);
    return out;
}

// --- builders ----------------------------------------------------------------------------

JsonObjectBuilder::JsonObjectBuilder(JsonView object) {
    members_.reserve(object.size() + 4);
    for (uint32_t i = 0; i < object.size(); ++i) {
        const Key key = object.keyAt(i);
        members_.push_back({key, key.isLocal() ? std::string(object.nameAt(i)) : std::string(),
                            Json(object.valueAt(i))});
    }
}

JsonObjectBuilder& JsonObjectBuilder::set(Key key, Json value) {
    if (key.isLocal()) throw std::invalid_argument("a local key is read by position or name");
    for (auto& member : members_) {
        if (member.key == key) {
            member.value = std::move(value);
            return *this;
        }
    }
    members_.push_back({key, {}, std::move(value)});
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::setNamed(std::string_view name, Json value) {
    if (auto id = internCached(name, true)) return set(Key(*id), std::move(value));
    for (auto& member : members_) {
        if (member.key.isLocal() && member.localName == name) {
            member.value = std::move(value);
            return *this;
        }
    }
    members_.push_back({Key(Key::kLocalBit), std::string(name), std::move(value)});
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::setMember(JsonView object, uint32_t index) {
    const Key key = object.keyAt(index);
    Json value(object.valueAt(index));
    return key.isLocal() ? setNamed(object.nameAt(index), std::move(value))
                         : set(key, std::move(value));
}

JsonObjectBuilder& JsonObjectBuilder::remove(Key key) {
    if (key.isLocal()) return *this;
    std::erase_if(members_, [key](const Member& member) { return member.key == key; });
    return *this;
}

bool JsonObjectBuilder::has(Key key) const {
    return !get(key).isAbsent();
}

JsonView JsonObjectBuilder::get(Key key) const {
    if (key.isLocal()) return {};
    for (const auto& member : members_) {
        if (member.key == key) return member.value.view();
    }
    return {};
}

Json JsonObjectBuilder::build() const {
    BlockWriter& writer = scratchWriter();
    size_t mark = writer.memberMark();
    for (const Member& member : members_) {
        const Value value = writer.copy(member.value.view(), member.key);
        writer.pushMember(
            member.key.isLocal() ? writer.localKey(member.localName) : member.key.id(), value);
    }
    Value root = writer.object(mark);
    return JsonBuilderAccess::adopt(writer.finish(root));
}

JsonArrayBuilder& JsonArrayBuilder::append(Json value) {
    elements_.push_back(std::move(value));
    return *this;
}

Json JsonArrayBuilder::build() const {
    BlockWriter& writer = scratchWriter();
    size_t mark = writer.elementMark();
    for (const auto& element : elements_) writer.pushElement(writer.copy(element.view(), Key()));
    Value root = writer.array(mark);
    return JsonBuilderAccess::adopt(writer.finish(root));
}

// --- Row ---------------------------------------------------------------------------------

Row::Row(const Json& object) {
    if (!object.isObject()) throw std::invalid_argument("a row must be a JSON object");
    const Block* block = object.block();
    const Value held = object.view().raw();
    const Value whole = block ? rootOf(block).raw() : Value{};
    if (block && std::memcmp(&whole, &held, sizeof(Value)) == 0) {
        detail::retain(block);
        block_ = block;
        return;
    }
    BlockWriter& writer = scratchWriter();
    Value root = writer.copy(object.view(), Key());
    block_ = writer.finish(root);
}

}  // namespace orvanta::contracts
