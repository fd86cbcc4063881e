#pragma once
// What a reliable game message is about, so that the messages about one
// object reach each peer in the order they were sent: the peer hands each
// message on as it arrives, and a resent one may arrive after a later one.
// The transport knows no game; senders name objects by kind and id.
//
// Kept small: a message names its objects as runs of consecutive ids (a
// batch of bricks made together is one run), held in place for one run.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zun {

inline uint64_t topicObject(uint32_t kind, uint32_t id)
{
    return (uint64_t(kind) << 32) | id;
}

// Objects first, first + 1, ..., first + count - 1.
struct objectRun {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t end() const { return first + count; }
    bool operator==(const objectRun&) const = default;
};

// A list of runs; one is kept in place, more on the heap.
class objectRuns {
public:
    bool empty() const { return size() == 0; }
    std::size_t size() const { return many.empty() ? (one.count ? 1 : 0) : many.size(); }
    std::span<const objectRun> runs() const
    {
        return many.empty() ? std::span<const objectRun>(&one, one.count ? 1 : 0) : std::span<const objectRun>(many);
    }
    // Appends an object, lengthening the last run when it follows it.
    void add(uint64_t object) { addRun(object, 1); }
    void addRun(uint64_t first, uint64_t count)
    {
        if (count == 0)
            return;
        objectRun& last = many.empty() ? one : many.back();
        if (last.count && last.end() == first) {
            last.count += count;
            return;
        }
        if (!one.count) {
            one = {first, count};
            return;
        }
        if (many.empty())
            many.push_back(one);
        many.push_back({first, count});
    }
    // Sorted by first object, overlapping and touching runs joined: the
    // form the ordering compares lists in.
    void normalize()
    {
        if (many.empty())
            return;
        std::sort(many.begin(), many.end(), [](const objectRun& a, const objectRun& b) { return a.first < b.first; });
        std::size_t kept = 0;
        for (std::size_t i = 1; i < many.size(); ++i) {
            if (many[i].first <= many[kept].end())
                many[kept].count = std::max(many[kept].end(), many[i].end()) - many[kept].first;
            else
                many[++kept] = many[i];
        }
        many.resize(kept + 1);
        if (many.size() == 1) {
            one = many.front();
            many = {};
        }
    }
    // Heap bytes held beyond the object itself.
    std::size_t heapBytes() const { return many.capacity() * sizeof(objectRun); }
    bool isSingle(uint64_t object) const { return many.empty() && one.count == 1 && one.first == object; }
    bool operator==(const objectRuns& other) const
    {
        auto a = runs(), b = other.runs();
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    objectRun one;
    std::vector<objectRun> many; // all runs once there are two or more
};

struct messageTopic {
    // The objects the message is about: one, or a batch (bricks added or
    // removed together).
    objectRuns objects;
    // An object it refers to, which must be at the peer as sent before it
    // (the brick a light is on).
    std::optional<uint64_t> reference;
    // Nonzero for a message that restates this aspect of its one object
    // whole: a newer one of the same aspect takes the place of any that has
    // not left.
    uint8_t aspect = 0;
    // Which part of the aspect it restates, where it has several (a body's
    // node), 0 for all of them: a newer one replaces the unsent ones of its
    // part, or all parts when it restates all.
    uint32_t aspectPart = 0;
    // It makes its objects at the peer, which held nothing under their ids.
    bool creates = false;
    // It removes its objects at the peer.
    bool removes = false;
    // A removal of whatever the peer holds in its runs, without naming each
    // (every brick at once): an object whose making never left needs no
    // word of it.
    bool sweeps = false;
    // It is the next part of the message sent just before it about the same
    // objects (a car described in several): it goes beside the earlier parts
    // rather than after their acknowledgement.
    bool continues = false;

    bool empty() const { return objects.empty() && !reference; }
    // About that object alone.
    bool solelyAbout(uint64_t object) const { return objects.isSingle(object); }
};

} // namespace zun
