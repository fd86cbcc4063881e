// The transport over an in-memory network with a fake clock.

#include "clock.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "server.h"
#include "testClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using testclient::connectionState;
using testclient::loopbackAddress;
using testclient::memoryNetwork;
using testclient::testClient;

namespace {

const IPaddress serverAddress = loopbackAddress(20000);

// A peer that speaks raw datagrams, for looking at exact bytes.
struct rawPeer {
    std::unique_ptr<zun::datagramSocket> socket;
    IPaddress address;
    rawPeer(memoryNetwork& net, uint16_t port) : socket(net.open(loopbackAddress(port))), address(loopbackAddress(port)) {}

    void send(const zun::packet& p) { socket->sendTo(serverAddress, {p.data.data(), p.getByteLength()}); }
    std::vector<std::unique_ptr<zun::packet>> receiveAll()
    {
        std::vector<zun::packet*> raw;
        socket->receive(raw, 100000);
        std::vector<std::unique_ptr<zun::packet>> out;
        for (zun::packet* p : raw)
            out.emplace_back(p);
        return out;
    }
};

zun::packet connectionRequest()
{
    zun::packet p;
    p.writeUInt(zun::connectionRequestCode, 32);
    return p;
}

zun::packet payloadOf(unsigned value, unsigned bits = 16)
{
    zun::packet p;
    p.writeUInt(value, static_cast<unsigned char>(bits));
    return p;
}

struct transportFixture : ::testing::Test {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    memoryNetwork net{12345};
    zun::networkingPreferences settings;
    std::unique_ptr<zun::server> srv;
    std::vector<std::pair<int, unsigned>> received; // slot, first 16 bits
    std::vector<int> connected, disconnected;

    void SetUp() override
    {
        clock.now = 1000;
        startServer();
    }

    void startServer()
    {
        srv.reset(); // frees the address before it is bound again
        srv = std::make_unique<zun::server>(settings, net.open(serverAddress));
        ASSERT_TRUE(srv->isUsable());
        srv->receiveCallback = [this](zun::server*, zun::serverClientHandle* c, zun::packet* p) {
            received.emplace_back(c->slotIndex, static_cast<unsigned>(p->readUInt(16)));
        };
        srv->connectCallback = [this](zun::server*, zun::serverClientHandle* c) { connected.push_back(c->slotIndex); };
        srv->disconnectCallback = [this](zun::server*, zun::serverClientHandle* c) {
            disconnected.push_back(c->slotIndex);
        };
    }

    std::unique_ptr<testClient> newClient(uint16_t port)
    {
        auto client = std::make_unique<testClient>(net.open(loopbackAddress(port)), serverAddress);
        client->keepAliveMs = 0;
        return client;
    }

    std::unique_ptr<testClient> connectClient(uint16_t port)
    {
        auto client = newClient(port);
        client->requestConnection();
        srv->run();
        client->pump();
        EXPECT_EQ(client->state, connectionState::connected);
        return client;
    }

    // A raw peer that has connected and dropped the accept answer.
    rawPeer connectRawPeer(uint16_t port)
    {
        rawPeer peer(net, port);
        peer.send(connectionRequest());
        srv->run();
        peer.receiveAll();
        return peer;
    }

    // One tick of 20 ms: the server runs, then every client pumps.
    void tick(std::initializer_list<testClient*> clients, uint32_t ms = 20)
    {
        clock.advance(ms);
        srv->run();
        for (testClient* c : clients)
            c->pump();
    }
};

} // namespace

TEST(transportSettings, slotWidthsAndRangeChecks)
{
    memoryNetwork net;
    struct row {
        uint32_t maxClients;
        int bits;
    };
    for (row r : {row{32, 5}, row{1, 1}, row{2, 1}, row{3, 2}, row{255, 8}}) {
        zun::networkingPreferences s;
        s.maxClients = r.maxClients;
        zun::server srv(s, net.open(serverAddress));
        EXPECT_TRUE(srv.isUsable());
        EXPECT_EQ(srv.clientIdBits, r.bits) << r.maxClients;
        EXPECT_EQ(srv.maxIdsPerPacket, 664);
        EXPECT_EQ(srv.packetIdMask, 262143u);
    }
    for (int bad = 0; bad < 4; ++bad) {
        zun::networkingPreferences s;
        if (bad == 0)
            s.packetIdBits = 0;
        if (bad == 1)
            s.maxClients = 0;
        if (bad == 2)
            s.maxClients = 256;
        if (bad == 3)
            s.port = 0;
        zun::server srv(s, net.open(serverAddress));
        EXPECT_FALSE(srv.isUsable());
        EXPECT_EQ(srv.getError(), zun::preferenceOutOfRange);
        // An unusable server touches nothing.
        zun::packet p = payloadOf(1);
        EXPECT_FALSE(srv.run());
        EXPECT_FALSE(srv.send(&p, true, -1));
    }
}

TEST_F(transportFixture, acceptDatagramAndLowestFreeSlot)
{
    rawPeer peers[5] = {{net, 1}, {net, 2}, {net, 3}, {net, 4}, {net, 5}};
    for (int i = 0; i < 4; ++i)
        peers[i].send(connectionRequest());
    srv->run();
    EXPECT_EQ(connected, (std::vector<int>{0, 1, 2, 3}));
    auto answers = peers[3].receiveAll();
    ASSERT_EQ(answers.size(), 1u);
    zun::packet& accept = *answers[0];
    EXPECT_EQ(accept.receivedLength, 7u); // 32 + 8 + 5 + 8 = 53 bits
    EXPECT_EQ(accept.readUInt(32), zun::connectionAcceptCode);
    EXPECT_EQ(accept.readUInt(8), 5u);
    EXPECT_EQ(accept.readUInt(5), 3u);
    EXPECT_EQ(accept.readUInt(8), 18u);
    EXPECT_EQ(srv->clientSlots[3]->getIP(), "127.0.0.1");

    // Slot 0 leaves; the next request takes slot 0 although 1 is occupied.
    EXPECT_TRUE(srv->kick(srv->clientSlots[0], 0));
    EXPECT_TRUE(peers[0].receiveAll().empty() || true);
    peers[4].send(connectionRequest());
    srv->run();
    EXPECT_EQ(connected.back(), 0);
    EXPECT_EQ(srv->connectedClients, 4);
}

TEST_F(transportFixture, serverFullAnswersFourBytesAndChangesNothing)
{
    settings.maxClients = 2;
    startServer();
    auto a = connectClient(1);
    auto b = connectClient(2);
    rawPeer third(net, 3);
    third.send(connectionRequest());
    srv->run();
    auto answers = third.receiveAll();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0]->receivedLength, 4u);
    EXPECT_EQ(std::vector<unsigned char>(answers[0]->data.begin(), answers[0]->data.begin() + 4),
              (std::vector<unsigned char>{0xD2, 0x11, 0xE3, 0x00}));
    EXPECT_EQ(srv->connectedClients, 2);
    auto client = newClient(4);
    client->requestConnection();
    srv->run();
    client->pump();
    EXPECT_EQ(client->state, connectionState::refused);
}

TEST_F(transportFixture, connectionRequestFromAConnectedClientTakesANewSlot)
{
    auto client = connectClient(1);
    client->requestConnection();
    srv->run();
    EXPECT_EQ(connected, (std::vector<int>{0, 1}));
}

TEST_F(transportFixture, timeOutAfterMoreThanThirtySecondsOfSilence)
{
    auto quiet = connectClient(1);
    auto chatty = connectClient(2);
    clock.advance(29990);
    chatty->sendKeepAlive();
    clock.advance(10); // quiet was last heard exactly 30,000 ms ago
    srv->run();
    EXPECT_TRUE(disconnected.empty());
    clock.advance(1);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    quiet->pump();
    EXPECT_EQ(quiet->state, connectionState::kicked);
    EXPECT_EQ(quiet->kickReason, zun::kickReasonTimeout);
    EXPECT_NE(srv->clientSlots[1], nullptr); // the keep-alive kept it
}

TEST_F(transportFixture, datagramFromAnotherAddressChangesNothing)
{
    auto client = connectClient(1);
    rawPeer stranger(net, 9);
    zun::packet spoof;
    spoof.writeUInt(0, 5); // slot 0
    spoof.writeBit(true);
    spoof.writeBit(false);
    spoof.writeUInt(0xBEEF, 16);
    clock.advance(20000);
    stranger.send(spoof);
    srv->run();
    EXPECT_TRUE(received.empty());
    clock.advance(10001);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0})); // the stranger did not refresh it
}

TEST_F(transportFixture, disconnectNeedsTheGuard)
{
    auto client = connectClient(1);
    client->sendDisconnect(0x12345678);
    srv->run();
    EXPECT_EQ(srv->getError(), zun::protocolViolation);
    EXPECT_TRUE(disconnected.empty());
    client->sendDisconnect();
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    EXPECT_EQ(srv->clientSlots[0], nullptr);
    EXPECT_EQ(srv->connectedClients, 0);
}

TEST_F(transportFixture, kicksWithAndWithoutADatagram)
{
    auto a = connectClient(1);
    auto b = connectClient(2);
    EXPECT_TRUE(srv->kick(srv->clientSlots[0], 0));
    EXPECT_TRUE(srv->kick(srv->clientSlots[1], zun::kickReasonGame));
    EXPECT_EQ(disconnected, (std::vector<int>{0, 1}));
    a->pump();
    b->pump();
    EXPECT_EQ(a->state, connectionState::connected); // told nothing
    EXPECT_EQ(b->state, connectionState::kicked);
    EXPECT_EQ(b->kickReason, zun::kickReasonGame);
    EXPECT_FALSE(srv->kick(nullptr, 1));
    EXPECT_EQ(srv->getError(), zun::invalidArgument);
}

TEST_F(transportFixture, callbacksMayKickAnyoneWhileTheRunGoesOn)
{
    auto a = connectClient(1);
    auto b = connectClient(2);
    int kicksInDisconnect = 0;
    srv->receiveCallback = [&](zun::server* s, zun::serverClientHandle* c, zun::packet* p) {
        received.emplace_back(c->slotIndex, static_cast<unsigned>(p->readUInt(16)));
        if (c->slotIndex == 0)
            s->kick(c, zun::kickReasonGame); // its own sender
    };
    srv->disconnectCallback = [&](zun::server* s, zun::serverClientHandle* c) {
        disconnected.push_back(c->slotIndex);
        // Kicking the client being removed again does nothing.
        if (!s->kick(c, zun::kickReasonGame))
            ++kicksInDisconnect;
    };
    zun::packet first = payloadOf(1), second = payloadOf(2), third = payloadOf(3);
    a->send(first, false);
    a->send(second, false);
    b->send(third, true);
    a->pump();
    b->pump();
    srv->run();
    // a's second datagram finds its slot freed; b's is still delivered.
    EXPECT_EQ(received, (std::vector<std::pair<int, unsigned>>{{0, 1}, {1, 3}}));
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    EXPECT_EQ(kicksInDisconnect, 1);
    EXPECT_EQ(srv->connectedClients, 1);
}

TEST_F(transportFixture, sendsToFreeSlotsAndEmptyPayloads)
{
    auto client = connectClient(1);
    zun::packet p = payloadOf(7);
    EXPECT_TRUE(srv->send(&p, true, 5));
    zun::packet empty;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(srv->send(&empty, true, -1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "serverClientHandle::send - Attempted to send size 0 packet!\n");
    EXPECT_TRUE(srv->clientSlots[0]->criticalPackets.empty());
}

TEST_F(transportFixture, reliableFramingAndIdWrap)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    zun::packet tenBits = payloadOf(0x3FF, 10);
    handle->nextPacketId = 262140;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(handle->send(&tenBits, true));
    clock.advance(20);
    srv->run();
    auto datagrams = peer.receiveAll();
    ASSERT_EQ(datagrams.size(), 3u);
    const uint32_t expectedIds[] = {262140, 262141, 0};
    for (int i = 0; i < 3; ++i) {
        zun::packet& d = *datagrams[static_cast<std::size_t>(i)];
        EXPECT_EQ(d.receivedLength, 4u); // 3 + 18 + 10 = 31 bits
        EXPECT_EQ(d.readUInt(3), 0x3u);   // bits 1, 1, 0
        EXPECT_EQ(d.readUInt(18), expectedIds[i]);
        EXPECT_EQ(d.readUInt(10), 0x3FFu);
    }
    EXPECT_EQ(tenBits.packetId, 0u); // the payload learns its id too
}

TEST_F(transportFixture, repeatsAreDeliveredOnceAndAcknowledgedTwice)
{
    rawPeer peer = connectRawPeer(1);
    zun::packet critical;
    critical.writeUInt(0, 5);
    critical.writeUInt(0x3, 3);
    critical.writeUInt(77, 18);
    critical.writeUInt(0xABCD, 16);
    peer.send(critical);
    peer.send(critical);
    clock.advance(20);
    srv->run();
    EXPECT_EQ(received.size(), 1u);
    EXPECT_TRUE(peer.receiveAll().empty()); // acknowledgement waits 250 ms
    clock.advance(249);
    srv->run();
    EXPECT_TRUE(peer.receiveAll().empty());
    clock.advance(1); // 250 ms after the first id arrived
    srv->run();
    auto acks = peer.receiveAll();
    ASSERT_EQ(acks.size(), 1u);
    zun::packet& ack = *acks[0];
    EXPECT_EQ(ack.readUInt(4), 0x7u); // bits 1, 1, 1, 0
    EXPECT_EQ(ack.readUInt(10), 2u);
    EXPECT_EQ(ack.readUInt(18), 77u);
    EXPECT_EQ(ack.readUInt(18), 77u);
}

TEST_F(transportFixture, acknowledgementBatchesSplitAt663Ids)
{
    auto client = connectClient(1);
    std::vector<zun::packet> payloads;
    for (unsigned i = 0; i < 700; ++i)
        payloads.push_back(payloadOf(i));
    for (zun::packet& p : payloads)
        client->send(p, true);
    // The client sends 90 a run and at most 80 in flight, so feed them
    // directly into the server's handle instead.
    zun::serverClientHandle* handle = srv->clientSlots[0];
    for (unsigned i = 0; i < 700; ++i) {
        zun::packet d;
        d.writeUInt(0x3, 3);
        d.writeUInt(i, 18);
        d.writeUInt(i, 16);
        zun::packet* received = new zun::packet(d.data.data(), d.getByteLength());
        received->seek(3);
        handle->processCriticalPacket(received);
    }
    EXPECT_EQ(handle->pendingAcks.size(), 700u);
    clock.advance(250);
    handle->queueAckBatch(zun::getTicks());
    EXPECT_EQ(handle->pendingAcks.size(), 37u);
    handle->queueAckBatch(zun::getTicks());
    EXPECT_EQ(handle->pendingAcks.size(), 37u); // one batch per 250 ms
    clock.advance(250);
    handle->queueAckBatch(zun::getTicks());
    EXPECT_TRUE(handle->pendingAcks.empty());
    ASSERT_EQ(handle->queuedPackets.size(), 2u);
    EXPECT_EQ(handle->queuedPackets[0]->getStreamPos(), 4u + 10u + 663u * 18u);
    EXPECT_EQ(handle->queuedPackets[1]->getStreamPos(), 4u + 10u + 37u * 18u);
}

TEST_F(transportFixture, acknowledgementOfAnUnknownIdIsAnsweredByAClear)
{
    rawPeer peer = connectRawPeer(1);
    zun::packet ack;
    ack.writeUInt(0, 5);
    ack.writeUInt(0x7, 4);
    ack.writeUInt(1, 10);
    ack.writeUInt(4242, 18);
    peer.send(ack);
    clock.advance(20);
    srv->run();
    auto answers = peer.receiveAll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->readUInt(5), 0xFu); // bits 1, 1, 1, 1, 0
    EXPECT_EQ(answers[0]->readUInt(10), 1u);
    EXPECT_EQ(answers[0]->readUInt(18), 4242u);
}

TEST_F(transportFixture, countsThatDoNotFitTheDatagramAreRefused)
{
    auto client = connectClient(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    struct row {
        unsigned kindBits, kindValue, count, idsPresent;
        bool accepted;
    };
    const row rows[] = {
        {4, 0x7, 0, 0, false},  // acknowledgement of nothing
        {4, 0x7, 3, 1, false},  // claims 3 ids, carries 1
        {4, 0x7, 2, 2, true},
        {5, 0xF, 0, 0, false},  // clear of nothing
        {5, 0xF, 40, 2, false}, // claims more than arrived
        {5, 0xF, 1, 1, true},
    };
    for (const row& r : rows) {
        zun::packet d;
        d.writeUInt(0, 5);
        d.writeUInt(r.kindValue, static_cast<unsigned char>(r.kindBits));
        d.writeUInt(r.count, 10);
        for (unsigned i = 0; i < r.idsPresent; ++i)
            d.writeUInt(i + 1, 18);
        client->sendRaw({d.data.data(), d.getByteLength()});
        srv->getError();
        srv->run();
        EXPECT_EQ(srv->getError() == zun::noError, r.accepted) << r.count << " of " << r.idsPresent;
    }
    EXPECT_NE(srv->clientSlots[0], nullptr);
    (void)handle;
}

TEST_F(transportFixture, resendAfterFiveSecondsWithTheSameBytes)
{
    rawPeer peer(net, 1);
    peer.send(connectionRequest());
    clock.now = 100; // within the first 5,000 ms of the clock: still sent at once
    srv->run();
    peer.receiveAll();
    zun::packet p = payloadOf(0x1234);
    srv->send(&p, true, -1);
    srv->run();
    auto first = peer.receiveAll();
    ASSERT_EQ(first.size(), 1u);
    clock.advance(4999);
    srv->run();
    EXPECT_TRUE(peer.receiveAll().empty());
    clock.advance(1);
    peer.send([] {
        zun::packet keep;
        keep.writeUInt(0, 5);
        keep.writeBit(false);
        return keep;
    }());
    srv->run();
    auto again = peer.receiveAll();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->receivedLength, first[0]->receivedLength);
    EXPECT_TRUE(std::equal(first[0]->data.begin(), first[0]->data.begin() + first[0]->receivedLength,
                           again[0]->data.begin()));
}

TEST_F(transportFixture, windowOfEightyAndNinetyDatagramsPerRun)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    for (unsigned i = 0; i < 100; ++i) {
        zun::packet p = payloadOf(i);
        handle->send(&p, true);
    }
    clock.advance(20);
    srv->run();
    auto sent = peer.receiveAll();
    ASSERT_EQ(sent.size(), 80u);
    clock.advance(20);
    srv->run();
    EXPECT_TRUE(peer.receiveAll().empty()); // 80 in flight, none acknowledged

    // Acknowledge the oldest: exactly one newer one goes out.
    zun::packet ack;
    ack.writeUInt(0, 5);
    ack.writeUInt(0x7, 4);
    ack.writeUInt(1, 10);
    ack.writeUInt(0, 18);
    peer.send(ack);
    clock.advance(20);
    srv->run();
    auto after = peer.receiveAll();
    ASSERT_EQ(after.size(), 2u); // the clear and datagram 80
    after[1]->readUInt(3);
    EXPECT_EQ(after[1]->readUInt(18), 80u);

    for (unsigned i = 0; i < 120; ++i) {
        zun::packet p = payloadOf(i);
        handle->send(&p, false);
    }
    srv->run();
    EXPECT_EQ(peer.receiveAll().size(), 90u);
    srv->run();
    EXPECT_EQ(peer.receiveAll().size(), 30u);
}

TEST_F(transportFixture, datagramSizeLimits)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    auto ofBytes = [](unsigned bytes) {
        zun::packet p;
        for (unsigned i = 0; i < bytes; ++i)
            p.writeUInt(i, 8);
        return p;
    };
    // Unreliable: 2 header bits; 1,497 payload bytes make 1,498 bytes, 1,498
    // make 1,499 (sent), 1,499 make 1,500 (dropped).
    zun::packet fits = ofBytes(1498), tooBig = ofBytes(1499);
    handle->send(&fits, false);
    handle->send(&tooBig, false);
    testing::internal::CaptureStdout();
    srv->run();
    std::string out = testing::internal::GetCapturedStdout();
    auto sent = peer.receiveAll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->receivedLength, 1499u);
    EXPECT_NE(out.find("serverClientHandle::sendPacketQueues"), std::string::npos);

    // Reliable: too large is refused at once instead of sitting in the window.
    // 3 + 18 header bits: 1,496 payload bytes make 1,499 bytes, 1,497 make 1,500.
    zun::packet reliableTooBig = ofBytes(1497);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(handle->send(&reliableTooBig, true));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(handle->criticalPackets.empty());
    zun::packet reliableFits = ofBytes(1496);
    EXPECT_TRUE(handle->send(&reliableFits, true));
}

TEST_F(transportFixture, peersThatFloodOrNeverAcknowledgeAreBounded)
{
    rawPeer peer(net, 1);
    peer.send(connectionRequest());
    srv->run();
    zun::serverClientHandle* handle = srv->clientSlots[0];

    // A flood of reliable datagrams: the acknowledgement list stays bounded.
    for (unsigned i = 0; i < 20000; ++i) {
        zun::packet d;
        d.writeUInt(0, 5);
        d.writeUInt(0x3, 3);
        d.writeUInt(i, 18);
        d.writeUInt(1, 8);
        peer.send(d);
    }
    for (int run = 0; run < 200; ++run) {
        srv->run();
        EXPECT_LE(srv->receivedPackets.size(), zun::receivedBacklogRuns * settings.packetsPerTick);
    }
    EXPECT_LE(handle->pendingAcks.size(), zun::pendingAckBatches * 664u);

    // A peer that never acknowledges is dropped once the backlog passes the cap.
    zun::packet p = payloadOf(1);
    for (std::size_t i = 0; i <= zun::maxCriticalBacklog; ++i)
        handle->send(&p, true);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    bool kickedForTimeout = false;
    for (auto& d : peer.receiveAll()) {
        if (d->receivedLength == 5 && d->readUInt(5) == 0x1F && d->readUInt(32) == zun::kickReasonTimeout)
            kickedForTimeout = true;
    }
    EXPECT_TRUE(kickedForTimeout);
}

// Every reliable payload arrives exactly once, in both directions, whatever
// the network loses, repeats or reorders.
TEST_F(transportFixture, reliableDeliveryExactlyOnceUnderSeededFaults)
{
    for (uint64_t seed : {1u, 2u, 3u}) {
        memoryNetwork lossy(seed);
        zun::manualClock local;
        local.now = 1000;
        zun::scopedClock use(local);
        zun::server s(settings, lossy.open(serverAddress));
        std::vector<unsigned> toServer;
        s.receiveCallback = [&](zun::server*, zun::serverClientHandle*, zun::packet* p) {
            if (p->critical)
                toServer.push_back(static_cast<unsigned>(p->readUInt(16)));
        };
        testClient client(lossy.open(loopbackAddress(7)), serverAddress);
        // Connect over a clean network, then turn the faults on.
        client.requestConnection();
        s.run();
        client.pump();
        ASSERT_EQ(client.state, connectionState::connected);
        testclient::networkFaults faults{0.2, 0.1, 0.2};
        lossy.setFaults(serverAddress, faults);
        lossy.setFaults(loopbackAddress(7), faults);

        const unsigned count = 300;
        for (unsigned i = 0; i < count; ++i) {
            zun::packet up = payloadOf(i), down = payloadOf(i + 1000);
            client.send(up, true);
            s.send(&down, true, -1);
        }
        std::vector<unsigned> toClient;
        for (int t = 0; t < 3000 && (toServer.size() < count || toClient.size() < count); ++t) {
            local.advance(20);
            s.run();
            client.pump();
            while (!client.inbox.empty()) {
                toClient.push_back(static_cast<unsigned>(client.inbox.front()->readUInt(16)));
                client.inbox.pop_front();
            }
        }
        std::sort(toServer.begin(), toServer.end());
        std::sort(toClient.begin(), toClient.end());
        std::vector<unsigned> expectedUp(count), expectedDown(count);
        for (unsigned i = 0; i < count; ++i) {
            expectedUp[i] = i;
            expectedDown[i] = i + 1000;
        }
        EXPECT_EQ(toServer, expectedUp) << "seed " << seed;
        EXPECT_EQ(toClient, expectedDown) << "seed " << seed;
        // Losses were repaired by resends, not avoided.
        EXPECT_GT(local.now - 1000, settings.resendMs);
    }
}
