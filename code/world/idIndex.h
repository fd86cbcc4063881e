#pragma once
// Per kind of object: id to object in O(1), and the wire values in use, so
// that a new id never shows clients the wire id of a live object.

#include <cstdint>
#include <unordered_map>

template <typename object>
class idIndex {
public:
    explicit idIndex(unsigned wireBits) : wireMask(wireBits >= 32 ? 0xFFFFFFFFu : (1u << wireBits) - 1) {}

    // Takes the counter's value, skipping values whose wire id is held by a
    // live object (and the never-issued value 0xFFFFFFFF); the counter rises
    // past the value taken.
    uint32_t take(uint32_t& counter)
    {
        // Bounded: a full wire space cannot happen while fewer objects than
        // wire values are alive; give up after one lap rather than spin.
        for (uint64_t tries = 0; tries <= uint64_t(wireMask); ++tries) {
            uint32_t id = counter++;
            if (id != 0xFFFFFFFFu && !wireInUse(id))
                return id;
        }
        return counter++;
    }

    void add(uint32_t id, object* item)
    {
        byId[id] = item;
        ++wireUse[id & wireMask];
    }

    void remove(uint32_t id)
    {
        if (byId.erase(id) == 0)
            return;
        auto it = wireUse.find(id & wireMask);
        if (it != wireUse.end() && --it->second == 0)
            wireUse.erase(it);
    }

    // Ids from scripts and messages arrive wider than 32 bits; anything out
    // of range names nothing.
    object* find(int64_t id) const
    {
        if (id < 0 || id > 0xFFFFFFFFll)
            return nullptr;
        auto it = byId.find(static_cast<uint32_t>(id));
        return it == byId.end() ? nullptr : it->second;
    }

    bool wireInUse(uint32_t id) const { return wireUse.count(id & wireMask) != 0; }
    // Every wire value is held by a live object: `take` can only reuse one.
    bool full() const { return wireUse.size() > wireMask; }
    std::size_t size() const { return byId.size(); }
    void clear()
    {
        byId.clear();
        wireUse.clear();
    }

private:
    uint32_t wireMask;
    std::unordered_map<uint32_t, object*> byId;
    std::unordered_map<uint32_t, uint32_t> wireUse;
};
