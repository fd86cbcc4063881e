/*
 * Runs the client half of the transport over one datagram socket: a handshake state machine, then
 * a reliable endpoint that queues, resends and acknowledges. pump drains the socket through
 * handle, which routes each datagram by state and kind, keeps game payloads in inbox and deletes
 * the rest, then lets the endpoint build one send batch and sends a keep-alive when the line has
 * been idle. waitFor, connect, receive and flush loop that pump with 1 ms pauses.
 * requestConnection must come first, and link exists only after an accept, so every path that
 * touches link checks for the connected state or for a null link.
 */
#include "testClient.h"

#include "boundUdpSocket.h"

#include "clock.h"

#include <SDL.h>
#include <SDL_net.h>

namespace testclient {

bool ensureNetworking()
{
    // The static is set once per process, so a failed init is cached and later calls never retry
    // it.
    static bool ready = SDL_Init(SDL_INIT_TIMER) == 0 && SDLNet_Init() == 0;
    return ready;
}

// Starting lastSentMs at construction delays the first keep-alive by a full keepAliveMs.
testClient::testClient(std::unique_ptr<zun::datagramSocket> givenSocket, const IPaddress& server,
                       const zun::endpointSettings& linkSettings)
    : socket(std::move(givenSocket)), serverAddress(server), settings(linkSettings), lastSentMs(zun::getTicks())
{
}

std::unique_ptr<testClient> testClient::overUdp(const std::string& host, uint16_t port, const std::string& source)
{
    if (!ensureNetworking())
        return nullptr;
    IPaddress address{};
    if (SDLNet_ResolveHost(&address, host.c_str(), port) != 0)
        return nullptr;
    std::unique_ptr<zun::datagramSocket> socket =
        source.empty() ? zun::openUdpSocket(0, 101, 1500) : openBoundUdpSocket(source);
    if (!socket || !socket->isOpen())
        return nullptr;
    return std::make_unique<testClient>(std::move(socket), address);
}

zun::packet* testClient::startDatagram() const
{
    // The caller owns the packet. It opens with the slot written in clientIdBits bits, the prefix
    // that ties the datagram to this client.
    zun::packet* datagram = new zun::packet();
    datagram->writeUInt(static_cast<unsigned>(slot), static_cast<unsigned char>(clientIdBits));
    return datagram;
}

void testClient::sendNow(const zun::packet& datagram)
{
    socket->sendTo(serverAddress, {datagram.data.data(), datagram.getByteLength()});
    lastSentMs = zun::getTicks();
}

void testClient::requestConnection()
{
    zun::packet request;
    // The request is only the bare 32-bit code, with no slot prefix, because no slot has been
    // given yet.
    request.writeUInt(zun::connectionRequestCode, 32);
    sendNow(request);
    state = connectionState::connecting;
}

void testClient::handleConnecting(zun::packet* datagram)
{
    datagram->seek(0);
    uint32_t code = static_cast<uint32_t>(datagram->readUInt(32));
    // Server-full counts only as a bare 4-byte reply. Any other code that is not an accept is
    // ignored, and the client stays connecting.
    if (code == zun::serverFullCode && datagram->receivedLength == 4) {
        state = connectionState::refused;
        return;
    }
    if (code != zun::connectionAcceptCode)
        return;
    // An accept is laid out as code (32 bits), width (8), slot (width bits), packet-id width (8).
    // The endpoint takes the server's packet-id width and this slot as its prefix.
    clientIdBits = static_cast<unsigned>(datagram->readUInt(8));
    slot = static_cast<int>(datagram->readUInt(static_cast<unsigned char>(clientIdBits)));
    packetIdBits = static_cast<unsigned>(datagram->readUInt(8));
    zun::endpointSettings accepted = settings;
    accepted.packetIdBits = static_cast<uint8_t>(packetIdBits);
    link = std::make_unique<zun::reliableEndpoint>(accepted);
    link->prefixBits = clientIdBits;
    link->prefixValue = static_cast<uint32_t>(slot);
    state = connectionState::connected;
}

bool testClient::isRepeatedAccept(zun::packet* datagram) const
{
    // The server answers a request it has already accepted with the same
    // accept; as a normal datagram it would look like a message of type 31,
    // which is never sent unreliably.
    unsigned acceptBytes = (32 + 8 + clientIdBits + 8 + 7) / 8;
    // With clientIdBits = 4 the accept holds 32+8+4+8 = 52 bits, which rounds up to 7 bytes. Only
    // a datagram of exactly that length whose code, width and slot all match counts as a repeat.
    datagram->seek(0);
    return datagram->receivedLength == acceptBytes && datagram->readUInt(32) == zun::connectionAcceptCode &&
           datagram->readUInt(8) == clientIdBits &&
           datagram->readUInt(static_cast<unsigned char>(clientIdBits)) == static_cast<unsigned>(slot);
}

void testClient::handle(zun::packet* datagram)
{
    // This counts every datagram, including those discarded below.
    ++datagramsReceived;
    if (state == connectionState::connecting) {
        handleConnecting(datagram);
        delete datagram;
        return;
    }
    // Anything that arrives while idle, refused, kicked or disconnected is dropped.
    if (state != connectionState::connected || isRepeatedAccept(datagram)) {
        delete datagram;
        return;
    }
    datagram->seek(0);
    switch (zun::readKind(datagram)) {
    case zun::datagramKind::keepAlive:
        break;
    case zun::datagramKind::normal:
        // The inbox takes ownership, with the cursor left just past the kind, at the payload.
        inbox.emplace_back(datagram);
        return;
    case zun::datagramKind::critical:
        // The datagram is kept only when acceptCritical returns true; otherwise it is deleted
        // below.
        if (link->acceptCritical(datagram, zun::getTicks())) {
            inbox.emplace_back(datagram);
            return;
        }
        break;
    case zun::datagramKind::acknowledge:
        ++acknowledgementsReceived;
        link->acceptAcknowledge(datagram);
        break;
    case zun::datagramKind::clear:
        link->acceptClear(datagram);
        break;
    case zun::datagramKind::disconnect:
        kickReason = static_cast<uint32_t>(datagram->readUInt(32));
        state = connectionState::kicked;
        break;
    }
    delete datagram;
}

void testClient::pump()
{
    std::vector<zun::packet*> arrived;
    // handle owns each datagram it is given, so arrived only needs clearing between reads.
    while (socket->receive(arrived, 101) == zun::receiveStatus::received) {
        for (zun::packet* datagram : arrived)
            handle(datagram);
        arrived.clear();
    }
    if (state != connectionState::connected)
        return;
    uint32_t now = zun::getTicks();
    // Acknowledged datagrams are dropped before anything is queued, so they are never resent.
    // Clears, acknowledgements and a capped number of due criticals follow, and then at most
    // datagramsPerRun are taken.
    link->dropAcknowledged();
    link->queueClears(now);
    link->queueAckBatch(now);
    link->queueDueCriticals(zun::criticalPacketsPerRun, now);
    std::vector<zun::packet*> batch = link->takeSendBatch(zun::datagramsPerRun);
    for (zun::packet* datagram : batch) {
        sendNow(*datagram);
        delete datagram;
    }
    // sendNow resets lastSentMs, so a batch that was just sent postpones the keep-alive.
    if (keepAliveMs && zun::msSince(zun::getTicks(), lastSentMs) >= keepAliveMs)
        sendKeepAlive();
}

bool testClient::waitFor(const std::function<bool()>& condition, uint32_t waitMs, const std::function<void()>& step)
{
    uint32_t start = zun::getTicks();
    // The condition is tested only after a step, so even a condition that is already true costs
    // one pump. The deadline is exceeded only once more than waitMs has passed.
    for (;;) {
        if (step)
            step();
        else
            pump();
        if (condition())
            return true;
        if (zun::msSince(zun::getTicks(), start) > waitMs)
            return false;
        zun::delayMs(1);
    }
}

bool testClient::connect(uint32_t waitMs, const std::function<void()>& step)
{
    requestConnection();
    // A refusal and a timeout both give false.
    return waitFor([this] { return state != connectionState::connecting; }, waitMs, step) &&
           state == connectionState::connected;
}

std::unique_ptr<zun::packet> testClient::receive(uint32_t waitMs)
{
    if (!waitFor([this] { return !inbox.empty(); }, waitMs))
        return nullptr;
    std::unique_ptr<zun::packet> next = std::move(inbox.front());
    inbox.pop_front();
    return next;
}

bool testClient::flush(uint32_t waitMs)
{
    // With no link, the client never connected, and it counts as flushed at once.
    return waitFor([this] { return !link || (link->criticalPackets.empty() && link->queuedPackets.empty()); },
                   waitMs);
}

bool testClient::send(zun::packet& payload, bool reliable)
{
    // An empty payload, with its stream position at 0, is refused.
    if (state != connectionState::connected || payload.getStreamPos() == 0)
        return false;
    return link->queuePayload(&payload, reliable);
}

void testClient::sendKeepAlive()
{
    if (state != connectionState::connected)
        return;
    std::unique_ptr<zun::packet> datagram(startDatagram());
    zun::writeKind(datagram.get(), zun::datagramKind::keepAlive);
    sendNow(*datagram);
}

void testClient::sendDisconnect(uint32_t guard)
{
    // Unlike sendKeepAlive, this checks no state, so it can be sent at any time.
    std::unique_ptr<zun::packet> datagram(startDatagram());
    zun::writeKind(datagram.get(), zun::datagramKind::disconnect);
    datagram->writeUInt(guard, 32);
    sendNow(*datagram);
}

void testClient::sendRaw(std::span<const unsigned char> bytes)
{
    // Raw bytes skip the slot prefix and the endpoint, but they still reset the keep-alive timer.
    socket->sendTo(serverAddress, bytes);
    lastSentMs = zun::getTicks();
}

void testClient::disconnect()
{
    if (state == connectionState::connected)
        sendDisconnect();
    // The state becomes disconnected either way, so later pumps stop after draining the socket.
    state = connectionState::disconnected;
}

} // namespace testclient
