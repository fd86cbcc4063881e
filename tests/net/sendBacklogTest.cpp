// What a client's send backlog may hold: one that only grows goes even when
// its client acknowledges now and then, a burst that drains never does, and
// all backlogs together stay under their bound. The transport over an
// in-memory network with a fake clock; each client on a host of its own.

#include "clock.h"
#include "logCapture.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "server.h"
#include "testClient.h"

#include <SDL_net.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

using testclient::connectionState;
using testclient::memoryNetwork;
using testclient::testClient;

namespace {

// 127.0.0.`host`, a port of its own.
IPaddress hostAddress(unsigned host, uint16_t port)
{
    IPaddress a{};
    SDLNet_Write32(0x7F000000u | host, &a.host);
    SDLNet_Write16(port, &a.port);
    return a;
}

const IPaddress serverAddress = hostAddress(1, 20000);

zun::packet payloadOf(unsigned value)
{
    zun::packet p;
    p.writeUInt(value, 16);
    return p;
}

// 1,400 bytes: backlogs of megabytes in a few thousand sends.
zun::packet nearlyFullPayload()
{
    zun::packet p;
    for (unsigned i = 0; i < 1400; ++i)
        p.writeUInt(i, 8);
    return p;
}

struct sendBacklogFixture : ::testing::Test {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    memoryNetwork net{7};
    zun::server srv{zun::networkingPreferences{}, net.open(serverAddress)};
    testsupport::logCapture log;
    std::vector<int> disconnected;

    void SetUp() override
    {
        clock.now = 1000;
        ASSERT_TRUE(srv.isUsable());
        srv.disconnectCallback = [this](zun::server*, zun::serverClientHandle* c) {
            disconnected.push_back(c->slotIndex);
        };
    }

    // A client on 127.0.0.`host`, connected.
    std::unique_ptr<testClient> connectClient(unsigned host)
    {
        auto client = std::make_unique<testClient>(net.open(hostAddress(host, 3000)), serverAddress);
        client->requestConnection();
        srv.run();
        client->pump();
        EXPECT_EQ(client->state, connectionState::connected);
        // Let in, as a login would: these tests outlast the admission deadline.
        if (zun::serverClientHandle* handle = srv.clientAt(hostAddress(host, 3000)))
            srv.admit(handle);
        return client;
    }

    void tick(testClient* client = nullptr)
    {
        clock.advance(20);
        srv.run();
        if (client)
            client->pump();
    }
};

} // namespace

// Others flood the client (one message a tick) while it reads nothing and
// acknowledges one datagram every 9 s: each acknowledgement takes a waiting
// datagram, so it never stops acknowledging, yet its backlog only grows.
TEST_F(sendBacklogFixture, aSlowAcknowledgerGoesWithinNinetySecondsOfPassingTheThreshold)
{
    std::unique_ptr<zun::datagramSocket> peer = net.open(hostAddress(2, 3000));
    zun::packet request;
    request.writeUInt(zun::connectionRequestCode, 32);
    peer->sendTo(serverAddress, {request.data.data(), request.getByteLength()});
    srv.run();
    ASSERT_NE(srv.clientSlots[0], nullptr);
    srv.admit(srv.clientSlots[0]);
    const zun::serverClientHandle* handle = srv.clientSlots[0];

    uint32_t nextAcknowledged = 0;
    uint32_t lastAcknowledgementMs = clock.now;
    bool passed = false;
    uint32_t passedAt = 0;
    for (int t = 0; t < 20000 && srv.clientSlots[0]; ++t) {
        zun::packet line = payloadOf(static_cast<unsigned>(t));
        srv.send(&line, true, 0);
        if (zun::msSince(clock.now, lastAcknowledgementMs) >= 9000) {
            zun::packet ack;
            ack.writeUInt(0, 5);
            zun::writeKind(&ack, zun::datagramKind::acknowledge);
            ack.writeUInt(1, 10);
            ack.writeUInt(nextAcknowledged++, 18);
            peer->sendTo(serverAddress, {ack.data.data(), ack.getByteLength()});
            lastAcknowledgementMs = clock.now;
        }
        tick();
        std::vector<zun::packet*> arrived;
        peer->receive(arrived, 100000);
        for (zun::packet* p : arrived)
            delete p;
        if (srv.clientSlots[0] && !passed && handle->unacknowledgedCount > zun::largeBacklogDatagrams) {
            passed = true;
            passedAt = clock.now;
        }
    }
    ASSERT_TRUE(passed);
    ASSERT_EQ(srv.clientSlots[0], nullptr);
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    // Given the whole span to shrink, and no longer than 90 s.
    EXPECT_GE(zun::msSince(clock.now, passedAt), zun::backlogShrinkMs);
    EXPECT_LE(zun::msSince(clock.now, passedAt), 90000u);
    EXPECT_GT(nextAcknowledged, 10u);
    ASSERT_EQ(log.count("for its send backlog: "), 1);
    EXPECT_TRUE(log.has("Dropping client 127.0.0.2 in slot 0 for its send backlog: "));
    EXPECT_TRUE(log.has(" reliable datagrams waiting, not fewer than the "));
    EXPECT_FALSE(log.has("none acknowledged"));
    EXPECT_EQ(srv.heldBytesTotal, 0u);
}

// A client that acknowledges every 250 ms gets a burst whole and in order,
// though its backlog stays over the threshold for more than the span: all
// at once (the backlog falls from its peak), and a smaller burst followed by
// more than the client can take for 90 s (the backlog grows for a while,
// but as many as waited go through within each span).
TEST_F(sendBacklogFixture, anHonestClientKeepsEveryMessageOfABurst)
{
    struct row {
        const char* what;
        unsigned atOnce, perTick, ticksOfFlow;
    };
    const row rows[] = {
        {"30,000 lines at once", 30000, 0, 0},
        {"5,000 at once, then 400 a second for 90 s", 5000, 8, 4500},
    };
    unsigned host = 3;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto client = connectClient(host++);
        const int slot = client->slot;
        const zun::serverClientHandle* handle = srv.clientSlots[static_cast<std::size_t>(slot)];
        const unsigned total = r.atOnce + r.perTick * r.ticksOfFlow;
        unsigned sent = 0;
        auto sendLines = [&](unsigned count) {
            for (unsigned i = 0; i < count; ++i, ++sent) {
                zun::packet line = payloadOf(sent);
                srv.send(&line, true, slot);
            }
        };
        sendLines(r.atOnce);
        std::vector<unsigned> arrived;
        uint32_t overThresholdMs = 0;
        for (unsigned t = 0; t < 50000 && arrived.size() < total && srv.clientSlots[std::size_t(slot)]; ++t) {
            if (t < r.ticksOfFlow)
                sendLines(r.perTick);
            tick(client.get());
            for (; !client->inbox.empty(); client->inbox.pop_front())
                arrived.push_back(static_cast<unsigned>(client->inbox.front()->readUInt(16)));
            if (srv.clientSlots[std::size_t(slot)] && handle->unacknowledgedCount > zun::largeBacklogDatagrams)
                overThresholdMs += 20;
        }
        EXPECT_GT(overThresholdMs, zun::backlogShrinkMs);
        ASSERT_EQ(arrived.size(), total);
        for (unsigned i = 0; i < total; ++i)
            ASSERT_EQ(arrived[i], i);
        EXPECT_EQ(client->state, connectionState::connected);
        EXPECT_TRUE(disconnected.empty());
        EXPECT_FALSE(log.has("send backlog"));
        client->disconnect();
        srv.run();
        disconnected.clear();
    }
}

// Clients that stopped reading, each within its own bound: the moment the
// bound of all backlogs together is crossed, the largest backlog is given up
// and freed, as many as it takes, however many lines one burst queues; the
// clients whose backlogs went are dropped on the next run. A smaller bound
// than the server's keeps the test light.
TEST_F(sendBacklogFixture, theBoundOnAllBacklogsGivesUpTheLargestAsItIsCrossed)
{
    constexpr std::size_t MiB = std::size_t(1) << 20;
    srv.totalBacklogBound = 48 * MiB;
    struct row {
        const char* what;
        std::vector<std::size_t> mebibytes; // what each client is sent, in slot order
        std::vector<int> dropped;           // in the order they go
    };
    const row rows[] = {
        {"under the bound", {12, 12, 12, 11}, {}},
        {"crossed once", {12, 14, 12, 11}, {1}},
        {"crossed twice, by the last burst alone the second time", {10, 15, 12, 8, 30}, {1, 4}},
    };
    zun::packet line = nearlyFullPayload();
    unsigned host = 10;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        disconnected.clear();
        std::vector<std::unique_ptr<testClient>> clients;
        std::vector<int> givenUp;
        std::size_t most = 0;
        for (std::size_t target : r.mebibytes) {
            clients.push_back(connectClient(host++));
            zun::serverClientHandle* handle = srv.clientSlots[clients.size() - 1];
            while (handle->heldBytes < target * MiB && !handle->backlogDiscarded) {
                // The one to go is the largest at the moment of crossing.
                std::vector<std::size_t> before;
                for (zun::serverClientHandle* c : srv.clientSlots)
                    before.push_back(c ? c->heldBytes : 0);
                handle->send(&line, true);
                for (std::size_t slot = 0; slot < clients.size(); ++slot) {
                    if (srv.clientSlots[slot]->backlogDiscarded &&
                        std::find(givenUp.begin(), givenUp.end(), int(slot)) == givenUp.end()) {
                        givenUp.push_back(int(slot));
                        EXPECT_EQ(before[slot], *std::max_element(before.begin(), before.end()));
                        EXPECT_EQ(srv.clientSlots[slot]->heldBytes, 0u);
                    }
                }
                most = std::max(most, srv.heldBytesTotal);
            }
        }
        EXPECT_EQ(givenUp, r.dropped);
        EXPECT_LE(most, srv.totalBacklogBound + 4096) << "never past the bound by more than one datagram";
        EXPECT_EQ(log.count("for its send backlog: "), static_cast<int>(r.dropped.size()));
        if (!r.dropped.empty()) {
            EXPECT_TRUE(log.has("bytes held for all clients, over their bound of 50331648 bytes"));
        }

        tick();
        EXPECT_EQ(disconnected, r.dropped);
        EXPECT_EQ(log.count("for its send backlog: "), static_cast<int>(r.dropped.size())) << "logged once";
        for (int slot : r.dropped) {
            EXPECT_EQ(srv.clientSlots[std::size_t(slot)], nullptr);
            clients[std::size_t(slot)]->pump();
            EXPECT_EQ(clients[std::size_t(slot)]->kickReason, zun::kickReasonTimeout);
        }
        std::size_t sum = 0;
        for (zun::serverClientHandle* c : srv.clientSlots)
            sum += c ? c->heldBytes : 0;
        EXPECT_EQ(srv.heldBytesTotal, sum);

        for (zun::serverClientHandle* c : srv.clientSlots)
            if (c)
                srv.kick(c, 0);
        EXPECT_EQ(srv.heldBytesTotal, 0u);
    }
}

// The bound of all backlogs together leaves room for a script's burst of
// 30,000 chat lines of 200 characters to each of 32 players.
TEST_F(sendBacklogFixture, aScriptsBurstToEveryPlayerFitsTheBoundWithRoom)
{
    zun::packet line;
    line.writeUInt(27, 5);
    line.writeUInt(0, 2);
    line.writeString(zun::lengthPrefixedString(std::string(200, 'x')));
    line.writeString(zun::lengthPrefixedString("generic"));
    auto client = connectClient(3);
    zun::serverClientHandle* handle = srv.clientSlots[static_cast<std::size_t>(client->slot)];
    for (int i = 0; i < 30000; ++i)
        ASSERT_TRUE(handle->send(&line, true));
    EXPECT_LT(32 * handle->heldBytes, zun::maxTotalBacklogBytes / 2);
    EXPECT_FALSE(handle->backlogDiscarded);
}

// Backlogs given up (kicked, dropped for their own bound, or given up for
// the bound on all backlogs) leave at once: their clients' slots are free
// and they no longer count as held. Their datagrams are freed a step of
// backlogFreeStepBytes a run, never a large backlog in one run. Once more
// than backlogTrimBytes were given up, each step's memory goes back to the
// system in the next run, which frees nothing; less leaves the heap to the
// next sends.
TEST_F(sendBacklogFixture, givenUpBacklogsAreFreedAStepARunAndHandedBackAfterEach)
{
    constexpr std::size_t MiB = std::size_t(1) << 20;
    std::vector<int> handBackRuns;
    int runNumber = 0;
    srv.returnFreedMemory = [&] { handBackRuns.push_back(runNumber); };
    enum class ending { kickedTogether, kickedOneARun, overItsBound, overTheBoundOnAll };
    struct row {
        const char* what;
        std::vector<std::size_t> mebibytes; // each client's backlog
        ending how;
        int handBacks;
    };
    const row rows[] = {
        {"one kicked holding a small backlog", {2}, ending::kickedTogether, 0},
        {"several kicked in one run, small together", {4, 4, 4}, ending::kickedTogether, 0},
        {"one kicked holding a large backlog", {20}, ending::kickedTogether, 3},
        {"two kicked in one run, large together", {10, 10}, ending::kickedTogether, 3},
        {"three kicked a run apart, large together", {7, 7, 7}, ending::kickedOneARun, 1},
        {"dropped for holding more than its own bound", {65}, ending::overItsBound, 8},
        {"given up for the bound on all backlogs", {20, 20}, ending::overTheBoundOnAll, 3},
    };
    zun::packet line = nearlyFullPayload();
    std::size_t datagramBytes = 0; // a step may pass its bound by one datagram
    unsigned host = 40;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        srv.givenUpBacklogBytes = 0;
        // Crossed by this row's last burst, or far off.
        srv.totalBacklogBound = r.how == ending::overTheBoundOnAll ? 30 * MiB : zun::maxTotalBacklogBytes;
        std::vector<std::unique_ptr<testClient>> clients;
        for (std::size_t target : r.mebibytes) {
            clients.push_back(connectClient(host++));
            zun::serverClientHandle* handle = srv.clientAt(hostAddress(host - 1, 3000));
            ASSERT_NE(handle, nullptr);
            // A send is refused once the client holds more than its bound.
            for (std::size_t before = 0; handle->heldBytes < target * MiB; before = handle->heldBytes) {
                if (!handle->send(&line, true))
                    break;
                if (handle->heldBytes > before)
                    datagramBytes = std::max(datagramBytes, handle->heldBytes - before);
            }
        }
        // What leaves: every backlog but the one kept under the bound on all.
        std::vector<std::size_t> leaving;
        for (zun::serverClientHandle* c : srv.clientSlots)
            if (c && (r.how != ending::overTheBoundOnAll || c->backlogDiscarded))
                leaving.push_back(static_cast<std::size_t>(c->slotIndex));
        std::size_t total = srv.givenUp.waitingBytes();
        for (std::size_t slot : leaving)
            total += srv.clientSlots[slot]->heldBytes;

        // Each run: what it freed (counting what it gave up itself), and
        // what was given up so far.
        std::vector<std::size_t> freed, givenUpSoFar;
        handBackRuns.clear();
        const int firstRun = runNumber + 1;
        auto run = [&] {
            std::vector<std::size_t> held;
            for (zun::serverClientHandle* c : srv.clientSlots)
                held.push_back(c ? c->heldBytes : 0);
            std::size_t waiting = srv.givenUp.waitingBytes();
            ++runNumber;
            tick();
            for (std::size_t slot = 0; slot < held.size(); ++slot)
                if (!srv.clientSlots[slot])
                    waiting += held[slot];
            freed.push_back(waiting - srv.givenUp.waitingBytes());
            givenUpSoFar.push_back(std::accumulate(freed.begin(), freed.end(), std::size_t(0)) +
                                   srv.givenUp.waitingBytes());
        };
        for (std::size_t slot : leaving) {
            if (r.how == ending::kickedTogether || r.how == ending::kickedOneARun)
                srv.kick(srv.clientSlots[slot], zun::kickReasonGame);
            if (r.how == ending::kickedOneARun)
                run();
        }
        run();
        for (std::size_t slot : leaving)
            EXPECT_EQ(srv.clientSlots[slot], nullptr) << "gone at once";
        if (r.how != ending::overTheBoundOnAll) {
            EXPECT_EQ(srv.heldBytesTotal, 0u);
        }
        for (int i = 0; i < 100 && !srv.givenUp.empty(); ++i)
            run();
        // The last step's hand-back, and a run to see that none follows.
        run();
        run();
        ASSERT_TRUE(srv.givenUp.empty());
        EXPECT_EQ(givenUpSoFar.back(), total);

        std::size_t steps = 0;
        for (std::size_t i = 0; i < freed.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            EXPECT_LE(freed[i], zun::backlogFreeStepBytes + datagramBytes);
            const int number = firstRun + static_cast<int>(i);
            auto handsBack = [&](int n) { return std::count(handBackRuns.begin(), handBackRuns.end(), n) == 1; };
            if (freed[i] > 0) {
                ++steps;
                EXPECT_EQ(handsBack(number + 1), givenUpSoFar[i] > zun::backlogTrimBytes);
            }
            if (handsBack(number)) {
                EXPECT_EQ(freed[i], 0u) << "a run that hands back frees nothing";
            }
        }
        EXPECT_EQ(static_cast<int>(handBackRuns.size()), r.handBacks);
        if (total > zun::backlogFreeStepBytes + datagramBytes) {
            EXPECT_GT(steps, 1u) << "never freed in one run";
        }

        for (zun::serverClientHandle* c : srv.clientSlots)
            if (c)
                srv.kick(c, 0);
        for (int i = 0; i < 100 && !srv.givenUp.empty(); ++i)
            tick();
        tick();
    }
}
