/*
 * Keeps abandoned peer backlogs as whole deques and frees their datagrams, oldest first, in
 * bounded steps. Whatever is left is deleted when the object is destroyed.
 */
#include "givenUpBacklogs.h"

#include <algorithm>
#include <utility>

namespace zun {

givenUpBacklogs::~givenUpBacklogs()
{
    for (std::deque<packet*>& list : lists)
        for (packet* datagram : list)
            delete datagram;
}

void givenUpBacklogs::add(std::deque<packet*>&& reliable, std::deque<packet*>&& queued, std::size_t bytes)
{
    // Moved whole: taking them over costs nothing, whatever they hold.
    for (std::deque<packet*>* list : {&reliable, &queued}) {
        // Empty lists are not kept. The clear that follows leaves the caller's deque empty, since
        // a moved-from deque is only valid, not known to be empty.
        if (!list->empty())
            lists.push_back(std::move(*list));
        list->clear();
    }
    waiting += bytes;
}

std::size_t givenUpBacklogs::freeSome(std::size_t bytes)
{
    std::size_t freed = 0;
    while (freed < bytes && !lists.empty()) {
        std::deque<packet*>& list = lists.front();
        while (freed < bytes && !list.empty()) {
            packet* datagram = list.front();
            list.pop_front();
            // Null entries are popped without counting toward the bytes freed.
            if (datagram) {
                freed += heapFootprint(datagram);
                delete datagram;
            }
        }
        if (list.empty())
            lists.pop_front();
    }
    // The footprints freed may sum past the figures given to add; the floor at 0 keeps waiting
    // from wrapping.
    waiting -= std::min(freed, waiting);
    return freed;
}

} // namespace zun
