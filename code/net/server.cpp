#include "server.h"

#include "clock.h"
#include "connectionLimits.h"
#include "logger.h"
#include "protocol.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstdio>

namespace zun {

// serverClientHandle

namespace {
endpointSettings linkOf(const networkingPreferences& s)
{
    endpointSettings link;
    link.packetIdBits = s.packetIdBits;
    link.maxPacketSize = s.maxPacketSize;
    link.packetsPerTick = s.packetsPerTick;
    link.resendMs = s.resendMs;
    return link;
}

// Why a client must go for what it makes us hold, or empty: a backlog over
// the memory bound, over the caps while it has stopped acknowledging, or
// large and not shrinking. A backlog that the client works off only takes
// time to send.
std::string sendBacklogFault(serverClientHandle& client, uint32_t now)
{
    if (client.heldBytes > maxBacklogBytes)
        return std::to_string(client.heldBytes) + " bytes held, over the bound of " +
               std::to_string(maxBacklogBytes) + " bytes";
    if (client.backlogExceeded() && client.stoppedAcknowledging(now))
        return std::to_string(client.criticalPackets.size() + client.heldCount) + " reliable and " +
               std::to_string(client.queuedPackets.size()) + " queued datagrams, none acknowledged for " +
               std::to_string(msSince(now, client.acknowledgementOwedSinceMs)) + " ms";
    if (client.backlogStuck(now)) {
        const reliableEndpoint::backlogWatch& span = client.largeBacklog;
        return std::to_string(client.waitingCount()) + " reliable datagrams waiting, not fewer than the " +
               std::to_string(span.waiting) + " waiting " + std::to_string(msSince(now, span.sinceMs)) +
               " ms ago, and " + std::to_string(client.acknowledgedCount - span.acknowledged) +
               " acknowledged since";
    }
    return {};
}

void logBacklogDrop(const serverClientHandle& client, const std::string& fault)
{
    info("Dropping client " + client.ipText + " in slot " + std::to_string(client.slotIndex) +
         " for its send backlog: " + fault);
}

} // namespace

serverClientHandle::serverClientHandle(server* parent, const IPaddress& address, int32_t slot, uint32_t now)
    : reliableEndpoint(linkOf(parent->settings)), parentServer(parent), clientAddress(address),
      ipText(addressText(address)), slotIndex(slot), lastHeardMs(now), admissionDueMs(now + admissionDeadlineMs)
{
    heldBytesTotal = &parent->heldBytesTotal;
}

serverClientHandle::~serverClientHandle()
{
    for (const waitingDatagram& waiting : receivedPackets)
        delete waiting.datagram;
}

bool serverClientHandle::send(packet* payload, bool reliable)
{
    if (!payload) {
        parentServer->lastError = invalidArgument;
        return false;
    }
    if (payload->getStreamPos() == 0) {
        std::printf("serverClientHandle::send - Attempted to send size 0 packet!\n");
        std::fflush(stdout);
        return true;
    }
    bool queued = queuePayload(payload, reliable);
    // Checked as the total grows, so that one sender's burst cannot take it
    // far past the bound before the next run.
    if (parentServer->heldBytesTotal > parentServer->totalBacklogBound)
        parentServer->shedLargestBacklogs();
    return queued;
}

bool serverClientHandle::kick(unsigned reason)
{
    if (parentServer->disconnectCallback)
        parentServer->disconnectCallback(parentServer, this);
    if (reason == 0)
        return true;
    packet datagram;
    writeKind(&datagram, datagramKind::disconnect);
    datagram.writeUInt(reason, 32);
    return sendPacket(&datagram);
}

bool serverClientHandle::sendPacket(packet* datagram)
{
    if (!parentServer->socket ||
        !parentServer->socket->sendTo(clientAddress, {datagram->data.data(), datagram->getByteLength()})) {
        parentServer->lastError = sendFailed;
        return false;
    }
    return true;
}

void serverClientHandle::processNormalPacket(packet* datagram)
{
    if (parentServer->receiveCallback)
        parentServer->receiveCallback(parentServer, this, datagram);
    delete datagram;
}

bool serverClientHandle::processStreamPacket(packet* datagram)
{
    delete datagram;
    return true;
}

bool serverClientHandle::processCriticalPacket(packet* datagram)
{
    server* owner = parentServer;
    // Bookkeeping first: the callback may kick this client.
    if (acceptCritical(datagram, getTicks()) && owner->receiveCallback)
        owner->receiveCallback(owner, this, datagram);
    delete datagram;
    return true;
}

bool serverClientHandle::processAcknowledgePacket(packet* datagram)
{
    bool ok = acceptAcknowledge(datagram);
    if (!ok)
        parentServer->lastError = protocolViolation;
    delete datagram;
    return ok;
}

bool serverClientHandle::processClearPacket(packet* datagram)
{
    bool ok = acceptClear(datagram);
    if (!ok)
        parentServer->lastError = protocolViolation;
    delete datagram;
    return ok;
}

bool serverClientHandle::sendCriticalPackets(int limit)
{
    queueDueCriticals(limit, getTicks());
    return true;
}

bool serverClientHandle::sendPacketQueues(int limit)
{
    if (queuedPackets.empty())
        return true;
    std::vector<packet*> batch = takeSendBatch(limit);
    std::vector<std::span<const unsigned char>> datagrams;
    datagrams.reserve(batch.size());
    for (packet* p : batch)
        datagrams.emplace_back(p->data.data(), p->getByteLength());
    int sent = datagrams.empty() ? 0 : parentServer->socket->sendManyTo(clientAddress, datagrams);
    for (packet* p : batch)
        delete p;
    if (sent != static_cast<int>(datagrams.size())) {
        parentServer->lastError = sendFailed;
        return false;
    }
    return true;
}

void returnFreeHeap()
{
    malloc_trim(0);
}

// server

server::server(const networkingPreferences& preferences) : settings(preferences)
{
    setUp(nullptr, true);
}

server::server(const networkingPreferences& preferences, std::unique_ptr<datagramSocket> givenSocket)
    : settings(preferences)
{
    setUp(std::move(givenSocket), false);
}

void server::setUp(std::unique_ptr<datagramSocket> givenSocket, bool openOwnSocket)
{
    if (settings.packetIdBits == 0 || settings.packetIdBits > 32 || settings.maxClients < 1 ||
        settings.maxClients > 255 || settings.port == 0 || settings.packetsPerTick == 0 ||
        settings.maxPacketSize < 8) {
        lastError = preferenceOutOfRange;
        return;
    }
    clientIdBits = settings.maxClients == 1 ? 1 : std::bit_width(settings.maxClients - 1);
    maxIdsPerPacket = (int32_t(settings.maxPacketSize) * 8 - 32) / settings.packetIdBits;
    packetIdMask = settings.packetIdBits >= 32 ? 0xFFFFFFFFu : (1u << settings.packetIdBits) - 1;
    socket = openOwnSocket ? openUdpSocket(settings.port, settings.packetsPerTick + 1, settings.maxPacketSize,
                                          serverReceiveBufferBytes)
                           : std::move(givenSocket);
    if (!socket || !socket->isOpen()) {
        lastError = sdlError;
        return;
    }
    clientSlots.assign(settings.maxClients, nullptr);
    usable = true;
}

server::~server()
{
    for (const waitingDatagram& waiting : receivedPackets)
        delete waiting.datagram;
    for (serverClientHandle*& slot : clientSlots) {
        delete slot;
        slot = nullptr;
    }
}

zunError server::getError()
{
    zunError e = lastError;
    lastError = noError;
    return e;
}

std::string server::getErrorText()
{
    zunError e = getError();
    std::string text = getErrorString(e);
    if ((e == sdlError || e == socketNotReady || e == sendFailed) && socket)
        text += " " + socket->lastFailure();
    return text;
}

serverClientHandle* server::clientInSlot(int slot) const
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= clientSlots.size())
        return nullptr;
    return clientSlots[static_cast<std::size_t>(slot)];
}

serverClientHandle* server::clientAt(const IPaddress& address) const
{
    for (serverClientHandle* client : clientSlots)
        if (client && !client->removing && sameAddress(client->clientAddress, address))
            return client;
    return nullptr;
}

bool server::holds(const serverClientHandle* client) const
{
    return client && clientInSlot(client->slotIndex) == client;
}

bool server::send(packet* payload, bool reliable, int slot)
{
    if (!usable)
        return false;
    bool ok = true;
    if (slot == -1) {
        for (std::size_t i = 0; i < clientSlots.size(); ++i)
            if (clientSlots[i] && !clientSlots[i]->send(payload, reliable))
                ok = false;
        return ok;
    }
    if (serverClientHandle* client = clientInSlot(slot))
        return client->send(payload, reliable);
    return true;
}

bool server::removeClient(serverClientHandle* client, unsigned reason)
{
    if (!holds(client) || client->removing)
        return false;
    client->removing = true;
    int32_t slot = client->slotIndex;
    bool result = client->kick(reason);
    // The callback may have done anything, but it cannot free this slot.
    clientSlots[static_cast<std::size_t>(slot)] = nullptr;
    giveUpBacklogOf(client);
    delete client;
    --connectedClients;
    return result;
}

bool server::kick(serverClientHandle* client, unsigned reason)
{
    if (!client) {
        lastError = invalidArgument;
        return false;
    }
    return removeClient(client, reason);
}

void server::admit(serverClientHandle* client)
{
    if (holds(client))
        client->admitted = true;
}

void server::extendAdmission(serverClientHandle* client, uint32_t ms)
{
    if (!holds(client) || client->admitted)
        return;
    uint32_t due = getTicks() + ms;
    if (msAfter(due, client->admissionDueMs))
        client->admissionDueMs = due;
}

void server::shedLargestBacklogs()
{
    // Nothing is removed here: a sender may be walking the clients. What
    // the largest holds is given up at once, and its connection ends on the
    // next run.
    while (heldBytesTotal > totalBacklogBound) {
        serverClientHandle* largest = nullptr;
        for (serverClientHandle* client : clientSlots)
            if (client && !client->removing && !client->backlogDiscarded &&
                (!largest || client->heldBytes > largest->heldBytes))
                largest = client;
        if (!largest)
            break;
        logBacklogDrop(*largest, std::to_string(largest->heldBytes) + " bytes held, the most of the " +
                                     std::to_string(heldBytesTotal) +
                                     " bytes held for all clients, over their bound of " +
                                     std::to_string(totalBacklogBound) + " bytes");
        giveUpBacklogOf(largest);
    }
}

void server::giveUpBacklogOf(serverClientHandle* client)
{
    givenUpBacklogBytes += client->heldBytes;
    client->giveUpBacklog(givenUp);
}

void server::freeGivenUpBacklogs()
{
    // A hand-back's time grows with the stretches of free memory it finds,
    // which the heap's own churn adds to every run: each returns one step's,
    // in the run after the step, and frees nothing itself.
    if (handBackDue) {
        handBackDue = false;
        if (returnFreedMemory)
            returnFreedMemory();
        if (givenUp.empty())
            givenUpBacklogBytes = 0;
        return;
    }
    if (givenUp.freeSome(backlogFreeStepBytes) > 0 && givenUpBacklogBytes > backlogTrimBytes)
        handBackDue = true;
}

bool server::dropLateAdmissions(uint32_t now)
{
    bool ok = true;
    // The disconnect callback may kick anyone: every slot is looked at afresh.
    for (std::size_t i = 0; i < clientSlots.size(); ++i) {
        serverClientHandle* client = clientSlots[i];
        if (!client || client->removing || client->admitted || !msAfter(now, client->admissionDueMs))
            continue;
        info("Dropping client " + client->ipText + " in slot " + std::to_string(client->slotIndex) +
             ": not admitted in time");
        // To the client the server stopped answering, as in a time-out.
        if (!removeClient(client, kickReasonTimeout))
            ok = false;
    }
    return ok;
}

std::deque<waitingDatagram>* server::waitingListFor(packet* datagram)
{
    datagram->seek(0);
    if (datagram->readUInt(32) == connectionRequestCode) {
        serverClientHandle* held = clientAt(datagram->sourceAddress);
        return held ? &held->receivedPackets : &receivedPackets;
    }
    datagram->seek(0);
    int slot = static_cast<int>(datagram->readUInt(static_cast<unsigned char>(clientIdBits)));
    serverClientHandle* client = clientInSlot(slot);
    if (client && !client->removing && sameAddress(client->clientAddress, datagram->sourceAddress))
        return &client->receivedPackets;
    return nullptr;
}

bool server::receivePackets()
{
    // Each sender's waiting datagrams are bounded on their own: a flood
    // drops the flooder's datagrams, not those of others.
    const std::size_t cap = receivedBacklogRuns * settings.packetsPerTick;
    const int perCall = settings.packetsPerTick + 1;
    for (int call = 0; call < receiveCallsPerRun; ++call) {
        std::vector<packet*> arrived;
        switch (socket->receive(arrived, perCall)) {
        case receiveStatus::failed:
            lastError = sdlError;
            return false;
        case receiveStatus::notReady:
            lastError = socketNotReady;
            return false;
        case receiveStatus::nothingWaiting:
            return true;
        case receiveStatus::received:
            break;
        }
        for (packet* p : arrived) {
            std::deque<waitingDatagram>* waiting = waitingListFor(p);
            if (waiting && waiting->size() < cap)
                waiting->push_back({arrivals++, p});
            else
                delete p;
        }
        if (arrived.size() < static_cast<std::size_t>(perCall))
            break;
    }
    return true;
}

std::vector<packet*> server::takeFairShare(std::size_t limit)
{
    // Clients, then the unknown senders as one.
    std::vector<std::deque<waitingDatagram>*> senders;
    for (serverClientHandle* client : clientSlots)
        if (client && !client->receivedPackets.empty())
            senders.push_back(&client->receivedPackets);
    if (!receivedPackets.empty())
        senders.push_back(&receivedPackets);

    // Shares: one more for each sender in turn that still has one waiting.
    std::vector<std::size_t> shares(senders.size(), 0);
    for (std::size_t taken = 0, added = 1; taken < limit && added > 0;) {
        added = 0;
        for (std::size_t i = 0; i < senders.size() && taken < limit; ++i) {
            if (shares[i] < senders[i]->size()) {
                ++shares[i];
                ++taken;
                ++added;
            }
        }
    }
    std::vector<waitingDatagram> taken;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        auto end = senders[i]->begin() + static_cast<std::ptrdiff_t>(shares[i]);
        taken.insert(taken.end(), senders[i]->begin(), end);
        senders[i]->erase(senders[i]->begin(), end);
    }
    std::sort(taken.begin(), taken.end(),
              [](const waitingDatagram& a, const waitingDatagram& b) { return a.arrival < b.arrival; });
    std::vector<packet*> batch;
    batch.reserve(taken.size());
    for (const waitingDatagram& waiting : taken)
        batch.push_back(waiting.datagram);
    return batch;
}

bool server::processPackets(unsigned limit)
{
    bool ok = true;
    // Taken off the lists first: callbacks cannot disturb the iteration.
    std::vector<packet*> batch = takeFairShare(limit);

    for (packet* datagram : batch) {
        datagram->seek(0);
        if (datagram->readUInt(32) == connectionRequestCode) {
            if (!processConnectionPacket(datagram))
                ok = false;
            continue;
        }
        datagram->seek(0);
        datagram->lastError = noError;
        int slot = static_cast<int>(datagram->readUInt(static_cast<unsigned char>(clientIdBits)));
        serverClientHandle* client = clientInSlot(slot);
        if (!client || client->removing || !sameAddress(client->clientAddress, datagram->sourceAddress)) {
            delete datagram;
            continue;
        }
        if (msAfter(datagram->timestamp, client->lastHeardMs))
            client->lastHeardMs = datagram->timestamp;
        client->receivedTraffic = true;

        switch (readKind(datagram)) {
        case datagramKind::keepAlive:
            delete datagram;
            break;
        case datagramKind::normal:
            client->processNormalPacket(datagram);
            break;
        case datagramKind::critical:
            client->processCriticalPacket(datagram);
            break;
        case datagramKind::acknowledge:
            if (!client->processAcknowledgePacket(datagram))
                ok = false;
            break;
        case datagramKind::clear:
            if (!client->processClearPacket(datagram))
                ok = false;
            break;
        case datagramKind::disconnect:
            if (!processDisconnectPacket(client, datagram))
                ok = false;
            break;
        }
    }
    return ok;
}

bool server::processDisconnectPacket(serverClientHandle* client, packet* datagram)
{
    bool ok = true;
    if (datagram->readUInt(32) != disconnectGuard) {
        lastError = protocolViolation;
        ok = false;
    } else if (!client) {
        lastError = invalidArgument;
        ok = false;
    } else {
        removeClient(client, 0);
    }
    delete datagram;
    return ok;
}

void server::sendAccept(serverClientHandle* client)
{
    packet accept;
    accept.writeUInt(connectionAcceptCode, 32);
    accept.writeUInt(static_cast<unsigned>(clientIdBits), 8);
    accept.writeUInt(static_cast<unsigned>(client->slotIndex), static_cast<unsigned char>(clientIdBits));
    accept.writeUInt(settings.packetIdBits, 8);
    client->sendPacket(&accept); // a failed send records error 8; the connection stands
}

bool server::sendServerFull(const IPaddress& to)
{
    const unsigned char full[4] = {serverFullCode & 0xFF, (serverFullCode >> 8) & 0xFF, (serverFullCode >> 16) & 0xFF,
                                   serverFullCode >> 24};
    bool sent = socket->sendTo(to, full);
    if (!sent)
        lastError = sendFailed;
    return sent;
}

bool server::addressHasRoom(const IPaddress& address) const
{
    int held = 0, unadmitted = 0;
    for (const serverClientHandle* client : clientSlots) {
        if (!client || client->removing || client->clientAddress.host != address.host)
            continue;
        ++held;
        if (!client->admitted)
            ++unadmitted;
    }
    return held < maxConnectionsPerAddress && unadmitted < maxUnadmittedPerAddress;
}

bool server::processConnectionPacket(packet* request)
{
    // One slot per address and port: server datagrams carry no slot, so two
    // would mix two reliable streams on one socket.
    if (serverClientHandle* held = clientAt(request->sourceAddress)) {
        if (!held->receivedTraffic) {
            // Its accept was lost, or the request came twice: answer again,
            // but a request alone keeps no slot, so it extends nothing.
            sendAccept(held);
            delete request;
            return true;
        }
        // The client starts over. Its old connection ends as a silent one
        // does, but unannounced: a kick datagram would reach the new one.
        removeClient(held, 0);
    }
    int freeSlot = -1;
    for (std::size_t i = 0; i < clientSlots.size(); ++i) {
        if (!clientSlots[i]) {
            freeSlot = static_cast<int>(i);
            break;
        }
    }
    // A host at its allowance is answered as a full server: to its client
    // there is no room, and it may try again later.
    if (freeSlot < 0 || !addressHasRoom(request->sourceAddress)) {
        bool sent = sendServerFull(request->sourceAddress);
        delete request;
        return sent;
    }
    ++connectedClients;
    serverClientHandle* client = new serverClientHandle(this, request->sourceAddress, freeSlot, getTicks());
    clientSlots[static_cast<std::size_t>(freeSlot)] = client;
    sendAccept(client);

    if (connectCallback)
        connectCallback(this, client);
    delete request;
    return true;
}

bool server::run()
{
    if (!usable)
        return false;
    bool ok = true;
    if (!receivePackets())
        ok = false;
    // Silence counts up to this look at the socket, not to the end of the
    // callbacks: one that runs long (a script's burst) kept us from reading
    // what clients sent meanwhile, and they are not silent for it.
    const uint32_t lookedAt = getTicks();
    if (!processPackets(settings.packetsPerTick))
        ok = false;

    shedLargestBacklogs();
    uint32_t now = getTicks();
    // Time-outs, and peers that make us hold too much. Callbacks may kick
    // anyone, so every slot is looked at afresh.
    for (std::size_t i = 0; i < clientSlots.size(); ++i) {
        serverClientHandle* client = clientSlots[i];
        if (!client || client->removing)
            continue;
        // Its line was logged when its backlog was given up.
        if (client->backlogDiscarded) {
            if (!removeClient(client, kickReasonTimeout))
                ok = false;
            continue;
        }
        // Connected by this run's callbacks, or heard of in what they read
        // later: after the look, so not silent.
        bool silent = msAfter(lookedAt, client->lastHeardMs) && msSince(lookedAt, client->lastHeardMs) > settings.timeoutMs;
        std::string backlog = silent ? std::string() : sendBacklogFault(*client, now);
        if (!backlog.empty())
            logBacklogDrop(*client, backlog);
        // The client knows no reason for a backlog; to it the server stopped
        // hearing from it, as in a time-out.
        if (silent || !backlog.empty())
            if (!removeClient(client, kickReasonTimeout))
                ok = false;
    }
    if (!dropLateAdmissions(now))
        ok = false;
    freeGivenUpBacklogs();
    for (serverClientHandle* client : clientSlots) {
        if (client) {
            client->dropAcknowledged();
            client->queueClears(now);
        }
    }
    for (serverClientHandle* client : clientSlots)
        if (client)
            client->queueAckBatch(now);
    for (serverClientHandle* client : clientSlots) {
        if (!client)
            continue;
        client->sendCriticalPackets(criticalPacketsPerRun);
        if (!client->sendPacketQueues(datagramsPerRun))
            ok = false;
    }
    return ok;
}

} // namespace zun
