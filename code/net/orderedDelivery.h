#pragma once
// The lines that keep the reliable messages about one object in the order
// they were sent, per peer (see reliableEndpoint and messageTopic.h).
//
// Objects that have the same messages waiting share one line, so a batch of
// bricks made together costs one line, not one per brick: a line covers a
// run of consecutive objects and is cut only where a later message names
// part of it.
//
// Each waiting message counts the lines where something is in front of it,
// so that whether it may go is known without looking at all it names (a
// clear names every brick line): a line that frees its front tells only the
// message now there.

#include "messageTopic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace zun {

class packet;

// What a heap block of `bytes` takes of the heap: glibc's malloc adds a
// word and rounds up to 16 bytes, 32 at least.
inline std::size_t heapBlockBytes(std::size_t bytes)
{
    return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::size_t(15));
}

// A reliable message that names objects, from its queueing until the peer
// acknowledges it or it is taken back.
struct orderedMessage {
    messageTopic topic;
    // The payload while it waits for an earlier message; null once released.
    packet* held = nullptr;
    // Its datagram's id once released.
    uint32_t id = 0;
    // While it waits: the lines where something is in front of it (for a
    // part that continues another, something not yet released). It may go
    // once there is none.
    uint32_t blocked = 0;
    bool released = false;
    // Scratch of the removal that looks at it.
    uint8_t mark = 0;

    // What it takes of the heap, its held payload apart.
    std::size_t heapBytes() const
    {
        return heapBlockBytes(sizeof(orderedMessage)) + heapBlockBytes(topic.objects.heapBytes());
    }
    // Calls each(first, end) for every run of objects it names: those it is
    // about and the one it refers to.
    template <typename visit>
    void forEachNamed(visit each) const
    {
        for (const objectRun& run : topic.objects.runs())
            each(run.first, run.end());
        if (topic.reference && !isAbout(*topic.reference))
            each(*topic.reference, *topic.reference + 1);
    }
    // One of the objects it is about (not the one it refers to).
    bool isAbout(uint64_t object) const
    {
        auto runs = topic.objects.runs();
        auto after = std::upper_bound(runs.begin(), runs.end(), object,
                                      [](uint64_t o, const objectRun& r) { return o < r.first; });
        return after != runs.begin() && std::prev(after)->end() > object;
    }
    // It makes, or removes, the object (not one it refers to).
    bool makes(uint64_t object) const { return topic.creates && isAbout(object); }
    bool removes(uint64_t object) const { return topic.removes && isAbout(object); }
};

// The messages naming a run of objects, in the order they were sent.
struct objectLine {
    uint64_t end; // the run is [its key, end)
    std::vector<orderedMessage*> messages;
};

class objectLines {
public:
    using lineMap = std::map<uint64_t, objectLine>;

    bool empty() const { return lines.empty(); }
    std::size_t lineCount() const { return lines.size(); }
    // What the lines take of the heap.
    std::size_t heapBytes() const { return bytes; }

    // The line holding the object, or null.
    objectLine* lineOf(uint64_t object);
    // Calls each(line) for every line holding objects of [first, end), in
    // order, as they are.
    template <typename visit>
    void forEachIn(uint64_t first, uint64_t end, visit each)
    {
        for (auto it = firstHolding(first); it != lines.end() && it->first < end; ++it)
            each(it->first, it->second);
    }
    // Puts the message at the end of the lines of [first, end), cutting
    // lines at its edges and making lines where there were none; counts
    // those where it waits.
    void append(uint64_t first, uint64_t end, orderedMessage* m);
    // Takes the message out of the lines of [first, end); lines left empty
    // go. Adds to `touched` an object of each line whose front it freed.
    void erase(uint64_t first, uint64_t end, const orderedMessage* m, std::vector<uint64_t>& touched);
    // The message, which was free in the lines of [first, end), was
    // released: a part that continues it may be free now (added to
    // `touched`).
    void released(uint64_t first, uint64_t end, std::vector<uint64_t>& touched);
    void clear();
    // Every message in any line, each once.
    std::vector<orderedMessage*> allMessages() const;

    // The message in the line that waits for nothing there: the first one
    // not released, when it is the line's first or continues those before
    // it. Null when there is none.
    static orderedMessage* freeIn(const objectLine& line)
    {
        const std::vector<orderedMessage*>& messages = line.messages;
        std::size_t i = 0;
        while (i < messages.size() && messages[i]->released)
            ++i;
        if (i == messages.size() || (i > 0 && !messages[i]->topic.continues))
            return nullptr;
        return messages[i];
    }

private:
    lineMap lines;
    std::size_t bytes = 0;

    static std::size_t nodeBytes();
    // The first line holding `first` or any object after it.
    lineMap::iterator firstHolding(uint64_t first)
    {
        auto it = lines.upper_bound(first);
        if (it != lines.begin() && std::prev(it)->second.end > first)
            --it;
        return it;
    }
    static std::size_t storageBytes(const objectLine& line)
    {
        return heapBlockBytes(line.messages.capacity() * sizeof(orderedMessage*));
    }
    // Cuts the line holding `at` (if it starts before it) in two at `at`:
    // what waits there now waits in both.
    void cutAt(uint64_t at);
    lineMap::iterator make(uint64_t first, uint64_t end, std::vector<orderedMessage*> messages);
    void push(objectLine& line, orderedMessage* m);
};

} // namespace zun
