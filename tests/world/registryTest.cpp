#include "worldFixture.h"

#include "idIndex.h"

using testsupport::worldFixture;

TEST(idIndex, countersRiseAndSkipWireValuesHeldByLiveObjects)
{
    int a = 0, b = 0, c = 0;
    idIndex<int> index(12);
    uint32_t counter = 0;
    uint32_t first = index.take(counter);
    index.add(first, &a);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(counter, 1u);

    counter = 4096; // wire value 0 again, held by the live object 0
    uint32_t second = index.take(counter);
    EXPECT_EQ(second, 4097u);
    index.add(second, &b);
    EXPECT_EQ(index.find(4097), &b);
    EXPECT_EQ(index.find(4096), nullptr);

    index.remove(first);
    counter = 8192; // wire value 0 is free now
    EXPECT_EQ(index.take(counter), 8192u);

    counter = 0xFFFFFFFFu; // never issued
    uint32_t wrapped = index.take(counter);
    EXPECT_NE(wrapped, 0xFFFFFFFFu);
    index.add(wrapped, &c);
    EXPECT_EQ(index.size(), 2u);
}

// The table is kept by wire value: an id names its object only while that
// object holds the wire value under the same full id, whatever the width,
// up to ids 32 bits wide.
TEST(idIndex, findNamesALiveObjectByItsFullIdOnly)
{
    struct row {
        unsigned bits;
        uint32_t live;
        uint32_t sameWire; // another id of its wire value; itself for 32 bits
    };
    for (const row& r : std::vector<row>{{12, 0x80000007u, 0x7u}, {20, 0x80000007u, 0x00100007u},
                                         {32, 0x80000007u, 0x80000007u}}) {
        SCOPED_TRACE(r.bits);
        int a = 0, b = 0;
        idIndex<int> index(r.bits);
        uint32_t counter = r.live;
        ASSERT_EQ(index.take(counter), r.live);
        index.add(r.live, &a);
        EXPECT_EQ(index.find(r.live), &a);
        EXPECT_EQ(index.find(r.sameWire), r.sameWire == r.live ? &a : nullptr);
        // As an int holds it.
        EXPECT_EQ(index.find(static_cast<int32_t>(r.live)), &a);
        for (int64_t wrong : {int64_t(-1), int64_t(INT32_MIN) - 1, int64_t(r.live) - 1, int64_t(r.live) + 1,
                              int64_t(r.live) + (int64_t(1) << 32), int64_t(0xFFFFFFFF), int64_t(1) << 40})
            EXPECT_EQ(index.find(wrong), nullptr) << wrong;
        // A new id never shows the live object's wire value.
        counter = r.sameWire;
        EXPECT_EQ(index.take(counter), r.sameWire + 1);

        index.remove(r.live);
        EXPECT_EQ(index.find(r.live), nullptr);
        EXPECT_FALSE(index.wireInUse(r.live));
        EXPECT_EQ(index.size(), 0u);
        // Its wire value is free again, under another id.
        counter = r.sameWire;
        ASSERT_EQ(index.take(counter), r.sameWire);
        index.add(r.sameWire, &b);
        EXPECT_EQ(index.find(r.sameWire), &b);
        EXPECT_EQ(index.find(r.live), r.sameWire == r.live ? &b : nullptr);
        index.remove(r.sameWire);
        EXPECT_EQ(index.find(r.sameWire), nullptr);
        EXPECT_EQ(index.size(), 0u);
    }
}

TEST(idIndex, takePassesHeldWireValuesAcrossTheCountersWrapAndAFullSpaceSharesThem)
{
    int any = 0;
    // 12 bits: the first and last 1,024 wire values held, and 1,025.
    idIndex<int> index(12);
    for (uint32_t wire = 0; wire < 1024; ++wire) {
        index.add(wire, &any);
        index.add(0xFFFFFC00u + wire, &any);
    }
    index.add(1025, &any);
    uint32_t counter = 0xFFFFFF00u;
    EXPECT_EQ(index.take(counter), 1024u);
    EXPECT_EQ(counter, 1025u);
    EXPECT_EQ(index.take(counter), 1026u);
    counter = 4096 + 5;
    EXPECT_EQ(index.take(counter), 4096u + 1024);

    // 2 bits: once all four are held, `take` gives a live one's after a lap,
    // and both objects are found by their own ids.
    int objects[5] = {};
    idIndex<int> tiny(2);
    counter = 0;
    for (int i = 0; i < 4; ++i)
        tiny.add(tiny.take(counter), &objects[i]);
    EXPECT_TRUE(tiny.full());
    uint32_t shared = tiny.take(counter);
    EXPECT_EQ(shared, 8u);
    tiny.add(shared, &objects[4]);
    EXPECT_EQ(tiny.find(8), &objects[4]);
    EXPECT_EQ(tiny.find(0), &objects[0]);
    EXPECT_EQ(tiny.size(), 5u);
    tiny.remove(0);
    EXPECT_EQ(tiny.find(0), nullptr);
    EXPECT_EQ(tiny.find(8), &objects[4]);
    EXPECT_TRUE(tiny.wireInUse(0));
    EXPECT_TRUE(tiny.full());
    tiny.remove(8);
    EXPECT_FALSE(tiny.wireInUse(0));
    EXPECT_FALSE(tiny.full());
    counter = 4;
    EXPECT_EQ(tiny.take(counter), 4u);
}

// The one free wire value is that of the value never issued: the lap goes on
// to the same wire value under the next id rather than handing out a held
// one, from wherever the counter starts.
TEST(idIndex, takeFindsTheLastFreeWireValueBehindTheValueNeverIssued)
{
    int any = 0;
    for (uint32_t start : {0xFFFFFFF0u, 0xFFFFFFF7u, 0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(start);
        idIndex<int> index(4);
        for (uint32_t wire = 0; wire < 15; ++wire)
            index.add(wire, &any);
        uint32_t counter = start;
        const uint32_t taken = index.take(counter);
        EXPECT_EQ(taken & 0xFu, 0xFu);
        EXPECT_NE(taken, 0xFFFFFFFFu);
        EXPECT_FALSE(index.full());
    }
}

TEST_F(worldFixture, newWorldDefaults)
{
    EXPECT_EQ(world->nextClientNetId, 0u);
    EXPECT_EQ(world->nextDynamicId, 0u);
    EXPECT_EQ(world->nextBrickId, 0u);
    EXPECT_EQ(world->nextScheduleId, 1u);
    EXPECT_EQ(world->respawnTimeMs, 5000);
    EXPECT_EQ(world->nextHurtSound, 1);
    EXPECT_FLOAT_EQ(world->waterLevel, 15.0f);
    EXPECT_EQ(world->serverName, "My Cool Server");
    unifiedWorld fresh;
    EXPECT_TRUE(fresh.palette.empty()); // start-up fills it
    EXPECT_EQ(fresh.brickTree, nullptr);
    fresh.prepareBrickTreeAndPalette();
    ASSERT_EQ(fresh.palette.size(), 64u);
    for (const vec4& c : fresh.palette)
        EXPECT_TRUE(c.r == 1 && c.g == 0 && c.b == 0 && c.a == 1);
    ASSERT_NE(fresh.brickTree, nullptr);
    EXPECT_EQ(fresh.brickTree->Count(), 0);
    EXPECT_DOUBLE_EQ(world->softBodyInfo.air_density, 1.2);
    EXPECT_DOUBLE_EQ(world->softBodyInfo.m_maxDisplacement, 1000);
}

TEST_F(worldFixture, clientsGetNetIdsOnlyWhenAdmitted)
{
    clientData* waiting = addClient(false);
    EXPECT_FALSE(waiting->admitted());
    // A record still logging in is never found by id, not even by its own value.
    EXPECT_EQ(world->clientByNetId(waiting->netId), nullptr);
    EXPECT_EQ(world->clientByNetId(0), nullptr);

    clientData* first = addClient();
    clientData* second = addClient();
    EXPECT_EQ(first->netId, 0);
    EXPECT_EQ(second->netId, 1);
    EXPECT_EQ(world->clientByNetId(1), second);
    EXPECT_EQ(world->clientByHandle(second->handle), second);
    world->admitClient(waiting);
    EXPECT_EQ(waiting->netId, 2);
    world->admitClient(waiting); // once only
    EXPECT_EQ(waiting->netId, 2);
    EXPECT_EQ(world->clients.size(), 3u);
    EXPECT_EQ(world->clients[0], waiting); // connection order
    EXPECT_EQ(testsupport::checkReferences(*world), "");

    // Ids are never reused: removing a client does not bring its id back.
    world->removeClient(first);
    clientData* third = addClient();
    EXPECT_EQ(third->netId, 3);
    EXPECT_EQ(world->clientByNetId(0), nullptr);
}

TEST_F(worldFixture, clientIdsSkipTheWireValueOfALiveClient)
{
    clientData* first = addClient();
    EXPECT_EQ(first->netId, 0);
    world->nextClientNetId = 65536; // 16 wire bits: would show clients id 0 again
    clientData* next = addClient();
    EXPECT_EQ(next->netId, 65537);
    EXPECT_EQ(world->nextClientNetId, 65538u);
}

TEST_F(worldFixture, removingAClientForgetsItsRespawn)
{
    clientData* a = addClient();
    clientData* b = addClient();
    world->respawnQueue = {a, b, a};
    world->respawnDueMs = {10, 20, 30};
    world->removeClient(a);
    EXPECT_EQ(world->respawnQueue, (std::vector<clientData*>{b}));
    EXPECT_EQ(world->respawnDueMs, (std::vector<uint32_t>{20}));
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

TEST_F(worldFixture, messageAllIsAChatLineToEveryone)
{
    world->messageAll("hello", "server");
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, nullptr);
    EXPECT_TRUE(sent[0].reliable);
    zun::packet p = sent[0].reader();
    EXPECT_EQ(p.readUInt(5), 27u);
    EXPECT_EQ(p.readUInt(2), 0u);
    EXPECT_EQ(std::string(p.readString()), "hello");
    EXPECT_EQ(std::string(p.readString()), "server");
    EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
}

TEST(worldTransport, messageAllWithoutClientsPutsNothingOnTheWire)
{
    testclient::memoryNetwork net;
    zun::server transport(zun::networkingPreferences{}, net.open(testclient::loopbackAddress(20000)));
    unifiedWorld world;
    world.udpServer = &transport;
    world.messageAll("nobody hears this", "server");
    transport.run();
    EXPECT_EQ(net.datagramsSent, 0u);
}
