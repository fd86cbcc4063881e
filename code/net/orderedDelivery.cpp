// Messages about one object reach the peer in the order they were sent. The
// peer hands each reliable message on as it arrives, so one resent after a
// loss can overtake nothing only if nothing later about the same object has
// left: a message about an object waits until every earlier one about it has
// been acknowledged. Messages about other objects never wait for it. While a
// message has not left, a newer restatement of the same thing takes its place,
// and a removal takes back what never left; so a peer that lags gets the
// latest state rather than every change, and nothing of what came and went.

#include "reliableEndpoint.h"

#include "clock.h"

#include <algorithm>
#include <unordered_set>

namespace zun {

bool reliableEndpoint::idle(uint64_t object) const
{
    // A line goes once it holds nothing, so one that exists is busy.
    return objectLines.find(object) == objectLines.end();
}

bool reliableEndpoint::queueAbout(const packet& payload)
{
    const messageTopic& topic = payload.topic;
    if (topic.objects.size() == 1 && !idle(topic.objects[0])) {
        if (topic.aspect != 0 && restateUnsent(payload))
            return true;
        if (topic.removes && withdrawUnsent(topic.objects[0]))
            return true;
    }
    // A part that continues the message before it goes beside it, unless
    // something about its objects waits.
    bool free = true;
    topic.forEachNamed([&](uint64_t object) {
        auto line = objectLines.find(object);
        free = free && (line == objectLines.end() ||
                        (topic.continues && line->second.held.empty()));
    });
    if (free)
        release(payload);
    else
        hold(payload);
    return true;
}

void reliableEndpoint::hold(const packet& payload)
{
    auto* h = new heldMessage{new packet(payload)};
    payload.topic.forEachNamed([&](uint64_t object) { objectLines[object].held.push_back(h); });
    ++heldCount;
    holdBytes(h->payload);
}

bool reliableEndpoint::mayGo(const heldMessage* h) const
{
    const messageTopic& topic = h->payload->topic;
    bool go = true;
    topic.forEachNamed([&](uint64_t object) {
        auto line = objectLines.find(object);
        go = go && line != objectLines.end() && !line->second.held.empty() && line->second.held.front() == h &&
             (line->second.outstanding.empty() || topic.continues);
    });
    return go;
}

void reliableEndpoint::releaseNext(uint64_t object)
{
    for (;;) {
        auto line = objectLines.find(object);
        if (line == objectLines.end())
            return;
        if (line->second.held.empty()) {
            if (line->second.outstanding.empty())
                objectLines.erase(line);
            return;
        }
        heldMessage* next = line->second.held.front();
        if (!mayGo(next))
            return;
        next->payload->topic.forEachNamed([&](uint64_t named) {
            std::vector<heldMessage*>& held = objectLines[named].held;
            held.erase(held.begin());
        });
        releaseBytes(next->payload);
        --heldCount;
        release(*next->payload);
        delete next->payload;
        delete next;
        // The parts that continue it may follow at once.
    }
}

void reliableEndpoint::settle(uint32_t id)
{
    auto found = outstandingTopics.find(id);
    if (found == outstandingTopics.end())
        return;
    messageTopic topic = std::move(found->second);
    outstandingTopics.erase(found);
    topic.forEachNamed([&](uint64_t object) {
        auto line = objectLines.find(object);
        if (line != objectLines.end())
            std::erase(line->second.outstanding, id);
    });
    topic.forEachNamed([&](uint64_t object) { releaseNext(object); });
}

packet* reliableEndpoint::unsentCritical(uint32_t id)
{
    std::size_t at = findCritical(id);
    if (at >= criticalPackets.size() || criticalPackets[at]->sentOnce)
        return nullptr;
    return criticalPackets[at];
}

bool reliableEndpoint::restateUnsent(const packet& payload)
{
    const messageTopic& topic = payload.topic;
    const uint64_t object = topic.objects[0];
    objectLine& line = objectLines.find(object)->second;
    // From the newest back: the latest message of the same aspect of this
    // object, passing nothing that makes or removes it. Messages that only
    // refer to it, or restate another aspect, keep their place after it.
    heldMessage* heldMatch = nullptr;
    for (auto it = line.held.rbegin(); it != line.held.rend() && !heldMatch; ++it) {
        const messageTopic& t = (*it)->payload->topic;
        if (t.solelyAbout(object) && t.aspect == topic.aspect && t.aspectPart == topic.aspectPart && !t.continues)
            heldMatch = *it;
        else if (t.isAbout(object) && (t.creates || t.removes || t.continues || t.objects.size() > 1))
            return false;
    }
    std::optional<uint32_t> releasedMatch;
    if (!heldMatch) {
        if (line.outstanding.size() != 1 || !unsentCritical(line.outstanding[0]))
            return false;
        const messageTopic& t = outstandingTopics[line.outstanding[0]];
        if (!t.solelyAbout(object) || t.aspect != topic.aspect || t.aspectPart != topic.aspectPart || t.continues)
            return false;
        releasedMatch = line.outstanding[0];
    }
    const messageTopic& replaced = heldMatch ? heldMatch->payload->topic : outstandingTopics[*releasedMatch];
    // What it refers to anew must be at the peer already: the replaced one
    // may leave before messages about those objects sent earlier than it.
    for (uint64_t r : topic.references)
        if (!replaced.names(r) && !idle(r))
            return false;
    std::vector<uint64_t> dropped;
    for (uint64_t r : replaced.references)
        if (!topic.names(r))
            dropped.push_back(r);
    messageTopic merged = topic;
    merged.creates = replaced.creates;

    if (heldMatch) {
        for (uint64_t r : topic.references)
            if (!replaced.names(r))
                objectLines[r].held.push_back(heldMatch);
        for (uint64_t r : dropped)
            std::erase(objectLines[r].held, heldMatch);
        releaseBytes(heldMatch->payload);
        delete heldMatch->payload;
        heldMatch->payload = new packet(payload);
        heldMatch->payload->topic = std::move(merged);
        holdBytes(heldMatch->payload);
    } else {
        const uint32_t id = *releasedMatch;
        packet*& entry = criticalPackets[findCritical(id)];
        releaseBytes(entry);
        delete entry;
        entry = criticalDatagram(payload, id);
        holdBytes(entry);
        for (uint64_t r : topic.references)
            if (!replaced.names(r))
                objectLines[r].outstanding.push_back(id);
        for (uint64_t r : dropped)
            std::erase(objectLines[r].outstanding, id);
        outstandingTopics[id] = std::move(merged);
    }
    for (uint64_t r : dropped)
        releaseNext(r);
    return true;
}

void reliableEndpoint::dropHeld(heldMessage* h, std::vector<uint64_t>& named)
{
    h->payload->topic.forEachNamed([&](uint64_t object) {
        std::erase(objectLines[object].held, h);
        named.push_back(object);
    });
    releaseBytes(h->payload);
    --heldCount;
    delete h->payload;
    delete h;
}

void reliableEndpoint::withdrawOutstanding(uint32_t id)
{
    packet*& entry = criticalPackets[findCritical(id)];
    releaseBytes(entry);
    delete entry;
    // Never sent: nothing to clear at the peer, and nothing acknowledged.
    entry = nullptr;
    --unacknowledgedCount;
    settle(id);
}

bool reliableEndpoint::withdrawUnsent(uint64_t object)
{
    bool madeItUnsent = false;
    // Earlier removals stay: an object may be removed in more than one form.
    auto takenBack = [object](const messageTopic& t) { return t.solelyAbout(object) && !t.removes; };
    std::vector<heldMessage*> unsent;
    for (heldMessage* h : objectLines[object].held)
        if (takenBack(h->payload->topic))
            unsent.push_back(h);
    // All are taken out before any line moves on, so that none of them is
    // released meanwhile.
    std::vector<uint64_t> named;
    for (heldMessage* h : unsent) {
        madeItUnsent = madeItUnsent || h->payload->topic.creates;
        dropHeld(h, named);
    }
    std::vector<uint32_t> outstanding;
    if (auto line = objectLines.find(object); line != objectLines.end())
        for (uint32_t id : line->second.outstanding)
            if (unsentCritical(id) && takenBack(outstandingTopics[id]))
                outstanding.push_back(id);
    for (uint32_t id : outstanding) {
        madeItUnsent = madeItUnsent || outstandingTopics[id].creates;
        withdrawOutstanding(id);
    }
    for (uint64_t o : named)
        releaseNext(o);
    // Nothing of it ever reached the peer: the removal has nothing to remove.
    return madeItUnsent && idle(object);
}

std::deque<packet*> reliableEndpoint::forgetOrder()
{
    std::unordered_set<heldMessage*> all;
    for (auto& [object, line] : objectLines)
        all.insert(line.held.begin(), line.held.end());
    std::deque<packet*> payloads;
    for (heldMessage* h : all) {
        payloads.push_back(h->payload);
        delete h;
    }
    objectLines.clear();
    outstandingTopics.clear();
    heldCount = 0;
    return payloads;
}

} // namespace zun
