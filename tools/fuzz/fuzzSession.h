#pragma once
// A server made afresh for each input, on a manual clock and an in-memory
// network: the transport alone, a world alone (physics, the shipped brick
// catalogue and the built-in types and sounds), or both wired together with
// a Lua state as start-up wires them. Two test clients are connected at
// the start; in a wired session the first has logged in as a guest. A
// session can also be taken down and connected again, keeping the world
// (gameSession.h).

#include "clock.h"
#include "datagramScript.h"
#include "luaInclude.h"
#include "memoryNetwork.h"
#include "physicsWorld.h"
#include "server.h"
#include "testClient.h"
#include "unifiedWorld.h"

#include <memory>
#include <vector>

namespace fuzz {

// Senders of a script record.
inline constexpr unsigned firstPeer = 0;  // connected; admitted in a wired session
inline constexpr unsigned secondPeer = 1; // connected, never logged in
inline constexpr unsigned stranger = 2;   // an address the server has not seen
inline constexpr unsigned nobody = 3;     // no datagram: the record only moves time

class fuzzSession {
public:
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    testclient::memoryNetwork net;
    std::unique_ptr<zun::server> transport;
    std::unique_ptr<unifiedWorld> world;
    lua_State* lua = nullptr;
    std::unique_ptr<testclient::testClient> peers[2];

    fuzzSession(bool withTransport, bool withWorld);
    ~fuzzSession();
    fuzzSession(const fuzzSession&) = delete;
    fuzzSession& operator=(const fuzzSession&) = delete;

    // A new transport (and Lua state, with a world), the peers connected and
    // the first logged in unless `logIn` is false; what disconnect() took
    // down.
    void connect(bool logIn = true);
    // Every object and client out of the world, then the Lua state, the
    // peers and the transport closed; the world stays, empty.
    void disconnect();
    // The clients out of the world, the peers and the transport closed.
    void dropConnections();
    // The Lua state closed and a new one made, with what the old one had
    // registered in the world (event listeners, schedules) forgotten.
    void replaceLuaState();
    // The peer (firstPeer or secondPeer) connected anew, not logged in.
    void connectPeer(unsigned peer);

    static IPaddress serverAddress();
    static IPaddress addressOf(unsigned sender);

    // Moves the clock, hands the record's bytes to the server's socket as
    // its sender's datagram and runs the transport if the record says so.
    void play(const scriptRecord& record);
    // The transport's slot of a connected peer, or null once it has gone.
    zun::serverClientHandle* handleOf(unsigned peer) const;
    // Runs the transport past the acknowledgement interval, twice.
    void settle();

    // Seed recording: what the test clients have sent and the server not yet
    // received becomes records of `out`, the last one with `step` and "run";
    // then the clock moves and the transport runs, as a replay would.
    void recordRun(scriptWriter& out, unsigned step = 1);

private:
    void closeLuaState();
};

} // namespace fuzz
