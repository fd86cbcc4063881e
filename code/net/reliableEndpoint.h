#pragma once
// One side of a connection's reliable delivery: numbered reliable datagrams
// resent until acknowledged, batched acknowledgements, the duplicate list
// emptied by clears, and the queue of datagrams for the next send. Both ends
// follow the same rules; the client side puts its slot index in front of
// every datagram it builds.

#include "errors.h"
#include "givenUpBacklogs.h"
#include "idSet.h"
#include "orderedDelivery.h"
#include "packet.h"
#include "protocol.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zun {

struct endpointSettings {
    uint8_t packetIdBits = 18;
    uint16_t maxPacketSize = 1500;
    uint8_t packetsPerTick = 100;
    uint32_t resendMs = 5000;
};

class reliableEndpoint {
public:
    endpointSettings link;
    uint32_t packetIdMask;
    int32_t maxIdsPerPacket;
    // Written in front of every datagram this side builds.
    unsigned prefixBits = 0;
    uint32_t prefixValue = 0;

    uint32_t nextPacketId = 0;
    uint32_t ackTimerMs = 0;
    std::deque<uint32_t> pendingAcks;
    idSet receivedIds;
    // Reliable datagrams to the peer in the order their ids were given, each
    // id following the one before it round the id cycle, so that an id is
    // found by its distance from the first. An acknowledged entry turns null
    // in place and leaves once it reaches the front. The list may hold more
    // datagrams than there are ids; only those less than one id cycle from
    // the front are ever sent, so no two in flight share an id and an id
    // comes round again only once its previous holder was acknowledged.
    std::deque<packet*> criticalPackets;
    uint32_t firstCriticalId = 0; // the id of criticalPackets.front()
    std::size_t unacknowledgedCount = 0; // the entries that are not null
    std::deque<packet*> queuedPackets;
    // Bytes of the packets in criticalPackets and queuedPackets.
    std::size_t heldBytes = 0;
    // A total over several endpoints that heldBytes is part of, or null.
    std::size_t* heldBytesTotal = nullptr;
    // Its backlog was given up to keep all backlogs within their bound:
    // nothing more is held for it, and its connection is to end.
    bool backlogDiscarded = false;
    // Reliable datagrams the peer has acknowledged so far.
    uint64_t acknowledgedCount = 0;
    // Since when the backlog has been over largeBacklogDatagrams, as of the
    // start of the current span of backlogShrinkMs: what waited then and
    // how many were acknowledged by then.
    struct backlogWatch {
        bool open = false;
        uint32_t sinceMs = 0;
        std::size_t waiting = 0;
        uint64_t acknowledged = 0;
    };
    backlogWatch largeBacklog;
    // Since when the peer owes an acknowledgement: the last one that took a
    // waiting reliable datagram, or the moment one began waiting.
    uint32_t acknowledgementOwedSinceMs = 0;
    // What the peer's acknowledgements tell of its link: the round trip
    // (from sending a datagram sent once to the acknowledgement batch that
    // names it, the least of each batch), smoothed with its variation, and
    // when it was first measured.
    struct roundTripMeasure {
        bool measured = false;
        uint32_t smoothedMs = 0;
        uint32_t variationMs = 0;
    };
    roundTripMeasure roundTrip;
    // The count of acknowledged datagrams at each acknowledgement of the
    // last linkMeasureMs, for the peer's intake.
    std::deque<std::pair<uint32_t, uint64_t>> acknowledgedHistory;
    // Ids named by acknowledgements and not yet put into a clear, each once,
    // with when its clear may go: once no copy of it can still be on its way,
    // so that a late copy is taken for a repeat, never handed on again.
    std::vector<std::pair<uint32_t, uint32_t>> pendingClears; // id, due
    // Reliable messages about an object that wait for an earlier one about
    // it to be acknowledged (see messageTopic.h); each holds a copy of its
    // payload.
    std::size_t heldCount = 0;
    zunError lastError = noError;

    explicit reliableEndpoint(const endpointSettings& settings);
    virtual ~reliableEndpoint();
    reliableEndpoint(const reliableEndpoint&) = delete;
    reliableEndpoint& operator=(const reliableEndpoint&) = delete;

    // A new datagram holding only the prefix, with room for its kind, an id
    // and a payload of `payloadBits` after it.
    packet* startDatagram(unsigned payloadBits = 0) const;
    // Largest game payload, in bits, that fits one datagram as a reliable one.
    unsigned maxReliablePayloadBits() const;

    // Queues a payload: unreliably at once, or reliably under a new id.
    // False (with a standard-output line) for a reliable payload too large
    // for one datagram, and false for any once more than maxBacklogBytes
    // are held or the backlog was discarded.
    bool queuePayload(packet* payload, bool reliable);

    // A received reliable datagram, cursor after its kind bits. True when it
    // is new and must be delivered; its cursor is then at the payload.
    bool acceptCritical(packet* datagram, uint32_t now);
    // A received acknowledgement: forget the named reliable datagrams and
    // note their ids for a clear. False (error 7) for a bad count.
    bool acceptAcknowledge(packet* datagram);
    // A received clear: forget the named ids from the duplicate list.
    bool acceptClear(packet* datagram);

    // Drops the acknowledged entries that have reached the front.
    void dropAcknowledged();
    // Queues clears naming every noted id whose clear is due, in as few
    // datagrams as they fit.
    void queueClears(uint32_t now);
    // At most one acknowledgement datagram per interval.
    void queueAckBatch(uint32_t now);
    // Queues copies of the reliable datagrams due for (re)sending among the
    // oldest `limit`.
    void queueDueCriticals(int limit, uint32_t now);
    // Takes up to `limit` queued datagrams that fit one datagram buffer;
    // oversized ones are dropped with a standard-output line. The caller
    // sends the bytes and deletes the packets.
    std::vector<packet*> takeSendBatch(int limit);

    // Reliable datagrams a long transfer may still queue: the window less
    // those the peer has yet to acknowledge. Acknowledged ones held behind
    // a lost one do not count: the peer keeps up all the same.
    std::size_t reliableRoom() const
    {
        return waitingCount() < reliableWindow ? reliableWindow - waitingCount() : 0;
    }
    // Reliable messages the peer has yet to acknowledge, those held back
    // behind an earlier one about the same object included.
    std::size_t waitingCount() const { return unacknowledgedCount + heldCount; }

    // How long a reliable datagram waits for its acknowledgement before it
    // is sent again: the measured round trip and the acknowledgement batch,
    // within shortestResendMs and the setting's resendMs.
    uint32_t resendAfterMs() const;
    // Reliable datagrams the peer acknowledged a second, over the last
    // linkMeasureMs: what its link takes.
    double acknowledgedPerSecond(uint32_t now) const;
    // Its link keeps up: decoration may be sent to it.
    bool takesDecoration() const { return waitingCount() <= decorationBacklogDatagrams; }

    // Frees everything held for the peer and holds nothing more.
    void discardBacklog();
    // Hands everything held for the peer over to `into`, to be freed later,
    // and holds nothing more.
    void giveUpBacklog(givenUpBacklogs& into);

    // The peer makes us hold more datagrams than the caps allow.
    bool backlogExceeded() const;
    // Reliable datagrams wait and none was acknowledged for longer than
    // acknowledgementStallMs.
    bool stoppedAcknowledging(uint32_t now) const;
    // Called once a run: true when the backlog has been large for a whole
    // span of backlogShrinkMs and neither fell below what waited at the
    // span's start nor had that many acknowledged (largeBacklog then tells
    // the span). Otherwise a span that ended starts the next one.
    bool backlogStuck(uint32_t now);

private:
    // The lines of the messages about objects that await acknowledgement or
    // wait for an earlier one (see orderedDelivery.cpp), and what their
    // entries take of the heap.
    objectLines lines;
    std::size_t orderEntryBytes = 0;
    // What of the two is counted in heldBytes.
    std::size_t orderBytesCounted = 0;

    void enqueue(packet* datagram);
    // A new reliable datagram for the payload under the next id, appended.
    packet* release(const packet& payload);
    // The datagram of a reliable payload under a given id.
    packet* criticalDatagram(const packet& payload, uint32_t id) const;
    bool queueAbout(packet& payload);
    // A restatement takes the place of the unsent ones it restates.
    void restate(messageTopic& topic, std::vector<uint64_t>& touched);
    // A removal takes back what never left of its objects; true when what
    // made them there never left either, so the removal need not go.
    bool takeBack(const messageTopic& removal, std::vector<uint64_t>& touched);
    // What a gathering found: messages that together tell the peer nothing,
    // and those it looked at in vain (marked so).
    struct gathering {
        std::vector<orderedMessage*> found;
        std::vector<orderedMessage*> refused;
    };
    // From the messages in `from` on, the makings and removals that never
    // left and whose objects' lives between them (from a making to its
    // removal, or to `end`, the removal queued, or to a sweep) hold nothing
    // that left or stays: they go into g.found, or into g.refused when any
    // of them cannot go.
    bool gather(std::vector<orderedMessage*> from, const messageTopic& end, gathering& g);
    // What the removal makes needless after the last removal of its objects.
    void takeBackTails(const messageTopic& removal, std::vector<uint64_t>& touched);
    // The message has not gone out to the peer, and may still be taken back.
    bool unsent(const orderedMessage* m) const;
    // Every message that may now go goes, from the lines of the objects in
    // `touched` on: the one routine through which every change of what a
    // message waits for passes.
    void releaseReady(std::vector<uint64_t>& touched);
    void releaseHeld(orderedMessage* m, std::vector<uint64_t>& touched);
    // Takes a message that never left out of the lines and the queues.
    void withdraw(orderedMessage* m, std::vector<uint64_t>& touched);
    // The peer has its message: the next ones about its objects may go.
    void acknowledged(orderedMessage* m);
    void eraseFromLines(orderedMessage* m, std::vector<uint64_t>& touched);
    void deleteEntry(orderedMessage* m);
    // Brings heldBytes in line with what the ordering takes.
    void countOrderBytes();
    // Forgets what waits for which object, handing back the payloads held.
    std::deque<packet*> forgetOrder();
    void holdBytes(const packet* datagram);
    void releaseBytes(const packet* datagram);
    void countBytes(std::size_t added, std::size_t removed);
    idSet clearing; // the ids in pendingClears
    uint64_t idCycle; // how many ids there are before they start again

    bool readCount(packet* datagram, unsigned& count);
    void measureRoundTrip(uint32_t sampleMs);
    void noteAcknowledged(uint32_t now);
    // Ids that go into one acknowledgement or clear of `waiting` ids.
    std::size_t idsForOneDatagram(std::size_t waiting) const;
    // The position in criticalPackets of the unacknowledged datagram with
    // this id, or criticalPackets.size().
    std::size_t findCritical(uint32_t id) const;
};

// Reads the leading kind bits of a datagram.
datagramKind readKind(packet* datagram);
void writeKind(packet* datagram, datagramKind kind);

} // namespace zun
