// The client-message dispatcher: game messages handed to the receive
// callback as the transport hands them, from a guest who has logged in,
// spawned among bricks and holds the tools, and from a connection that has
// not logged in (senders 0 and 1 of datagramScript.h; the others only move
// time), in the game session of gameSession.h. A record with "run" runs
// the transport, which sends what the handlers queued; every few records a
// tick of the main loop runs.

#include "clientMessageSeeds.h"
#include "datagramScript.h"
#include "fuzzSupport.h"
#include "gameMessages.h"
#include "gameSeeds.h"

using namespace fuzz;

void fuzz::writeSeeds(const seedWriter& seeds)
{
    for (const auto& [name, message] : everyClientMessage()) {
        for (unsigned peer : {firstPeer, secondPeer}) {
            scriptWriter out;
            out.add(peer, true, 1, wireBytes(message));
            seeds.add(name + (peer == firstPeer ? "Admitted" : "Unadmitted"), out.bytes);
        }
    }
    scriptWriter out;
    for (const zun::packet& message : joinAndBuild())
        out.add(firstPeer, true, 1, wireBytes(message));
    out.add(secondPeer, true, 1, wireBytes(testclient::guestLogin("Fuzzer")));
    out.add(secondPeer, true, 1, wireBytes(testclient::loadingStageTwo()));
    out.add(nobody, true, 31, std::string());
    seeds.add("joinAndBuild", out.bytes);
    // Past the tools' pick-up grace, one message apiece.
    for (const auto& [name, messages] : deepPlays(gameSession::get())) {
        scriptWriter play;
        for (const zun::packet& message : messages)
            play.add(firstPeer, true, 3, wireBytes(message));
        seeds.add(name, play.bytes);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    gameSession& game = gameSession::get();
    game.keepConnections = true;
    game.start();
    fuzzSession& session = game.session;
    unsigned sinceTick = 0;
    for (const scriptRecord& record : readScript(data, size)) {
        session.clock.advance(record.advanceMs);
        // A handler may have kicked the sender: its slot is looked up anew.
        if (zun::serverClientHandle* handle = game.handleOf(record.sender)) {
            zun::packet message(record.bytes.data(), static_cast<unsigned>(record.bytes.size()));
            game.dispatch(handle, &message);
        }
        if (record.run)
            session.transport->run();
        if (++sinceTick == messagesPerTick) {
            sinceTick = 0;
            game.tick();
        }
    }
    game.finish();
    return 0;
}
