// The transport's receive path alone: datagrams from two connected peers,
// from a stranger and about time passing (see datagramScript.h), over the
// in-memory network. The receive callback reads each payload to its end.

#include "clientMessageSeeds.h"
#include "datagramScript.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"
#include "protocol.h"

namespace {

void readToEnd(zun::server*, zun::serverClientHandle*, zun::packet* payload)
{
    payload->lastError = zun::noError;
    while (payload->lastError == zun::noError)
        payload->readUInt(7);
}

void prepare(fuzz::fuzzSession& session)
{
    session.transport->receiveCallback = readToEnd;
}

zun::packet payloadOf(unsigned bytes, unsigned char fill)
{
    zun::packet p;
    for (unsigned i = 0; i < bytes; ++i)
        p.writeUInt(fill, 8);
    return p;
}

} // namespace

void fuzz::writeSeeds(const fuzz::seedWriter& seeds)
{
    {
        // Both peers: normal and reliable payloads, then the server's reliable
        // messages and their acknowledgements, then a keep-alive.
        fuzzSession session(true, false);
        prepare(session);
        scriptWriter out;
        for (unsigned peer : {firstPeer, secondPeer}) {
            zun::packet normal = payloadOf(5, 0x5A);
            zun::packet reliable = payloadOf(40, 0xC3);
            session.peers[peer]->send(normal, false);
            session.peers[peer]->send(reliable, true);
            session.peers[peer]->send(reliable, true);
            session.peers[peer]->pump();
        }
        session.recordRun(out);
        zun::packet fromServer = payloadOf(12, 0x11);
        session.transport->send(&fromServer, true);
        session.transport->send(&fromServer, true);
        session.transport->run();
        for (int i = 0; i < 3; ++i) {
            session.clock.advance(zun::ackBatchIntervalMs + 10);
            for (auto& peer : session.peers)
                peer->pump();
            session.recordRun(out, 3);
        }
        session.peers[firstPeer]->sendKeepAlive();
        session.recordRun(out);
        seeds.add("peersTalk", out.bytes);
    }
    {
        // A stranger connects and talks; the second peer leaves, one with a
        // wrong guard; then silence past the time-out.
        fuzzSession session(true, false);
        prepare(session);
        scriptWriter out;
        testclient::testClient other(session.net.open(fuzzSession::addressOf(stranger)), fuzzSession::serverAddress());
        other.requestConnection();
        session.recordRun(out);
        other.pump();
        zun::packet reliable = payloadOf(3, 0x7E);
        other.send(reliable, true);
        other.pump();
        session.recordRun(out);
        session.peers[firstPeer]->sendDisconnect(1234);
        session.peers[secondPeer]->sendDisconnect();
        session.recordRun(out);
        session.recordRun(out, 31);
        seeds.add("strangerAndLeaving", out.bytes);
    }
    {
        // A connection request from each sender, and a flood of keep-alives.
        scriptWriter out;
        zun::packet request;
        request.writeUInt(zun::connectionRequestCode, 32);
        for (unsigned sender : {firstPeer, secondPeer, stranger})
            out.add(sender, true, 1, wireBytes(request));
        fuzzSession session(true, false);
        for (int i = 0; i < 120; ++i)
            session.peers[firstPeer]->sendKeepAlive();
        session.recordRun(out);
        seeds.add("requestsAndFlood", out.bytes);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzz::fuzzSession session(true, false);
    prepare(session);
    for (const fuzz::scriptRecord& record : fuzz::readScript(data, size))
        session.play(record);
    session.settle();
    return 0;
}
