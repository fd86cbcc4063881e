#pragma once
// A test client that speaks the game: it owns a testClient, decodes every
// payload that arrives, answers pings, and keeps a small model of what the
// server told it (bricks, players, chat, where bodies and cars are, sounds).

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

class gameClient {
public:
    struct player {
        std::string name;
        bool typing = false;
    };
    struct heardSound {
        // The name the sound was defined under; empty for an unknown index.
        std::string name;
        soundForm form = soundForm::plain;
        vec3 position;
    };

    // Every payload received, decoded, in arrival order. A deque, so the
    // pointers handed out by waitForMessage stay valid as more arrive.
    std::deque<serverMessage> received;
    // Answer every ping with a pingReply carrying its id.
    bool answerPings = true;
    // Chat lines (textMessage sub-type 0) kept, oldest dropped first.
    std::size_t chatLimit = 64;
    // Sounds kept, oldest dropped first.
    std::size_t soundLimit = 256;

    // The model.
    std::map<uint32_t, worldBrick> bricks;
    std::map<unsigned, player> players;
    std::deque<textMessage> chat;
    std::optional<textMessage> lastBottomPrint;
    std::optional<loginAccepted> login;
    std::optional<unsigned> controlledNetId;
    // The count announced by the last "skipBricksCompile".
    std::optional<uint32_t> announcedBricks;
    std::optional<float> waterLevel;
    // The last snapshot position of each dynamic (and loose item) and car,
    // by net id and car id; forgotten when the object is removed.
    std::map<unsigned, vec3> bodyPositions;
    std::map<unsigned, vec3> carPositions;
    // Sound names by index, as defined.
    std::vector<std::string> soundNames;
    std::deque<heardSound> sounds;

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
    void apply(const serverMessage& message);
    void applyCommand(const namedCommand& command);
    void applyText(const textMessage& text);
    void applySnapshot(const objectUpdates& snapshot);
    void applySound(const startSound& sound);
};

} // namespace testclient
