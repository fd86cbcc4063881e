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
    const orderedMessage* free = freeIn(it->second);
    for (orderedMessage* waiting : it->second.messages)
        if (!waiting->released && waiting != free)
            ++waiting->blocked;
    make(at, end, it->second.messages);
}

void objectLines::push(objectLine& line, orderedMessage* m)
{
    std::size_t before = storageBytes(line);
    line.messages.push_back(m);
    bytes += storageBytes(line) - before;
}

void objectLines::append(uint64_t first, uint64_t end, orderedMessage* m)
{
    cutAt(first);
    cutAt(end);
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
        push(line, m);
        if (freeIn(line) != m)
            ++m->blocked;
        covered = line.end;
        ++it;
    }
}

void objectLines::erase(uint64_t first, uint64_t end, const orderedMessage* m, std::vector<uint64_t>& touched)
{
    auto it = firstHolding(first);
    while (it != lines.end() && it->first < end) {
        std::vector<orderedMessage*>& messages = it->second.messages;
        const orderedMessage* freeBefore = freeIn(it->second);
        auto found = std::find(messages.begin(), messages.end(), m);
        if (found != messages.end())
            messages.erase(found);
        if (messages.empty()) {
            bytes -= nodeBytes() + storageBytes(it->second);
            it = lines.erase(it);
            continue;
        }
        // Only the message going can have been in front of the one now free.
        if (orderedMessage* now = freeIn(it->second); now && now != freeBefore) {
            --now->blocked;
            touched.push_back(it->first);
        }
        ++it;
    }
}

void objectLines::released(uint64_t first, uint64_t end, std::vector<uint64_t>& touched)
{
    forEachIn(first, end, [&](uint64_t line, objectLine& l) {
        if (orderedMessage* now = freeIn(l)) {
            --now->blocked;
            touched.push_back(line);
        }
    });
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

// The place in the line of its last removal before `before`, or npos.
constexpr std::size_t none = static_cast<std::size_t>(-1);
std::size_t lastRemovalBefore(const objectLine& line, uint64_t object, std::size_t before)
{
    for (std::size_t i = before; i-- > 0;)
        if (line.messages[i]->removes(object))
            return i;
    return none;
}

std::size_t placeIn(const objectLine& line, const orderedMessage* m)
{
    return static_cast<std::size_t>(std::find(line.messages.begin(), line.messages.end(), m) - line.messages.begin());
}

enum mark : uint8_t {
    unseen = 0,
    seen,      // after the last removal in each of its lines so far
    excluded,  // at or before a removal in one of them, or not to be taken
    takenBack, // to be withdrawn
    gathered,  // one of makings and removals that together tell the peer nothing
    refused,   // looked at by a gathering that found something staying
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
    m->forEachNamed([&](uint64_t first, uint64_t end) { lines.append(first, end, m); });
    if (m->blocked == 0) {
        // Last in each of its lines: nothing can be free behind it.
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

bool reliableEndpoint::gather(std::vector<orderedMessage*> from, const messageTopic& end, gathering& g)
{
    const std::size_t first = g.found.size();
    auto refuse = [&] {
        for (std::size_t i = first; i < g.found.size(); ++i) {
            g.found[i]->mark = refused;
            g.refused.push_back(g.found[i]);
        }
        g.found.resize(first);
        return false;
    };
    // The removal being queued removes all the line's objects after it.
    auto endRemoves = [&end](uint64_t line, uint64_t lineEnd) {
        auto runs = end.objects.runs();
        auto after = std::upper_bound(runs.begin(), runs.end(), line,
                                      [](uint64_t object, const objectRun& r) { return object < r.first; });
        return after != runs.begin() && std::prev(after)->end() >= lineEnd;
    };
    while (!from.empty()) {
        orderedMessage* m = from.back();
        from.pop_back();
        if (m->mark == gathered)
            continue;
        if (m->mark == refused || m->topic.sweeps || !unsent(m))
            return refuse();
        m->mark = gathered;
        g.found.push_back(m);
        // In each line of its objects it lies in a life of them: from a
        // making to the next removal (or the end, where `end` removes
        // them); the whole life goes with it.
        bool fits = true;
        for (const objectRun& run : m->topic.objects.runs())
            lines.forEachIn(run.first, run.end(), [&](uint64_t line, objectLine& l) {
                const std::vector<orderedMessage*>& messages = l.messages;
                const std::size_t at = placeIn(l, m);
                const std::size_t start = lastRemovalBefore(l, line, at) + 1;
                const bool removes = m->removes(line);
                fits = fits && at < messages.size() && start < at + (removes ? 0 : 1) &&
                       messages[start]->makes(line) && !(m->topic.creates && start != at);
                if (!fits)
                    return;
                std::size_t stop = at;
                if (!removes) {
                    stop = at + 1;
                    while (stop < messages.size() && !messages[stop]->removes(line))
                        ++stop;
                    if (stop == messages.size())
                        fits = endRemoves(line, l.end);
                    else if (!messages[stop]->topic.sweeps)
                        from.push_back(messages[stop]);
                }
                from.insert(from.end(), messages.begin() + static_cast<std::ptrdiff_t>(start),
                            messages.begin() + static_cast<std::ptrdiff_t>(stop));
            });
        if (!fits)
            return refuse();
    }
    return true;
}

bool reliableEndpoint::takeBack(const messageTopic& removal, std::vector<uint64_t>& touched)
{
    gathering g;
    bool needless = false;
    if (removal.sweeps) {
        // Every life of objects in its runs that never left and that ends in
        // removals that never left (or in a sweep) goes, whatever else waits.
        for (const objectRun& run : removal.objects.runs())
            lines.forEachIn(run.first, run.end(), [&](uint64_t line, objectLine& l) {
                for (orderedMessage* w : l.messages)
                    if (w->mark == unseen && w->makes(line) && unsent(w))
                        gather({w}, removal, g);
            });
    } else {
        // The removal goes nowhere when each of its objects was made by a
        // message that never left, after its last removal, and the makings
        // and the removals gathered under them cover each other's objects.
        std::vector<orderedMessage*> lives;
        bool made = true;
        for (const objectRun& run : removal.objects.runs()) {
            uint64_t covered = run.first;
            lines.forEachIn(run.first, run.end(), [&](uint64_t line, objectLine& l) {
                const std::size_t start = lastRemovalBefore(l, line, l.messages.size()) + 1;
                made = made && line <= covered && start < l.messages.size() && l.messages[start]->makes(line);
                covered = l.end;
                if (made)
                    lives.insert(lives.end(), l.messages.begin() + static_cast<std::ptrdiff_t>(start),
                                 l.messages.end());
            });
            made = made && covered >= run.end();
        }
        needless = made && gather(std::move(lives), removal, g);
    }
    for (orderedMessage* w : g.refused)
        w->mark = unseen;
    for (orderedMessage* w : g.found)
        withdraw(w, touched);
    if (!needless)
        takeBackTails(removal, touched);
    return needless;
}

void reliableEndpoint::takeBackTails(const messageTopic& removal, std::vector<uint64_t>& touched)
{
    const objectRuns& removed = removal.objects;
    // The messages after the last removal in their lines, whose objects all
    // go: each is taken back if it never left, but a continuing part only
    // with what it continues, and a making only before a sweep (a removal
    // that names its objects must find each at the peer) and with what
    // follows it.
    std::vector<orderedMessage*> looked;
    auto eachLine = [&](auto visit) {
        for (const objectRun& run : removed.runs())
            lines.forEachIn(run.first, run.end(), [&](uint64_t first, objectLine& line) { visit(first, line); });
    };
    eachLine([&](uint64_t first, objectLine& line) {
        const std::size_t lastRemoval = lastRemovalBefore(line, first, line.messages.size());
        for (std::size_t i = 0; i < line.messages.size(); ++i) {
            orderedMessage* w = line.messages[i];
            if (w->mark == unseen)
                looked.push_back(w);
            if ((lastRemoval != none && i <= lastRemoval) || w->topic.removes)
                w->mark = excluded;
            else if (w->mark == unseen)
                w->mark = seen;
        }
    });
    for (orderedMessage* w : looked)
        if (w->mark == seen)
            w->mark = unsent(w) && within(w->topic.objects, removed) && (removal.sweeps || !w->topic.creates)
                          ? takenBack
                          : excluded;
    // What stays behind may need what would have gone before it.
    for (bool changed = true; changed;) {
        changed = false;
        eachLine([&](uint64_t first, objectLine& line) {
            for (std::size_t i = 0; i < line.messages.size(); ++i) {
                orderedMessage* w = line.messages[i];
                if (w->mark != takenBack)
                    continue;
                bool keep = w->topic.continues && (i == 0 || line.messages[i - 1]->mark != takenBack);
                if (w->makes(first))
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
        eachLine([&](uint64_t first, objectLine& line) {
            std::size_t last = lastRemovalBefore(line, first, line.messages.size());
            if (last != none && line.messages[last]->topic.sweeps && line.messages[last]->mark != takenBack &&
                std::find(earlier.begin(), earlier.end(), line.messages[last]) == earlier.end())
                earlier.push_back(line.messages[last]);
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
    std::vector<orderedMessage*> going;
    for (orderedMessage* w : looked) {
        if (w->mark == takenBack)
            going.push_back(w);
        w->mark = unseen;
    }
    for (orderedMessage* w : going)
        withdraw(w, touched);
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
    m->forEachNamed([&](uint64_t first, uint64_t end) { lines.released(first, end, touched); });
}

void reliableEndpoint::releaseReady(std::vector<uint64_t>& touched)
{
    while (!touched.empty()) {
        uint64_t object = touched.back();
        touched.pop_back();
        objectLine* line = lines.lineOf(object);
        if (!line)
            continue;
        orderedMessage* next = objectLines::freeIn(*line);
        if (next && next->blocked == 0)
            releaseHeld(next, touched);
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
