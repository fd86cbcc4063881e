#pragma once
// The client side of the game's UDP transport, headless: the handshake,
// keep-alives, normal and reliable datagrams with acknowledgements and
// clears, disconnects, and raw bytes. The tool of every end-to-end test and
// load benchmark.

#include "datagramSocket.h"
#include "packet.h"
#include "protocol.h"
#include "reliableEndpoint.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace testclient {

enum class connectionState { idle, connecting, connected, refused, kicked, disconnected };

class testClient {
public:
    connectionState state = connectionState::idle;
    int slot = -1;
    unsigned clientIdBits = 0;
    unsigned packetIdBits = 0;
    uint32_t kickReason = 0;
    // Sends a keep-alive when nothing has gone out for this long; 0 turns it off.
    uint32_t keepAliveMs = 1000;
    // Game payloads received, cursor at the payload's first bit.
    std::deque<std::unique_ptr<zun::packet>> inbox;
    // What arrived, for assertions.
    uint64_t datagramsReceived = 0;
    uint64_t acknowledgementsReceived = 0;
    // Reliable delivery state; exists once connected.
    std::unique_ptr<zun::reliableEndpoint> link;

    testClient(std::unique_ptr<zun::datagramSocket> socket, const IPaddress& serverAddress,
               const zun::endpointSettings& settings = {});
    // A real UDP socket on a free port, talking to host:port; bound to
    // `source` when given (a loopback address of its own plays another host).
    static std::unique_ptr<testClient> overUdp(const std::string& host, uint16_t port, const std::string& source = "");

    // Non-blocking steps, for tests that drive a fake clock.
    void requestConnection();
    // Receives and handles everything waiting, then acknowledges, resends and
    // sends the queue, as the server does for one client per run.
    void pump();

    // Blocking helpers: pump until the condition holds or the deadline passes
    // (by zun::getTicks), pausing a millisecond of zun::delayMs between
    // pumps. A given `step` runs in place of the bare pump.
    bool waitFor(const std::function<bool()>& condition, uint32_t waitMs, const std::function<void()>& step = {});
    bool connect(uint32_t waitMs, const std::function<void()>& step = {});
    std::unique_ptr<zun::packet> receive(uint32_t waitMs);
    // Pumps until every reliable datagram sent has been acknowledged.
    bool flush(uint32_t waitMs);

    // Queues a game payload; it goes out on the next pump.
    bool send(zun::packet& payload, bool reliable);
    void sendKeepAlive();
    void sendDisconnect(uint32_t guard = zun::disconnectGuard);
    void sendRaw(std::span<const unsigned char> bytes);
    // Disconnects politely and stops.
    void disconnect();

private:
    std::unique_ptr<zun::datagramSocket> socket;
    IPaddress serverAddress;
    zun::endpointSettings settings;
    uint32_t lastSentMs = 0;

    void handle(zun::packet* datagram);
    void handleConnecting(zun::packet* datagram);
    bool isRepeatedAccept(zun::packet* datagram) const;
    void sendNow(const zun::packet& datagram);
    zun::packet* startDatagram() const;
};

// Opens SDL_net once for the process.
bool ensureNetworking();

} // namespace testclient
