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
