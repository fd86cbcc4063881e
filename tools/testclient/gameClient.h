#pragma once
// A test client that speaks the game: it owns a testClient, decodes every
// payload that arrives, answers pings, and keeps a small model of what the
// server told it (bricks, players, chat, where bodies and cars are, sounds).

#include "clientModel.h"
#include "gameMessages.h"
#include "testClient.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testclient {

class gameClient : public clientModel {
public:
    // Every payload received, decoded, in arrival order. A deque, so the
    // pointers handed out by waitForMessage stay valid as more arrive.
    std::deque<serverMessage> received;
    // Answer every ping with a pingReply carrying its id.
    bool answerPings = true;
    // Runs before each pump of the blocking waits; tests that drive a server
    // in the same thread step it here. Waits pause one millisecond of
    // zun::delayMs between pumps, so a manual clock moves with them.
    std::function<void()> betweenPumps;

    explicit gameClient(std::unique_ptr<testClient> client);
    // Bound to `source` when given, as testClient::overUdp.
    static std::unique_ptr<gameClient> overUdp(const std::string& host, uint16_t port, const std::string& source = "");

    testClient& link() { return *client; }
    bool kicked() const { return client->state == connectionState::kicked; }
    uint32_t kickReason() const { return client->kickReason; }

    // Pumps the transport once and decodes what arrived.
    void pump();
    bool send(zun::packet payload, bool reliable = true);

    // Pumps until the condition holds (true) or waitMs pass (false).
    bool waitUntil(const std::function<bool()>& condition, uint32_t waitMs);
    bool connect(uint32_t waitMs);
    // The first message at or after the read mark that matches, waiting for
    // it; the mark then moves past it, so successive waits find messages in
    // arrival order. Null when none arrived in time.
    const serverMessage* waitForMessage(const std::function<bool(const serverMessage&)>& match, uint32_t waitMs);
    const serverMessage* waitForType(serverType type, uint32_t waitMs);
    // Moves the read mark past everything received so far.
    void skipReceived() { readMark = received.size(); }

    // Connects if needed, logs in as a guest and loads both halves of the
    // world, up to the startControlling of the spawned player. False when any
    // step does not arrive within waitMs in all, or the client is kicked.
    bool joinAsGuest(const std::string& name, colour3 colour, uint32_t waitMs);
    // The same with any login message, a verified one among them.
    bool join(zun::packet login, uint32_t waitMs);

private:
    std::unique_ptr<testClient> client;
    std::size_t readMark = 0;

    // One round of the blocking waits: betweenPumps, then a pump.
    void waitStep();
    // Answers pings, then applies the message to the model.
    void receive(const serverMessage& message);
};

} // namespace testclient
