// The client-message dispatcher: game messages handed to the receive
// callback as the transport hands them, from a guest who has logged in and
// from a connection that has not (senders 0 and 1 of datagramScript.h; the
// others only move time). A record with "run" runs the transport, which
// sends what the handlers queued.

#include "clientMessageSeeds.h"
#include "datagramScript.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"
#include "gameMessages.h"
#include "messageDispatch.h"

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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzzSession session(true, true);
    for (const scriptRecord& record : readScript(data, size)) {
        session.clock.advance(record.advanceMs);
        // A handler may have kicked the sender: its slot is looked up anew.
        if (zun::serverClientHandle* handle = session.handleOf(record.sender)) {
            zun::packet message(record.bytes.data(), static_cast<unsigned>(record.bytes.size()));
            receiveData(session.transport.get(), handle, &message);
        }
        if (record.run)
            session.transport->run();
    }
    return 0;
}
