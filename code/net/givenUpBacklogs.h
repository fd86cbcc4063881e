#pragma once
// The datagrams of send backlogs given up, freed a bounded amount at a time:
// freeing a burst's backlogs at once took a tick hundreds of milliseconds.

#include "orderedDelivery.h"
#include "packet.h"

#include <cstddef>
#include <deque>

namespace zun {

// What a held datagram takes of the heap.
inline std::size_t heapFootprint(const packet* datagram)
{
    return heapBlockBytes(sizeof(packet)) + heapBlockBytes(datagram->data.capacity()) +
           heapBlockBytes(datagram->topic.objects.heapBytes());
}

class givenUpBacklogs {
public:
    givenUpBacklogs() = default;
    ~givenUpBacklogs();
    givenUpBacklogs(const givenUpBacklogs&) = delete;
    givenUpBacklogs& operator=(const givenUpBacklogs&) = delete;

    // Takes over one peer's backlog: its reliable and its queued datagrams
    // (null entries are skipped) and the bytes they hold together. Nothing
    // else may keep them.
    void add(std::deque<packet*>&& reliable, std::deque<packet*>&& queued, std::size_t bytes);
    // Frees datagrams, oldest backlog first, until at least `bytes` were
    // freed or none is left; the last one freed may pass `bytes`. Returns
    // the bytes freed.
    std::size_t freeSome(std::size_t bytes);
    // Bytes taken over and not yet freed.
    std::size_t waitingBytes() const { return waiting; }
    bool empty() const { return lists.empty(); }

private:
    std::deque<std::deque<packet*>> lists;
    std::size_t waiting = 0;
};

} // namespace zun
