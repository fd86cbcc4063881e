#pragma once
// One wired session per process, brought back to the same starting state
// before every input instead of made anew (making one cost more than most
// inputs): an evaluation password is set, the shipped Wheels add-on has
// run, and the guest has spawned and stands on a floor beside a car kit (a
// body plate, a steering seat and four wheels of the add-on's type) holding
// the wrench and the hammer. A harness runs a tick of the main loop every
// few messages, so that the player falls, tools strike and cars drive.

#include "fuzzSession.h"
#include "gameMessages.h"
#include "mainLoop.h"
#include "outcomeCounts.h"

#include <memory>
#include <string>
#include <vector>

namespace fuzz {

// Messages between two ticks.
inline constexpr unsigned messagesPerTick = 4;
// Inventory slots of the tools in hand, as a spawn fills them.
inline constexpr unsigned wrenchSlot = 0;
inline constexpr unsigned hammerSlot = 1;

// The digest that gives this session's clients Lua access.
const std::string& evalDigest();

class gameSession {
public:
    fuzzSession session{true, true};
    std::unique_ptr<mainLoop> loop;
    notingSink sink;
    // Keep the peers' connections, and the bricks an input left untouched,
    // for the next input; the world's messages are noted, never sent. For
    // the dispatcher harness. Otherwise every input begins on a new
    // transport, as a datagram script needs: it holds the sequence numbers.
    bool keepConnections = false;
    unsigned wheelTypeId = 0;
    unsigned seatTypeId = 0;
    // Grid places of the floor and of the kit's body plate.
    int floorX = 0, floorZ = 0;
    int kitX = 8, kitZ = 0;
    // Where the guest's avatar stands at the start of an input.
    btVector3 standingAt;

    static gameSession& get();

    // The starting state, whatever the last input left.
    void begin();
    // Around an input: the starting state unless the last input's finish
    // left it; then the starting state again, so that what the input made
    // is freed within it (libFuzzer looks for leaks in inputs that allocate
    // more than they free).
    void start();
    void finish();
    void tick();
    // The message handed to the dispatcher and its outcome counted.
    void dispatch(zun::serverClientHandle* handle, zun::packet* message);
    // The peer's slot; with kept connections the second peer, if gone,
    // connects again first.
    zun::serverClientHandle* handleOf(unsigned peer);
    // The guest's record, once begun.
    clientData* guest() const;
    // The floor and the car kit, as the guest plants them.
    const std::vector<testclient::brickPlacement>& kit() const { return kitBricks; }

private:
    // Whether code was sent to be evaluated since the Lua state was made.
    bool codeSent = false;
    bool atStart = false;
    std::vector<testclient::brickPlacement> kitBricks;
    // The guest's messages that plant the kit, as received.
    std::vector<zun::packet> kitMessages;

    gameSession();
    // Takes out what an input may have made: all but the bricks it left
    // untouched and the connections; a new Lua state if code was run.
    void clearWorld();
    // Fresh records on the connections, the guest's admitted; false
    // when the guest could not be connected.
    bool keepClients();
    // The guest's record admitted as its login would admit it, without
    // sending it the world, and both peers heard from.
    bool admitGuest();
    bool bricksTouched() const;
    void planKit();
};

} // namespace fuzz
