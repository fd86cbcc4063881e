#pragma once
// The game's UDP transport: a fixed array of client slots, the connection
// handshake, unreliable and reliable datagrams, time-outs and kicks, driven by
// one run() per tick.

#include "datagramSocket.h"
#include "errors.h"
#include "givenUpBacklogs.h"
#include "packet.h"
#include "reliableEndpoint.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zun {

struct networkingPreferences {
    uint32_t maxClients = 32;
    uint16_t port = 20000;
    uint8_t packetsPerTick = 100;
    uint16_t maxPacketSize = 1500;
    uint8_t packetIdBits = 18;
    uint32_t timeoutMs = 30000;
    uint32_t resendMs = 5000;
};

class server;

// Hands the heap's free pages back to the system (malloc_trim).
void returnFreeHeap();

// A received datagram waiting to be processed, numbered in order of arrival.
struct waitingDatagram {
    uint64_t arrival;
    packet* datagram;
};

// One connected client's slot.
class serverClientHandle : public reliableEndpoint {
public:
    server* parentServer;
    IPaddress clientAddress;
    std::string ipText;
    int32_t slotIndex;
    uint32_t lastHeardMs;
    // Datagrams from this client's address waiting to be processed, in
    // arrival order, bounded apart from every other sender's.
    std::deque<waitingDatagram> receivedPackets;
    // Set by the first datagram other than a connection request: until then
    // a repeated request is answered from this slot.
    bool receivedTraffic = false;
    // Set once its removal has begun: further kicks of it do nothing.
    bool removing = false;
    // Set by the application through server::admit once it lets the client
    // in; until then the connection is dropped at admissionDueMs.
    bool admitted = false;
    uint32_t admissionDueMs;

    serverClientHandle(server* parent, const IPaddress& address, int32_t slot, uint32_t now);
    ~serverClientHandle() override;

    // Queues a copy of the payload for this client. An empty payload is refused
    // (with a standard-output line) but reported as success.
    bool send(packet* payload, bool reliable);
    // Calls the disconnect callback, then tells the client (unless reason 0).
    // The slot is freed by the server, not here.
    bool kick(unsigned reason);
    // The packet's bytes at once, with no transport header.
    bool sendPacket(packet* datagram);
    std::string getIP() const { return ipText; }

    void processNormalPacket(packet* datagram);
    bool processStreamPacket(packet* datagram);
    bool processCriticalPacket(packet* datagram);
    bool processAcknowledgePacket(packet* datagram);
    bool processClearPacket(packet* datagram);
    bool sendCriticalPackets(int limit);
    bool sendPacketQueues(int limit);
};

class server {
public:
    networkingPreferences settings;
    zunError lastError = noError;
    int32_t clientIdBits = 0;
    int32_t maxIdsPerPacket = 0;
    uint32_t packetIdMask = 0;
    std::unique_ptr<datagramSocket> socket;
    std::vector<serverClientHandle*> clientSlots;
    // Connection requests from addresses that hold no slot, waiting to be
    // processed; together they count as one sender. Datagrams from a
    // connected client wait in its handle.
    std::deque<waitingDatagram> receivedPackets;
    std::function<void(server*, serverClientHandle*)> connectCallback;
    std::function<void(server*, serverClientHandle*)> disconnectCallback;
    std::function<void(server*, serverClientHandle*, packet*)> receiveCallback;
    int32_t connectedClients = 0;
    void* userData = nullptr;
    // Bytes held for every client together: the sum of their heldBytes.
    std::size_t heldBytesTotal = 0;
    // Past this total the largest backlogs are given up, largest first.
    std::size_t totalBacklogBound = maxTotalBacklogBytes;
    // The backlogs of clients dropped or given up, freed by the runs a step
    // of backlogFreeStepBytes at a time.
    givenUpBacklogs givenUp;
    // Bytes of backlogs given up since the memory was last handed back with
    // none of them left to free.
    std::size_t givenUpBacklogBytes = 0;
    // Hands the heap's free memory back to the system. Once more than
    // backlogTrimBytes of backlogs were given up, called after each step
    // that frees some of them, by the next run, which frees none.
    std::function<void()> returnFreedMemory = returnFreeHeap;

    // Opens a UDP socket on settings.port through SDL_net.
    explicit server(const networkingPreferences& preferences);
    // Runs over the given socket (tests use an in-memory network).
    server(const networkingPreferences& preferences, std::unique_ptr<datagramSocket> givenSocket);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // False when construction failed; nothing else then works.
    bool isUsable() const { return usable; }

    bool run();
    bool send(packet* payload, bool reliable, int slot = -1);
    bool kick(serverClientHandle* client, unsigned reason);
    // The application has let the client in (its login is accepted): it is
    // no longer dropped for being late, and no longer counts against its
    // address's allowance of connections not yet admitted.
    void admit(serverClientHandle* client);
    // Gives a client not yet admitted at least `ms` from now to be admitted,
    // where it waits on something else than itself; never shortens.
    void extendAdmission(serverClientHandle* client, uint32_t ms);
    zunError getError();
    std::string getErrorText();

    bool receivePackets();
    bool processPackets(unsigned limit);
    bool processConnectionPacket(packet* request);
    bool processDisconnectPacket(serverClientHandle* client, packet* datagram);

    // While all backlogs together hold more than their bound, gives up the
    // largest one's backlog (to givenUp); that client goes on the next run.
    void shedLargestBacklogs();
    // Runs the disconnect callback (and the kick datagram for a reason other
    // than 0), then frees the slot; the client's backlog goes to givenUp.
    // Does nothing for a handle that is not in its slot or whose removal has
    // begun.
    bool removeClient(serverClientHandle* client, unsigned reason);
    // The handle in `slot`, or null.
    serverClientHandle* clientInSlot(int slot) const;
    // The handle whose client has this address and port, or null.
    serverClientHandle* clientAt(const IPaddress& address) const;
    bool holds(const serverClientHandle* client) const;

private:
    bool usable = false;
    uint64_t arrivals = 0; // datagrams received so far
    bool handBackDue = false; // by the next run

    // Moves the client's backlog to givenUp.
    void giveUpBacklogOf(serverClientHandle* client);
    // One step of freeing given-up backlogs, or the hand-back of the last one.
    void freeGivenUpBacklogs();

    void setUp(std::unique_ptr<datagramSocket> givenSocket, bool openOwnSocket);
    // Where a received datagram waits: its client's list, the list of
    // requests from unknown senders, or null when processing would drop it.
    std::deque<waitingDatagram>* waitingListFor(packet* datagram);
    // Up to `limit` waiting datagrams in arrival order, each sender taking
    // an equal share (or all it has, when that is less).
    std::vector<packet*> takeFairShare(std::size_t limit);
    void sendAccept(serverClientHandle* client);
    bool sendServerFull(const IPaddress& to);
    // False when the host of `address` holds its allowance of connections,
    // in all or not yet admitted.
    bool addressHasRoom(const IPaddress& address) const;
    // Drops the clients not admitted by their deadline.
    bool dropLateAdmissions(uint32_t now);
};

} // namespace zun
