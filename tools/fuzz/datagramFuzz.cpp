// Raw datagrams through the transport and the client-message dispatcher
// together, as the server runs them: a guest who has logged in, a
// connection that has not, a stranger, and time passing (see
// datagramScript.h).

#include "clientMessageSeeds.h"
#include "datagramScript.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"
#include "gameMessages.h"

namespace {

using namespace fuzz;

// Each message sent reliably by `peer`, one run of the server apiece.
void sendEach(fuzzSession& session, scriptWriter& out, unsigned peer, std::vector<zun::packet> messages)
{
    for (zun::packet& message : messages) {
        session.peers[peer]->send(message, true);
        session.peers[peer]->pump();
        session.recordRun(out, 2);
        session.peers[peer]->pump();
    }
}

} // namespace

void fuzz::writeSeeds(const seedWriter& seeds)
{
    for (auto& [name, message] : everyClientMessage()) {
        for (unsigned peer : {firstPeer, secondPeer}) {
            fuzzSession session(true, true);
            scriptWriter out;
            sendEach(session, out, peer, {message});
            seeds.add(name + (peer == firstPeer ? "Admitted" : "Unadmitted"), out.bytes);
        }
    }
    {
        fuzzSession session(true, true);
        scriptWriter out;
        sendEach(session, out, firstPeer, joinAndBuild());
        sendEach(session, out, secondPeer, {testclient::guestLogin("Fuzzer"), testclient::loadingStageTwo()});
        session.peers[firstPeer]->sendDisconnect();
        session.recordRun(out, 31);
        seeds.add("joinAndBuild", out.bytes);
    }
    {
        // The stranger joins as a guest over its own connection.
        fuzzSession session(true, true);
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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzzSession session(true, true);
    for (const scriptRecord& record : readScript(data, size))
        session.play(record);
    session.settle();
    return 0;
}
