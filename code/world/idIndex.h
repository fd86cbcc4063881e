#pragma once
// Per kind of object: id to object in O(1), and the wire values in use, so
// that a new id never shows clients the wire id of a live object.
//
// Live objects hold distinct wire values (`take` sees to it), so the table is
// indexed by wire value, each slot holding the full id beside the object.
// Slots come in pages, and pages under directories, each made when an object
// first lands in it and freed when its last leaves: the table grows a page
// at a time, never rehashed or copied whole, whatever the world's size, and
// a kind with 32-bit wire ids costs the pages its live objects use rather
// than 2^32 slots.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

template <typename object>
class idIndex {
public:
    explicit idIndex(unsigned wireBits)
        : wireMask(wireBits >= 32 ? 0xFFFFFFFFu : (1u << wireBits) - 1),
          pageSpan(static_cast<uint32_t>(std::min<uint64_t>(slotsPerPage, uint64_t(wireMask) + 1))),
          directories((uint64_t(wireMask) >> (pageBits + directoryBits)) + 1)
    {
    }

    // Takes the counter's value, skipping values whose wire id is held by a
    // live object (and the never-issued value 0xFFFFFFFF); the counter rises
    // past the value taken.
    uint32_t take(uint32_t& counter)
    {
        // Bounded: a full wire space cannot happen while fewer objects than
        // wire values are alive; give up after one lap rather than spin.
        uint64_t lap = uint64_t(wireMask) + 1;
        for (uint64_t tries = 0; tries < lap;) {
            uint32_t id = counter;
            const page* p = pageOf(id);
            if (p && p->live == pageSpan) {
                // Every value of the page is held: past it at once, as one
                // by one would go. Pages never straddle the counter's wrap.
                uint32_t past = pageSpan - (id & (pageSpan - 1));
                past = static_cast<uint32_t>(std::min<uint64_t>(past, lap - tries));
                counter += past;
                tries += past;
                continue;
            }
            ++counter;
            if (id == 0xFFFFFFFFu) {
                // Never issued, so its wire value is not looked at: the lap
                // goes on to where that wire value comes round again.
                if (wireMask != 0xFFFFFFFFu)
                    lap = std::max(lap, tries + uint64_t(wireMask) + 2);
                ++tries;
                continue;
            }
            ++tries;
            if (!(p && p->slots[slotOf(id)].item))
                return id;
        }
        return counter++;
    }

    void add(uint32_t id, object* item)
    {
        page& p = pageFor(id);
        slot& s = p.slots[slotOf(id)];
        if (s.item && s.id != id) {
            // Only once every wire value is held: `take` had to give one of
            // a live object's.
            sharing[id] = item;
            return;
        }
        if (!s.item) {
            ++p.live;
            ++heldWires;
        }
        s = {item, id};
    }

    void remove(uint32_t id)
    {
        page* p = pageOf(id);
        slot* s = p ? &p->slots[slotOf(id)] : nullptr;
        if (!s || !s->item || s->id != id) {
            sharing.erase(id);
            return;
        }
        for (auto it = sharing.begin(); it != sharing.end(); ++it) {
            if ((it->first & wireMask) == (id & wireMask)) {
                *s = {it->second, it->first};
                sharing.erase(it);
                return;
            }
        }
        *s = {};
        --heldWires;
        if (--p->live == 0)
            freePage(id);
    }

    // Ids from scripts and messages arrive wider than 32 bits; anything out
    // of range names nothing, and so does an id whose wire value a live
    // object of another id holds. Objects hold ids from 2^31 on as negative
    // ints, and hand them to scripts so: those name what they held.
    object* find(int64_t id) const
    {
        if (id < INT32_MIN || id > 0xFFFFFFFFll)
            return nullptr;
        const uint32_t wanted = static_cast<uint32_t>(id);
        if (const page* p = pageOf(wanted)) {
            const slot& s = p->slots[slotOf(wanted)];
            if (s.item && s.id == wanted)
                return s.item;
        }
        if (sharing.empty())
            return nullptr;
        auto it = sharing.find(wanted);
        return it == sharing.end() ? nullptr : it->second;
    }

    bool wireInUse(uint32_t id) const
    {
        const page* p = pageOf(id);
        return p && p->slots[slotOf(id)].item;
    }
    // Every wire value is held by a live object: `take` can only reuse one.
    bool full() const { return heldWires > wireMask; }
    std::size_t size() const { return static_cast<std::size_t>(heldWires) + sharing.size(); }
    void clear()
    {
        for (std::unique_ptr<directory>& d : directories)
            d.reset();
        heldWires = 0;
        sharing.clear();
    }

private:
    static constexpr unsigned pageBits = 10;
    static constexpr unsigned directoryBits = 11;
    static constexpr uint32_t slotsPerPage = 1u << pageBits;

    struct slot {
        object* item = nullptr;
        uint32_t id = 0;
    };
    struct page {
        std::array<slot, slotsPerPage> slots{};
        uint32_t live = 0;
    };
    struct directory {
        std::array<std::unique_ptr<page>, std::size_t(1) << directoryBits> pages;
        uint32_t made = 0;
    };

    uint32_t slotOf(uint32_t id) const { return id & wireMask & (slotsPerPage - 1); }
    std::unique_ptr<page>* pageSlot(uint32_t id) const
    {
        uint32_t wire = id & wireMask;
        directory* d = directories[wire >> (pageBits + directoryBits)].get();
        return d ? &d->pages[(wire >> pageBits) & ((1u << directoryBits) - 1)] : nullptr;
    }
    page* pageOf(uint32_t id) const
    {
        std::unique_ptr<page>* p = pageSlot(id);
        return p ? p->get() : nullptr;
    }
    page& pageFor(uint32_t id)
    {
        std::unique_ptr<directory>& d = directories[(id & wireMask) >> (pageBits + directoryBits)];
        if (!d)
            d = std::make_unique<directory>();
        std::unique_ptr<page>* p = pageSlot(id);
        if (!*p) {
            *p = std::make_unique<page>();
            ++d->made;
        }
        return **p;
    }
    void freePage(uint32_t id)
    {
        std::unique_ptr<directory>& d = directories[(id & wireMask) >> (pageBits + directoryBits)];
        pageSlot(id)->reset();
        if (--d->made == 0)
            d.reset();
    }

    uint32_t wireMask;
    // Wire values a page holds: fewer than its slots when the wire space is
    // smaller than a page.
    uint32_t pageSpan;
    std::vector<std::unique_ptr<directory>> directories;
    uint64_t heldWires = 0;
    // Objects whose wire value another live object held when they came, by
    // full id; empty while the wire space has room.
    std::unordered_map<uint32_t, object*> sharing;
};
