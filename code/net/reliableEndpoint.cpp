#include "reliableEndpoint.h"

#include "clock.h"
#include "protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace zun {

namespace {
void printOversizeLine()
{
    std::printf("serverClientHandle::sendPacketQueues outgoingData[b]->len >= outgoingData[b]->maxlen or "
                "queuedPackets[b]->allocatedChunks * zunNET_PacketChunkSize\n");
    std::fflush(stdout);
}
} // namespace

datagramKind readKind(packet* datagram)
{
    unsigned ones = 0;
    while (ones < 5 && datagram->readBit())
        ++ones;
    return static_cast<datagramKind>(ones);
}

void writeKind(packet* datagram, datagramKind kind)
{
    // A kind's value is its number of leading ones; the last kind has no closing zero.
    unsigned ones = static_cast<unsigned>(kind);
    for (unsigned i = 0; i < ones; ++i)
        datagram->writeBit(true, true);
    if (ones < 5)
        datagram->writeBit(false, true);
}

reliableEndpoint::reliableEndpoint(const endpointSettings& settings)
    : link(settings), packetIdMask(settings.packetIdBits >= 32 ? 0xFFFFFFFFu : (1u << settings.packetIdBits) - 1),
      maxIdsPerPacket(settings.packetIdBits ? (int32_t(settings.maxPacketSize) * 8 - 32) / settings.packetIdBits : 0),
      receivedIds(settings.packetIdBits), clearing(settings.packetIdBits),
      // Ids run from 0 to packetIdMask - 2, then start again.
      idCycle(packetIdMask >= 2 ? uint64_t(packetIdMask) - 1 : 1)
{
}

reliableEndpoint::~reliableEndpoint()
{
    discardBacklog();
}

packet* reliableEndpoint::startDatagram(unsigned payloadBits) const
{
    // Sized at once: a datagram copied into a buffer grown by chunks took two
    // allocations, for every client it went to.
    constexpr unsigned kindBits = 5; // the most a kind takes
    packet* datagram = new packet(std::size_t(prefixBits + kindBits + link.packetIdBits + payloadBits + 7) / 8 + 2);
    if (prefixBits)
        datagram->writeUInt(prefixValue, static_cast<unsigned char>(prefixBits));
    return datagram;
}

unsigned reliableEndpoint::maxReliablePayloadBits() const
{
    // A datagram must stay below maxPacketSize bytes.
    unsigned headerBits = prefixBits + 3 + link.packetIdBits;
    unsigned limitBits = (unsigned(link.maxPacketSize) - 1) * 8;
    return limitBits > headerBits ? limitBits - headerBits : 0;
}

bool reliableEndpoint::queuePayload(packet* payload, bool reliable)
{
    // Past the bound the peer is dropped on the next run; until then, even
    // within one long call of a sender, it holds no more.
    if (heldBytes > maxBacklogBytes || backlogDiscarded)
        return false;
    if (!reliable) {
        packet* datagram = startDatagram(payload->getStreamPos());
        writeKind(datagram, datagramKind::normal);
        datagram->writePacket(*payload);
        datagram->critical = false;
        enqueue(datagram);
        return true;
    }
    if (payload->getStreamPos() > maxReliablePayloadBits()) {
        printOversizeLine();
        return false;
    }
    if (!payload->topic.empty()) {
        // Normalized once for all the peers a message goes to.
        payload->topic.objects.normalize();
        return queueAbout(*payload);
    }
    payload->packetId = release(*payload)->packetId;
    return true;
}

packet* reliableEndpoint::criticalDatagram(const packet& payload, uint32_t id) const
{
    packet* datagram = startDatagram(payload.getStreamPos());
    writeKind(datagram, datagramKind::critical);
    datagram->writeUInt(id, link.packetIdBits);
    datagram->writePacket(payload);
    datagram->packetId = id;
    datagram->timestamp = 0;
    datagram->sentOnce = false;
    datagram->critical = true;
    return datagram;
}

packet* reliableEndpoint::release(const packet& payload)
{
    uint32_t id = nextPacketId;
    nextPacketId = (id + 2 >= packetIdMask) ? 0 : id + 1;
    packet* datagram = criticalDatagram(payload, id);
    if (criticalPackets.empty())
        firstCriticalId = id;
    if (unacknowledgedCount == 0)
        acknowledgementOwedSinceMs = getTicks();
    criticalPackets.push_back(datagram);
    holdBytes(datagram);
    ++unacknowledgedCount;
    return datagram;
}

bool reliableEndpoint::acceptCritical(packet* datagram, uint32_t now)
{
    uint32_t id = static_cast<uint32_t>(datagram->readUInt(link.packetIdBits));
    // Beyond the cap the id is not acknowledged now; the peer resends it and
    // it is acknowledged then.
    if (pendingAcks.size() < pendingAckBatches * std::size_t(maxIdsPerPacket > 0 ? maxIdsPerPacket : 1)) {
        pendingAcks.push_back(id);
        if (pendingAcks.size() == 1 || ackTimerMs == 0)
            ackTimerMs = now;
    }
    if (receivedIds.contains(id))
        return false;
    receivedIds.insert(id);
    datagram->critical = true;
    datagram->packetId = id;
    return true;
}

bool reliableEndpoint::readCount(packet* datagram, unsigned& count)
{
    count = static_cast<unsigned>(datagram->readUInt(idCountBits));
    // The ids must lie within what arrived; a short datagram's padding is
    // not a list of ids.
    uint64_t available = uint64_t(datagram->receivedLength) * 8;
    uint64_t needed = uint64_t(datagram->getStreamPos()) + uint64_t(count) * link.packetIdBits;
    if (count == 0 || (datagram->receivedLength > 0 && needed > available)) {
        lastError = protocolViolation;
        return false;
    }
    return true;
}

std::size_t reliableEndpoint::findCritical(uint32_t id) const
{
    std::size_t size = criticalPackets.size();
    if (id >= idCycle)
        return size;
    uint64_t first = firstCriticalId;
    uint64_t distance = id >= first ? id - first : id + idCycle - first;
    // Entries a cycle or more further on have never been sent: an id names
    // none of them.
    if (distance >= size)
        return size;
    const packet* entry = criticalPackets[static_cast<std::size_t>(distance)];
    return entry && entry->packetId == id ? static_cast<std::size_t>(distance) : size;
}

bool reliableEndpoint::acceptAcknowledge(packet* datagram)
{
    unsigned count;
    if (!readCount(datagram, count))
        return false;
    const uint32_t now = getTicks();
    bool tookOne = false;
    std::vector<std::pair<uint32_t, std::optional<uint32_t>>> lastSends;
    // The least wait of the batch is the round trip with the least of the
    // batch's own delay.
    std::optional<uint32_t> sample;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t id = static_cast<uint32_t>(datagram->readUInt(link.packetIdBits));
        std::size_t at = findCritical(id);
        // An id that matches nothing is cleared all the same, at once.
        if (!clearing.contains(id)) {
            clearing.insert(id);
            lastSends.push_back({id, at < criticalPackets.size() ? std::optional(criticalPackets[at]->timestamp)
                                                                 : std::nullopt});
        }
        if (at < criticalPackets.size()) {
            const packet* entry = criticalPackets[at];
            if (entry->sentOnce && entry->resends == 0)
                sample = std::min(sample.value_or(UINT32_MAX), msSince(now, entry->timestamp));
            orderedMessage* order = entry->order;
            releaseBytes(entry);
            delete entry;
            criticalPackets[at] = nullptr;
            --unacknowledgedCount;
            ++acknowledgedCount;
            tookOne = true;
            if (order)
                acknowledged(order);
        }
    }
    if (tookOne) {
        acknowledgementOwedSinceMs = now;
        noteAcknowledged(now);
    }
    if (sample)
        measureRoundTrip(*sample);
    // A copy sent last at the entry's timestamp may still be on its way
    // after its acknowledgement came back: the peer forgets the id only once
    // that copy has arrived or been lost, a resend's wait after it.
    const uint32_t wait = resendAfterMs();
    for (const auto& [id, lastSend] : lastSends)
        pendingClears.push_back({id, lastSend ? *lastSend + wait : now});
    return true;
}

void reliableEndpoint::measureRoundTrip(uint32_t sampleMs)
{
    // As TCP smooths it: an eighth of each sample, a quarter of its distance
    // for the variation; about four acknowledgement batches a second make
    // that a few seconds.
    if (!roundTrip.measured) {
        roundTrip = {true, sampleMs, sampleMs / 2};
        return;
    }
    uint32_t distance = sampleMs > roundTrip.smoothedMs ? sampleMs - roundTrip.smoothedMs
                                                        : roundTrip.smoothedMs - sampleMs;
    roundTrip.variationMs = (3 * roundTrip.variationMs + distance) / 4;
    roundTrip.smoothedMs = (7 * roundTrip.smoothedMs + sampleMs) / 8;
}

uint32_t reliableEndpoint::resendAfterMs() const
{
    if (!roundTrip.measured)
        return link.resendMs;
    // The peer's wait for its acknowledgement batch is either outside the
    // samples (a busy link: the least of a batch waited little) or inside
    // them (a quiet one: each sample waited on its batch, which the variation
    // then shows). The larger of the two covers either without counting the
    // batch twice.
    uint64_t wait = uint64_t(roundTrip.smoothedMs) +
                    std::max<uint64_t>(4 * uint64_t(roundTrip.variationMs), ackBatchIntervalMs) + 2 * runIntervalMs;
    return static_cast<uint32_t>(std::clamp<uint64_t>(wait, std::min(shortestResendMs, link.resendMs),
                                                      link.resendMs));
}

void reliableEndpoint::noteAcknowledged(uint32_t now)
{
    acknowledgedHistory.push_back({now, acknowledgedCount});
    // One kept from before the span, to count from.
    while (acknowledgedHistory.size() > 2 && msSince(now, acknowledgedHistory[1].first) >= linkMeasureMs)
        acknowledgedHistory.pop_front();
}

double reliableEndpoint::acknowledgedPerSecond(uint32_t now) const
{
    if (acknowledgedHistory.empty())
        return 0;
    // Counted from the last acknowledgement at least the span ago (or the
    // first of all), to now: silence since brings it down.
    auto from = acknowledgedHistory.begin();
    for (auto it = acknowledgedHistory.begin(); it != acknowledgedHistory.end(); ++it)
        if (msSince(now, it->first) >= linkMeasureMs)
            from = it;
    uint32_t span = std::max(msSince(now, from->first), ackBatchIntervalMs);
    return double(acknowledgedCount - from->second) * 1000.0 / span;
}

bool reliableEndpoint::acceptClear(packet* datagram)
{
    unsigned count;
    if (!readCount(datagram, count))
        return false;
    for (unsigned i = 0; i < count; ++i)
        receivedIds.erase(static_cast<uint32_t>(datagram->readUInt(link.packetIdBits)));
    return true;
}

void reliableEndpoint::dropAcknowledged()
{
    while (!criticalPackets.empty() && !criticalPackets.front())
        criticalPackets.pop_front();
    if (!criticalPackets.empty())
        firstCriticalId = criticalPackets.front()->packetId;
}

std::size_t reliableEndpoint::idsForOneDatagram(std::size_t waiting) const
{
    // Below maxIdsPerPacket all fit; otherwise one fewer, and never more
    // than the count's 10 bits hold.
    std::size_t fit = maxIdsPerPacket > 1 ? std::size_t(maxIdsPerPacket) - 1 : 1;
    std::size_t count = waiting < std::size_t(std::max(maxIdsPerPacket, 0)) ? waiting : fit;
    return std::min<std::size_t>(count, maxIdCount);
}

void reliableEndpoint::queueClears(uint32_t now)
{
    std::vector<uint32_t> due;
    std::erase_if(pendingClears, [&](const std::pair<uint32_t, uint32_t>& pending) {
        if (!msReached(now, pending.second))
            return false;
        due.push_back(pending.first);
        return true;
    });
    for (std::size_t next = 0; next < due.size();) {
        std::size_t count = idsForOneDatagram(due.size() - next);
        packet* clear = startDatagram(idCountBits + unsigned(count) * link.packetIdBits);
        writeKind(clear, datagramKind::clear);
        clear->writeUInt(count, idCountBits);
        for (std::size_t i = next; i < next + count; ++i) {
            clear->writeUInt(due[i], link.packetIdBits);
            clearing.erase(due[i]);
        }
        clear->critical = false;
        enqueue(clear);
        next += count;
    }
}

void reliableEndpoint::queueAckBatch(uint32_t now)
{
    if (msSince(now, ackTimerMs) < ackBatchIntervalMs)
        return;
    ackTimerMs = now;
    std::size_t n = pendingAcks.size();
    if (n == 0)
        return;
    std::size_t count = idsForOneDatagram(n);
    packet* ack = startDatagram(idCountBits + unsigned(count) * link.packetIdBits);
    writeKind(ack, datagramKind::acknowledge);
    ack->writeUInt(count, idCountBits);
    for (std::size_t i = 0; i < count; ++i)
        ack->writeUInt(pendingAcks[i], link.packetIdBits);
    pendingAcks.erase(pendingAcks.begin(), pendingAcks.begin() + static_cast<std::ptrdiff_t>(count));
    ack->critical = false;
    enqueue(ack);
}

void reliableEndpoint::queueDueCriticals(int limit, uint32_t now)
{
    // The oldest `limit` unacknowledged ones, acknowledged entries between
    // them skipped, within one id cycle of the front.
    std::size_t wanted = std::min<std::size_t>(std::size_t(std::max(limit, 0)), unacknowledgedCount);
    std::size_t reach = static_cast<std::size_t>(std::min<uint64_t>(criticalPackets.size(), idCycle));
    std::size_t examined = 0;
    const uint32_t wait = resendAfterMs();
    for (std::size_t i = 0; i < reach && examined < wanted; ++i) {
        packet* entry = criticalPackets[i];
        if (!entry)
            continue;
        ++examined;
        // An id whose earlier holder the peer has not been told to forget
        // would be taken there for a repeat of it.
        if (!entry->sentOnce && clearing.contains(entry->packetId))
            continue;
        if (entry->sentOnce) {
            // A peer that has stopped answering is not sent its window over
            // and over: from the third resend on, each waits twice the one
            // before, up to resendMs. The second waits no longer than the
            // first, as one datagram in twenty lost on a lossy link makes two
            // losses of one in a row (data or acknowledgement) common, while
            // three are rare.
            const unsigned doublings = std::min<unsigned>(entry->resends > 0 ? entry->resends - 1u : 0u, 16u);
            uint64_t backedOff = std::min<uint64_t>(uint64_t(wait) << doublings, std::max(wait, link.resendMs));
            if (msSince(now, entry->timestamp) < backedOff)
                continue;
            if (entry->resends < UINT8_MAX)
                ++entry->resends;
        }
        entry->timestamp = now;
        entry->sentOnce = true;
        enqueue(new packet(*entry));
    }
}

std::vector<packet*> reliableEndpoint::takeSendBatch(int limit)
{
    std::size_t k = std::min<std::size_t>({std::size_t(limit), queuedPackets.size(), std::size_t(link.packetsPerTick)});
    std::vector<packet*> batch;
    batch.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        packet* datagram = queuedPackets[i];
        releaseBytes(datagram);
        if (datagram->getByteLength() < link.maxPacketSize) {
            batch.push_back(datagram);
        } else {
            printOversizeLine();
            delete datagram;
        }
    }
    queuedPackets.erase(queuedPackets.begin(), queuedPackets.begin() + static_cast<std::ptrdiff_t>(k));
    return batch;
}

void reliableEndpoint::discardBacklog()
{
    backlogDiscarded = true;
    for (packet* p : criticalPackets)
        if (p) {
            releaseBytes(p);
            delete p;
        }
    for (packet* p : queuedPackets) {
        releaseBytes(p);
        delete p;
    }
    criticalPackets.clear();
    queuedPackets.clear();
    unacknowledgedCount = 0;
    for (packet* p : forgetOrder()) {
        releaseBytes(p);
        delete p;
    }
}

void reliableEndpoint::giveUpBacklog(givenUpBacklogs& into)
{
    backlogDiscarded = true;
    for (packet* p : forgetOrder())
        queuedPackets.push_back(p);
    if (heldBytesTotal)
        *heldBytesTotal -= heldBytes;
    into.add(std::move(criticalPackets), std::move(queuedPackets), heldBytes);
    heldBytes = 0;
    unacknowledgedCount = 0;
}

bool reliableEndpoint::backlogExceeded() const
{
    return criticalPackets.size() + heldCount > maxCriticalBacklog || queuedPackets.size() > maxQueuedDatagrams;
}

bool reliableEndpoint::stoppedAcknowledging(uint32_t now) const
{
    return unacknowledgedCount > 0 && msSince(now, acknowledgementOwedSinceMs) > acknowledgementStallMs;
}

bool reliableEndpoint::backlogStuck(uint32_t now)
{
    if (waitingCount() <= largeBacklogDatagrams) {
        largeBacklog.open = false;
        return false;
    }
    if (largeBacklog.open && msSince(now, largeBacklog.sinceMs) < backlogShrinkMs)
        return false;
    // Acknowledged in order, as many as waited at the start means all of
    // those went through: a long burst that drains no faster than the
    // sender adds to it passes too.
    if (largeBacklog.open && waitingCount() >= largeBacklog.waiting &&
        acknowledgedCount - largeBacklog.acknowledged < largeBacklog.waiting)
        return true;
    largeBacklog = {true, now, waitingCount(), acknowledgedCount};
    return false;
}

void reliableEndpoint::enqueue(packet* datagram)
{
    queuedPackets.push_back(datagram);
    holdBytes(datagram);
}

void reliableEndpoint::holdBytes(const packet* datagram)
{
    countBytes(heapFootprint(datagram), 0);
}

void reliableEndpoint::releaseBytes(const packet* datagram)
{
    countBytes(0, heapFootprint(datagram));
}

void reliableEndpoint::countBytes(std::size_t added, std::size_t removed)
{
    heldBytes = heldBytes + added - removed;
    if (heldBytesTotal)
        *heldBytesTotal = *heldBytesTotal + added - removed;
}

} // namespace zun
