#include "reliableEndpoint.h"

#include "clock.h"
#include "protocol.h"

#include <algorithm>
#include <cstdio>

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
      receivedIds(settings.packetIdBits)
{
}

reliableEndpoint::~reliableEndpoint()
{
    for (packet* p : criticalPackets)
        delete p;
    for (packet* p : queuedPackets)
        delete p;
}

packet* reliableEndpoint::startDatagram() const
{
    packet* datagram = new packet();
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
    packet* datagram = startDatagram();
    if (!reliable) {
        writeKind(datagram, datagramKind::normal);
        datagram->writePacket(*payload);
        datagram->critical = false;
        queuedPackets.push_back(datagram);
        return true;
    }
    if (payload->getStreamPos() > maxReliablePayloadBits()) {
        printOversizeLine();
        delete datagram;
        return false;
    }
    uint32_t id = nextPacketId;
    nextPacketId = (id + 2 >= packetIdMask) ? 0 : id + 1;
    writeKind(datagram, datagramKind::critical);
    datagram->writeUInt(id, link.packetIdBits);
    datagram->writePacket(*payload);
    datagram->packetId = id;
    payload->packetId = id;
    datagram->timestamp = 0;
    datagram->sentOnce = false;
    datagram->critical = true;
    criticalPackets.push_back(datagram);
    return true;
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

bool reliableEndpoint::acceptAcknowledge(packet* datagram)
{
    unsigned count;
    if (!readCount(datagram, count))
        return false;
    packet* clearDatagram = startDatagram();
    writeKind(clearDatagram, datagramKind::clear);
    clearDatagram->writeUInt(count, idCountBits);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t id = static_cast<uint32_t>(datagram->readUInt(link.packetIdBits));
        clearDatagram->writeUInt(id, link.packetIdBits);
        for (packet*& entry : criticalPackets) {
            if (entry && entry->packetId == id) {
                delete entry;
                entry = nullptr;
                break;
            }
        }
    }
    clearDatagram->critical = false;
    queuedPackets.push_back(clearDatagram);
    return true;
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
    std::erase(criticalPackets, nullptr);
}

void reliableEndpoint::queueAckBatch(uint32_t now)
{
    if (msSince(now, ackTimerMs) < ackBatchIntervalMs)
        return;
    ackTimerMs = now;
    std::size_t n = pendingAcks.size();
    if (n == 0)
        return;
    std::size_t count = n < std::size_t(maxIdsPerPacket) ? n : std::size_t(maxIdsPerPacket) - 1;
    if (count > maxIdCount)
        count = maxIdCount;
    packet* ack = startDatagram();
    writeKind(ack, datagramKind::acknowledge);
    ack->writeUInt(count, idCountBits);
    for (std::size_t i = 0; i < count; ++i)
        ack->writeUInt(pendingAcks[i], link.packetIdBits);
    pendingAcks.erase(pendingAcks.begin(), pendingAcks.begin() + static_cast<std::ptrdiff_t>(count));
    ack->critical = false;
    queuedPackets.push_back(ack);
}

void reliableEndpoint::queueDueCriticals(int limit, uint32_t now)
{
    std::size_t examined = std::min<std::size_t>(std::size_t(limit), criticalPackets.size());
    for (std::size_t i = 0; i < examined; ++i) {
        packet* entry = criticalPackets[i];
        if (!entry)
            continue;
        if (entry->sentOnce && msSince(now, entry->timestamp) < link.resendMs)
            continue;
        entry->timestamp = now;
        entry->sentOnce = true;
        queuedPackets.push_back(new packet(*entry));
    }
}

std::vector<packet*> reliableEndpoint::takeSendBatch(int limit)
{
    std::size_t k = std::min<std::size_t>({std::size_t(limit), queuedPackets.size(), std::size_t(link.packetsPerTick)});
    std::vector<packet*> batch;
    batch.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        packet* datagram = queuedPackets[i];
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

bool reliableEndpoint::backlogExceeded() const
{
    return criticalPackets.size() > maxCriticalBacklog;
}

} // namespace zun
