// Raw datagrams through the transport and the client-message dispatcher
// together, as the server runs them: a guest who has logged in (spawned
// among bricks, holding the tools: gameSession.h), a connection that has
// not, a stranger, and time passing (see datagramScript.h); every few
// records a tick of the main loop runs.

#include "clientMessageSeeds.h"
#include "datagramScript.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"
#include "gameMessages.h"
#include "gameSeeds.h"

namespace {

using namespace fuzz;

// Each message sent reliably by `peer`, one run of the server apiece.
void sendEach(fuzzSession& session, scriptWriter& out, unsigned peer, std::vector<zun::packet> messages,
              unsigned step = 2)
{
    for (zun::packet& message : messages) {
        session.peers[peer]->send(message, true);
        session.peers[peer]->pump();
        session.recordRun(out, step);
        session.peers[peer]->pump();
    }
}

} // namespace

void fuzz::writeSeeds(const seedWriter& seeds)
{
    gameSession& game = gameSession::get();
    fuzzSession& session = game.session;
    for (auto& [name, message] : everyClientMessage()) {
        for (unsigned peer : {firstPeer, secondPeer}) {
            game.begin();
            scriptWriter out;
            sendEach(session, out, peer, {message});
            seeds.add(name + (peer == firstPeer ? "Admitted" : "Unadmitted"), out.bytes);
        }
    }
    {
        game.begin();
        scriptWriter out;
        sendEach(session, out, firstPeer, joinAndBuild());
        sendEach(session, out, secondPeer, {testclient::guestLogin("Fuzzer"), testclient::loadingStageTwo()});
        session.peers[firstPeer]->sendDisconnect();
        session.recordRun(out, 31);
        seeds.add("joinAndBuild", out.bytes);
    }
    {
        // The stranger joins as a guest over its own connection.
        game.begin();
        scriptWriter out;
        testclient::testClient other(session.net.open(fuzzSession::addressOf(stranger)), fuzzSession::serverAddress());
        other.requestConnection();
        session.recordRun(out);
        other.pump();
        zun::packet login = testclient::guestLogin("Stranger");
        other.send(login, true);
        other.pump();
        session.recordRun(out, 3);
        seeds.add("strangerJoins", out.bytes);
    }
    // Past the tools' pick-up grace, one message apiece.
    for (auto& [name, messages] : deepPlays(game)) {
        game.begin();
        scriptWriter out;
        sendEach(session, out, firstPeer, messages, 3);
        seeds.add(name, out.bytes);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    gameSession& game = gameSession::get();
    game.start();
    unsigned sinceTick = 0;
    for (const scriptRecord& record : readScript(data, size)) {
        game.session.play(record);
        if (++sinceTick == messagesPerTick) {
            sinceTick = 0;
            game.tick();
        }
    }
    game.session.settle();
    game.finish();
    return 0;
}
