// Messages about one object reach the peer in the order they were sent. The
// peer hands each reliable message on as it arrives, so one resent after a
// loss can overtake nothing only if nothing later about the same object has
// left: a message about an object waits until every earlier one about it has
// been acknowledged. Messages about other objects never wait for it.
//
// While a message has not left it may still be taken back, which keeps what
// waits for a peer that lags bounded by what it must learn:
// - a restatement takes the place of the unsent ones of the same thing (and
//   goes where the newest message goes, after everything sent before it);
// - a removal takes back the unsent changes of its objects, and the making
//   too when nothing still waiting needs the object; when what made them
//   there never left, the removal goes nowhere either.
// Whatever changes what a message waits for ends in releaseReady, which lets
// every message go that may.

#include "reliableEndpoint.h"

#include <algorithm>

namespace zun {

// The lines.

std::size_t objectLines::nodeBytes()
{
    // A tree node: three links and a colour word before the value.
    return heapBlockBytes(4 * sizeof(void*) + sizeof(lineMap::value_type));
}

objectLine* objectLines::lineOf(uint64_t object)
{
    auto it = lines.upper_bound(object);
    if (it == lines.begin())
        return nullptr;
    --it;
    return it->second.end > object ? &it->second : nullptr;
}

objectLines::lineMap::iterator objectLines::make(uint64_t first, uint64_t end, std::vector<orderedMessage*> messages)
{
    auto it = lines.emplace_hint(lines.lower_bound(first), first, objectLine{end, std::move(messages)});
    bytes += nodeBytes() + storageBytes(it->second);
    return it;
}

void objectLines::cutAt(uint64_t at)
{
    auto it = lines.upper_bound(at);
    if (it == lines.begin())
        return;
    --it;
    if (it->first >= at || it->second.end <= at)
        return;
    uint64_t end = it->second.end;
    it->second.end = at;
    make(at, end, it->second.messages);
}

void objectLines::push(objectLine& line, orderedMessage* m)
{
    std::size_t before = storageBytes(line);
    line.messages.push_back(m);
    bytes += storageBytes(line) - before;
}

bool objectLines::append(uint64_t first, uint64_t end, orderedMessage* m, bool behindReleased)
{
    cutAt(first);
    cutAt(end);
    bool free = true;
    uint64_t covered = first;
    auto it = lines.lower_bound(first);
    while (covered < end) {
        if (it == lines.end() || it->first > covered) {
            // Objects nothing waits for: a line of their own.
            uint64_t gapEnd = it == lines.end() ? end : std::min(end, it->first);
            make(covered, gapEnd, {m});
            covered = gapEnd;
            continue;
        }
        objectLine& line = it->second;
        for (const orderedMessage* waiting : line.messages)
            free = free && behindReleased && waiting->released;
        push(line, m);
        covered = line.end;
        ++it;
    }
    return free;
}

void objectLines::erase(uint64_t first, uint64_t end, const orderedMessage* m, std::vector<uint64_t>& touched)
{
    auto it = firstHolding(first);
    while (it != lines.end() && it->first < end) {
        std::vector<orderedMessage*>& messages = it->second.messages;
        auto found = std::find(messages.begin(), messages.end(), m);
        if (found != messages.end())
            messages.erase(found);
        if (messages.empty()) {
            bytes -= nodeBytes() + storageBytes(it->second);
            it = lines.erase(it);
        } else {
            touched.push_back(it->first);
            ++it;
        }
    }
}

void objectLines::clear()
{
    lines.clear();
    bytes = 0;
}

std::vector<orderedMessage*> objectLines::allMessages() const
{
    std::vector<orderedMessage*> all;
    for (const auto& [first, line] : lines)
        all.insert(all.end(), line.messages.begin(), line.messages.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// The endpoint's side.

namespace {

// Every run of `inner` lies within the runs of `outer` (both normalized).
bool within(const objectRuns& inner, const objectRuns& outer)
{
    auto runs = outer.runs();
    for (const objectRun& run : inner.runs()) {
        auto after = std::upper_bound(runs.begin(), runs.end(), run.first,
                                      [](uint64_t object, const objectRun& r) { return object < r.first; });
        if (after == runs.begin() || std::prev(after)->end() < run.end())
            return false;
    }
    return true;
}

// The line's last removal, or rend() when it holds none.
std::vector<orderedMessage*>::reverse_iterator lastRemovalIn(objectLine& line)
{
    return std::find_if(line.messages.rbegin(), line.messages.rend(),
                        [](const orderedMessage* w) { return w->topic.removes; });
}

enum mark : uint8_t {
    unseen = 0,
    seen,      // after the last removal in each of its lines so far
    excluded,  // at or before a removal in one of them, or not to be taken
    takenBack, // to be withdrawn
};

} // namespace

bool reliableEndpoint::queueAbout(packet& payload)
{
    messageTopic topic = payload.topic;
    std::vector<uint64_t> touched;
    if (topic.removes) {
        if (takeBack(topic, touched)) {
            releaseReady(touched);
            countOrderBytes();
            return true;
        }
    } else if (topic.aspect != 0 && topic.objects.size() == 1 && topic.objects.runs()[0].count == 1) {
        restate(topic, touched);
    }
    auto* m = new orderedMessage{std::move(topic)};
    orderEntryBytes += m->heapBytes();
    bool free = true;
    m->forEachNamed([&](uint64_t first, uint64_t end) { free = lines.append(first, end, m, m->topic.continues) && free; });
    if (free) {
        packet* datagram = release(payload);
        datagram->order = m;
        m->released = true;
        m->id = datagram->packetId;
    } else {
        m->held = new packet(payload);
        m->held->topic = {};
        ++heldCount;
        holdBytes(m->held);
    }
    releaseReady(touched);
    countOrderBytes();
    return true;
}

bool reliableEndpoint::unsent(const orderedMessage* m) const
{
    if (!m->released)
        return true;
    std::size_t at = findCritical(m->id);
    return at < criticalPackets.size() && !criticalPackets[at]->sentOnce;
}

void reliableEndpoint::restate(messageTopic& topic, std::vector<uint64_t>& touched)
{
    const uint64_t object = topic.objects.runs()[0].first;
    objectLine* line = lines.lineOf(object);
    if (!line)
        return;
    std::vector<orderedMessage*> covered;
    for (orderedMessage* w : line->messages) {
        const messageTopic& t = w->topic;
        if (t.solelyAbout(object) && t.aspect == topic.aspect && !t.removes && !t.continues &&
            (topic.aspectPart == 0 || t.aspectPart == topic.aspectPart) && unsent(w))
            covered.push_back(w);
    }
    // A making is taken back only with everything after it, so that nothing
    // left behind names the object before the restatement makes it anew.
    bool makes = false;
    for (std::size_t i = 0; i < covered.size(); ++i) {
        if (!covered[i]->topic.creates)
            continue;
        auto at = std::find(line->messages.begin(), line->messages.end(), covered[i]);
        bool allAfter = std::all_of(at + 1, line->messages.end(), [&](orderedMessage* after) {
            return std::find(covered.begin(), covered.end(), after) != covered.end();
        });
        if (allAfter)
            makes = true;
        else
            covered.erase(covered.begin() + static_cast<std::ptrdiff_t>(i--));
    }
    topic.creates = topic.creates || makes;
    for (orderedMessage* w : covered)
        withdraw(w, touched);
}

bool reliableEndpoint::takeBack(const messageTopic& removal, std::vector<uint64_t>& touched)
{
    const objectRuns& removed = removal.objects;
    // The messages after the last removal in their lines, whose objects all
    // go: each is taken back if it never left, but a making only with what
    // follows it, and a continuing part only with what it continues.
    std::vector<orderedMessage*> looked;
    uint64_t coveredCount = 0;
    auto eachLine = [&](auto visit) {
        for (const objectRun& run : removed.runs())
            lines.forEachIn(run.first, run.end(), [&](uint64_t first, objectLine& line) { visit(first, line); });
    };
    for (const objectRun& run : removed.runs())
        lines.forEachIn(run.first, run.end(), [&](uint64_t first, objectLine& line) {
            coveredCount += std::min(run.end(), line.end) - std::max(run.first, first);
        });
    eachLine([&](uint64_t, objectLine& line) {
        auto lastRemoval = lastRemovalIn(line);
        std::size_t start = static_cast<std::size_t>(line.messages.rend() - lastRemoval);
        for (std::size_t i = 0; i < line.messages.size(); ++i) {
            orderedMessage* w = line.messages[i];
            if (w->mark == unseen)
                looked.push_back(w);
            if (i < start || w->topic.removes)
                w->mark = excluded;
            else if (w->mark == unseen)
                w->mark = seen;
        }
    });
    for (orderedMessage* w : looked)
        if (w->mark == seen)
            w->mark = unsent(w) && within(w->topic.objects, removed) ? takenBack : excluded;
    // What stays behind may need what would have gone before it.
    for (bool changed = true; changed;) {
        changed = false;
        eachLine([&](uint64_t first, objectLine& line) {
            for (std::size_t i = 0; i < line.messages.size(); ++i) {
                orderedMessage* w = line.messages[i];
                if (w->mark != takenBack)
                    continue;
                bool keep = w->topic.continues && (i == 0 || line.messages[i - 1]->mark != takenBack);
                if (w->topic.creates && w->isAbout(first))
                    for (std::size_t j = i + 1; j < line.messages.size() && !keep; ++j)
                        keep = line.messages[j]->mark != takenBack;
                if (keep) {
                    w->mark = excluded;
                    changed = true;
                }
            }
        });
    }
    // A sweep says all an earlier one that never left says, when nothing
    // after that one stays: sweeps asked for faster than the peer takes them
    // come to one.
    if (removal.sweeps) {
        std::vector<orderedMessage*> earlier;
        eachLine([&](uint64_t, objectLine& line) {
            auto last = lastRemovalIn(line);
            if (last != line.messages.rend() && (*last)->topic.sweeps && (*last)->mark != takenBack &&
                std::find(earlier.begin(), earlier.end(), *last) == earlier.end())
                earlier.push_back(*last);
        });
        for (orderedMessage* w : earlier) {
            bool alone = unsent(w) && within(w->topic.objects, removed);
            w->forEachNamed([&](uint64_t first, uint64_t end) {
                lines.forEachIn(first, end, [&](uint64_t, objectLine& line) {
                    auto at = std::find(line.messages.begin(), line.messages.end(), w);
                    alone = alone && std::all_of(at + 1, line.messages.end(),
                                                 [](const orderedMessage* after) { return after->mark == takenBack; });
                });
            });
            if (alone)
                w->mark = takenBack;
        }
    }
    // The removal need not go when the peer holds none of its objects once
    // the rest is taken back: each was made by a message taken back, and
    // nothing else of it waits after its last removal.
    uint64_t removedCount = 0;
    for (const objectRun& run : removed.runs())
        removedCount += run.count;
    bool needless = !removal.sweeps && coveredCount == removedCount;
    eachLine([&](uint64_t first, objectLine& line) {
        auto lastRemoval = lastRemovalIn(line);
        bool made = false;
        for (auto it = lastRemoval.base(); it != line.messages.end(); ++it) {
            needless = needless && (*it)->mark == takenBack;
            // Made by it, not merely referred to.
            made = made || ((*it)->topic.creates && (*it)->isAbout(first));
        }
        needless = needless && made;
    });
    // A removal that names its objects must find each at the peer.
    if (!needless && !removal.sweeps)
        for (bool changed = true; changed;) {
            changed = false;
            eachLine([&](uint64_t, objectLine& line) {
                for (std::size_t i = 0; i < line.messages.size(); ++i) {
                    orderedMessage* w = line.messages[i];
                    bool madeKept = w->topic.continues && i > 0 && line.messages[i - 1]->mark != takenBack;
                    if (w->mark == takenBack && (w->topic.creates || madeKept)) {
                        w->mark = excluded;
                        changed = true;
                    }
                }
            });
        }
    std::vector<orderedMessage*> going;
    for (orderedMessage* w : looked) {
        if (w->mark == takenBack)
            going.push_back(w);
        w->mark = unseen;
    }
    for (orderedMessage* w : going)
        withdraw(w, touched);
    return needless;
}

bool reliableEndpoint::mayGo(orderedMessage* m)
{
    bool go = true;
    m->forEachNamed([&](uint64_t first, uint64_t end) {
        lines.forEachIn(first, end, [&](uint64_t, objectLine& line) {
            for (const orderedMessage* before : line.messages) {
                if (before == m)
                    break;
                go = go && m->topic.continues && before->released;
            }
        });
    });
    return go;
}

void reliableEndpoint::releaseHeld(orderedMessage* m, std::vector<uint64_t>& touched)
{
    packet* payload = m->held;
    m->held = nullptr;
    releaseBytes(payload);
    --heldCount;
    packet* datagram = release(*payload);
    delete payload;
    datagram->order = m;
    m->released = true;
    m->id = datagram->packetId;
    // The parts that continue it may follow at once.
    m->forEachNamed([&](uint64_t first, uint64_t end) {
        lines.forEachIn(first, end, [&](uint64_t line, objectLine&) { touched.push_back(line); });
    });
}

void reliableEndpoint::releaseReady(std::vector<uint64_t>& touched)
{
    while (!touched.empty()) {
        uint64_t object = touched.back();
        touched.pop_back();
        objectLine* line = lines.lineOf(object);
        if (!line)
            continue;
        auto next = std::find_if(line->messages.begin(), line->messages.end(),
                                 [](const orderedMessage* w) { return !w->released; });
        if (next != line->messages.end() && mayGo(*next))
            releaseHeld(*next, touched);
    }
}

void reliableEndpoint::eraseFromLines(orderedMessage* m, std::vector<uint64_t>& touched)
{
    m->forEachNamed([&](uint64_t first, uint64_t end) { lines.erase(first, end, m, touched); });
}

void reliableEndpoint::deleteEntry(orderedMessage* m)
{
    orderEntryBytes -= m->heapBytes();
    delete m;
}

void reliableEndpoint::withdraw(orderedMessage* m, std::vector<uint64_t>& touched)
{
    if (m->released) {
        packet*& entry = criticalPackets[findCritical(m->id)];
        releaseBytes(entry);
        delete entry;
        // Never sent: nothing to clear at the peer, and nothing acknowledged.
        entry = nullptr;
        --unacknowledgedCount;
    } else {
        releaseBytes(m->held);
        delete m->held;
        --heldCount;
    }
    eraseFromLines(m, touched);
    deleteEntry(m);
}

void reliableEndpoint::acknowledged(orderedMessage* m)
{
    std::vector<uint64_t> touched;
    eraseFromLines(m, touched);
    deleteEntry(m);
    releaseReady(touched);
    countOrderBytes();
}

void reliableEndpoint::countOrderBytes()
{
    std::size_t now = lines.heapBytes() + orderEntryBytes;
    countBytes(now, orderBytesCounted);
    orderBytesCounted = now;
}

std::deque<packet*> reliableEndpoint::forgetOrder()
{
    std::deque<packet*> payloads;
    for (orderedMessage* m : lines.allMessages()) {
        if (m->held)
            payloads.push_back(m->held);
        delete m;
    }
    lines.clear();
    orderEntryBytes = 0;
    countOrderBytes();
    heldCount = 0;
    return payloads;
}

} // namespace zun
