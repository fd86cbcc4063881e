#pragma once
// The endless 20 ms tick of the server.

#include <curl/curl.h>

#include <cstdint>

class contentServer;
class unifiedWorld;

inline constexpr uint32_t tickMs = 20;

// Milliseconds to sleep at the pacing point: lastTickMs + 20 - now as a
// signed difference, so it survives the 32-bit wrap; 0 when the tick is late.
uint32_t pacingDelay(uint32_t lastTickMs, uint32_t now);

class mainLoop {
public:
    unifiedWorld& world;
    // When the physics was last stepped.
    uint32_t lastPhysicsMs = 0;
    uint32_t lastTickMs = 0;
    // The one heartbeat that exists at a time.
    CURL* heartbeatRequest = nullptr;
    // When the last periodic heartbeat was posted; the first comes at start-up.
    uint32_t lastHeartbeatMs = 0;
    // The most client records seen at once.
    int32_t maxPlayerRecord = 0;
    // Served first in every tick, when there is one.
    contentServer* content = nullptr;

    // Starts the physics clock now.
    explicit mainLoop(unifiedWorld& w);
    ~mainLoop();
    mainLoop(const mainLoop&) = delete;
    mainLoop& operator=(const mainLoop&) = delete;
    // Start-up's heartbeat, unless silent or no master server is set.
    void postFirstHeartbeat();
    // One tick, in its fixed order of steps.
    void tick();
    [[noreturn]] void runForever();
    // Tick steps that talk to the master server: the due heartbeat, every open
    // request driven without waiting, verified players admitted or refused.
    void masterServerSteps();

private:
    void pace();
    void stepPhysicsOnce();
    // Every dynamic, item, car and rope, unreliably to every client.
    void sendSnapshots();
    // The next share of each file list and join second half still going
    // out, as far as the client's reliable window has room; right before
    // the transport, which sends them at once.
    void continueLongTransfers();
};
