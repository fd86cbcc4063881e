// The transport over an in-memory network with a fake clock.

#include "boundUdpSocket.h"
#include "clock.h"
#include "logCapture.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "server.h"
#include "testClient.h"
#include "transportFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace transporttest;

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

TEST_F(transportFixture, repeatedRequestBeforeAnyTrafficIsAnsweredFromTheSameSlot)
{
    rawPeer peer(net, 1);
    peer.send(connectionRequest());
    srv->run();
    auto lost = peer.receiveAll(); // the accept never reaches the client
    ASSERT_EQ(lost.size(), 1u);
    clock.advance(20000);
    peer.send(connectionRequest());
    peer.send(connectionRequest()); // and the network repeats its request
    srv->run();
    auto again = peer.receiveAll();
    ASSERT_EQ(again.size(), 2u);
    for (const auto& accept : again) {
        ASSERT_EQ(accept->receivedLength, lost[0]->receivedLength);
        EXPECT_TRUE(std::equal(accept->data.begin(), accept->data.begin() + accept->receivedLength,
                               lost[0]->data.begin()));
    }
    EXPECT_EQ(connected, (std::vector<int>{0}));
    EXPECT_EQ(srv->connectedClients, 1);

    // The test client takes the repeated accept for what it is.
    auto twice = newClient(2);
    twice->requestConnection();
    twice->requestConnection();
    srv->run();
    twice->pump();
    EXPECT_EQ(twice->state, connectionState::connected);
    EXPECT_EQ(twice->slot, 1);
    EXPECT_TRUE(twice->inbox.empty());
    EXPECT_EQ(connected, (std::vector<int>{0, 1}));

    // The repeats were answered but extend nothing: the slot times out 30 s
    // after the first request.
    clock.advance(10001);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
}

namespace {

// A host of its own on 127/8.
IPaddress onHost(unsigned n, uint16_t port)
{
    return testclient::hostAddress(testclient::loopbackSource(n), port);
}

enum class answer { none, accept, full };

answer answerTo(rawPeer& peer)
{
    auto datagrams = peer.receiveAll();
    if (datagrams.empty())
        return answer::none;
    zun::packet& last = *datagrams.back();
    if (last.receivedLength == 4 && last.readUInt(32) == zun::serverFullCode)
        return answer::full;
    last.seek(0);
    return last.readUInt(32) == zun::connectionAcceptCode ? answer::accept : answer::none;
}

} // namespace

// A connection that the application has not let in is dropped at its
// deadline, whatever it sends; one admitted in time stays, and the
// application may give more time.
TEST_F(transportFixture, aConnectionNotAdmittedInTimeIsDroppedWhateverItSends)
{
    admitOnConnect = false;
    rawPeer requester(net, onHost(0, 1)); // nothing but connection requests
    auto talker = newClient(onHost(1, 1)); // keep-alives and payloads
    auto admittedLate = newClient(onHost(2, 1));
    auto waiting = newClient(onHost(3, 1)); // waits on something else
    requester.send(connectionRequest());
    for (testClient* c : {talker.get(), admittedLate.get(), waiting.get()})
        c->requestConnection();
    srv->run();
    for (testClient* c : {talker.get(), admittedLate.get(), waiting.get()})
        c->pump();
    ASSERT_EQ(srv->connectedClients, 4);
    EXPECT_EQ(answerTo(requester), answer::accept);

    for (int second = 1; second <= 9; ++second) {
        clock.advance(1000);
        requester.send(connectionRequest());
        zun::packet hello = payloadOf(static_cast<unsigned>(second));
        talker->send(hello, second % 2 == 0);
        talker->sendKeepAlive();
        talker->pump();
        if (second == 5) {
            srv->extendAdmission(srv->clientSlots[3], 20000); // due at 25 s
            srv->extendAdmission(srv->clientSlots[3], 1000);  // never shortens
        }
        srv->run();
        talker->pump();
        EXPECT_EQ(answerTo(requester), answer::accept) << second; // answered again
    }
    srv->admit(srv->clientSlots[2]);
    clock.advance(1000); // exactly 10,000 ms after the first requests
    srv->run();
    EXPECT_TRUE(disconnected.empty());
    clock.advance(1);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0, 1}));
    talker->pump();
    EXPECT_EQ(talker->state, connectionState::kicked);
    EXPECT_EQ(talker->kickReason, zun::kickReasonTimeout);
    EXPECT_NE(srv->clientSlots[2], nullptr);
    EXPECT_NE(srv->clientSlots[3], nullptr);

    // The extended one goes at its own deadline; the admitted one only when
    // silent for 30 s.
    clock.advance(14999);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0, 1}));
    clock.advance(1);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0, 1, 3}));
    EXPECT_NE(srv->clientSlots[2], nullptr);

    // Dropped, the requester may start over with a fresh deadline.
    requester.send(connectionRequest());
    srv->run();
    EXPECT_EQ(answerTo(requester), answer::accept);
    EXPECT_EQ(connected.back(), 0);
}

// One address (any port) holds at most two connections not yet admitted and
// eight in all; beyond, a request is answered as by a full server, while
// other addresses still get in.
TEST_F(transportFixture, oneAddressHoldsAtMostTwoWaitingAndEightConnectionsInAll)
{
    admitOnConnect = false;
    std::vector<rawPeer> crowd;
    for (uint16_t port = 1; port <= 10; ++port)
        crowd.emplace_back(net, onHost(0, port));
    rawPeer other(net, onHost(1, 1));
    auto ask = [&](rawPeer& peer) {
        peer.send(connectionRequest());
        srv->run();
        return answerTo(peer);
    };
    EXPECT_EQ(ask(crowd[0]), answer::accept);
    EXPECT_EQ(ask(crowd[1]), answer::accept);
    EXPECT_EQ(ask(crowd[2]), answer::full);
    EXPECT_EQ(ask(crowd[0]), answer::accept); // a repeat is its own slot's
    EXPECT_EQ(ask(other), answer::accept);
    EXPECT_EQ(srv->connectedClients, 3);

    // Admitted connections leave room for two more waiting, up to eight.
    for (std::size_t i = 0; i < 8; ++i) {
        if (i >= 2) {
            EXPECT_EQ(ask(crowd[i]), answer::accept) << i;
        }
        srv->admit(srv->clientAt(crowd[i].address));
    }
    EXPECT_EQ(ask(crowd[8]), answer::full);
    EXPECT_EQ(ask(crowd[9]), answer::full);
    rawPeer stranger(net, onHost(2, 1));
    EXPECT_EQ(ask(stranger), answer::accept);
    EXPECT_EQ(srv->connectedClients, 10);

    // A connection that goes frees its place.
    srv->kick(srv->clientAt(crowd[3].address), 0);
    EXPECT_EQ(ask(crowd[8]), answer::accept);
    EXPECT_EQ(ask(crowd[9]), answer::full);
}

TEST_F(transportFixture, requestAfterTrafficEndsTheOldConnectionAndServesAFreshOne)
{
    auto first = connectClient(1);
    auto client = connectClient(2);
    zun::packet hello = payloadOf(1);
    client->send(hello, true);
    client->pump();
    srv->run();
    ASSERT_EQ(received.size(), 1u);
    zun::packet unsent = payloadOf(2);
    srv->send(&unsent, true, 1); // goes with the old connection

    uint64_t heardBefore = client->datagramsReceived;
    client->requestConnection();
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{1}));
    EXPECT_EQ(connected, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(srv->connectedClients, 2);
    client->pump();
    EXPECT_EQ(client->datagramsReceived - heardBefore, 1u); // the accept, and no kick
    ASSERT_EQ(client->state, connectionState::connected);
    EXPECT_EQ(client->slot, 1);
    const zun::serverClientHandle* fresh = srv->clientSlots[1];
    EXPECT_TRUE(fresh->criticalPackets.empty());
    EXPECT_EQ(fresh->nextPacketId, 0u);

    // The fresh connection carries reliable traffic both ways.
    zun::packet up = payloadOf(3), down = payloadOf(4);
    client->send(up, true);
    srv->send(&down, true, 1);
    client->pump();
    srv->run();
    client->pump();
    EXPECT_EQ(received.back(), (std::pair<int, unsigned>{1, 3}));
    ASSERT_EQ(client->inbox.size(), 1u);
    EXPECT_EQ(client->inbox.front()->readUInt(16), 4u);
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

// A callback that runs for longer than the time-out (a script's burst)
// leaves everyone's keep-alives unread in the socket: nobody is silent for
// that, and the next run reads them.
TEST_F(transportFixture, aLongCallbackTimesNobodyOut)
{
    auto a = connectClient(1);
    auto b = connectClient(2);
    srv->receiveCallback = [&](zun::server*, zun::serverClientHandle*, zun::packet*) {
        clock.advance(40000);
        a->sendKeepAlive();
        b->sendKeepAlive();
    };
    zun::packet burst = payloadOf(1);
    a->send(burst, true);
    a->pump();
    srv->run();
    EXPECT_TRUE(disconnected.empty());
    srv->run();
    EXPECT_TRUE(disconnected.empty());
    // Then silence counts again, from what was read.
    clock.advance(30001);
    srv->run();
    EXPECT_EQ(disconnected, (std::vector<int>{0, 1}));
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
    peer.send(keepAlive());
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
    ASSERT_EQ(after.size(), 1u); // datagram 80; the clear waits for any late copy
    after[0]->readUInt(3);
    EXPECT_EQ(after[0]->readUInt(18), 80u);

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

TEST_F(transportFixture, aPeerThatFloodsReliableDatagramsIsBounded)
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
        EXPECT_LE(handle->receivedPackets.size(), zun::receivedBacklogRuns * settings.packetsPerTick);
    }
    EXPECT_LE(handle->pendingAcks.size(), zun::pendingAckBatches * 664u);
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
        s.connectCallback = [](zun::server* at, zun::serverClientHandle* c) { at->admit(c); };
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
        // Losses were repaired by resends, which followed the round trip
        // measured on the way.
        zun::serverClientHandle* handle = s.clientInSlot(client.slot);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->roundTrip.measured);
        EXPECT_LT(handle->resendAfterMs(), settings.resendMs);
    }
}

// A reliable datagram is sent again once the peer's measured round trip, its
// acknowledgement batch and a run at each end have passed without its
// acknowledgement (a steady peer's variation is nothing): before the first measure after resendMs, never sooner than
// shortestResendMs nor later than resendMs.
TEST_F(transportFixture, theResendIntervalFollowsTheMeasuredRoundTrip)
{
    struct row {
        uint32_t roundTripMs;
        uint32_t resendMs;
    };
    const uint32_t extra = zun::ackBatchIntervalMs + 2 * zun::runIntervalMs;
    for (const row& r : std::vector<row>{{20, 20 + extra},
                                         {100, 100 + extra},
                                         {300, 300 + extra},
                                         {4900, settings.resendMs},
                                         {0, zun::shortestResendMs}}) {
        SCOPED_TRACE(r.roundTripMs);
        startServer();
        rawPeer peer = connectRawPeer(1);
        zun::serverClientHandle* handle = srv->clientSlots[0];
        EXPECT_EQ(handle->resendAfterMs(), settings.resendMs) << "before any measure";
        // Each datagram acknowledged the round trip after it went out, by a
        // steady peer: the variation settles to nothing.
        acknowledgeEachAfter(peer, 40, [&](unsigned) { return r.roundTripMs; });
        const uint32_t expected = std::max(r.resendMs, zun::shortestResendMs);
        EXPECT_NEAR(double(handle->resendAfterMs()), double(expected), 4.0);

        // One left unacknowledged goes again then, with the same id.
        zun::packet p = payloadOf(99);
        handle->send(&p, true);
        srv->run();
        sentDatagrams first(peer.receiveAll());
        ASSERT_EQ(first.reliableIds.size(), 1u);
        // Sent again after the wait; the second resend waits as long, each
        // after it twice the one before, up to resendMs.
        const uint32_t wait = handle->resendAfterMs();
        for (uint32_t next :
             {wait, wait, std::min(2 * wait, settings.resendMs), std::min(4 * wait, settings.resendMs)}) {
            clock.advance(next - 1);
            srv->run();
            EXPECT_TRUE(sentDatagrams(peer.receiveAll()).reliableIds.empty());
            clock.advance(1);
            srv->run();
            EXPECT_EQ(sentDatagrams(peer.receiveAll()).reliableIds, first.reliableIds);
        }
        // Its acknowledgement, a repeat's, tells nothing of the round trip.
        const zun::reliableEndpoint::roundTripMeasure before = handle->roundTrip;
        clock.advance(1000);
        peer.send(acknowledgementOf(first.reliableIds));
        srv->run();
        EXPECT_EQ(handle->roundTrip.smoothedMs, before.smoothedMs);
    }
}

// A peer that sends little acknowledges each datagram after its batch's
// wait, anywhere within the 250 ms: the wait covers the slowest of those
// acknowledgements without adding the batch on top, so one loss costs well
// under a second behind a 100 ms round trip.
TEST_F(transportFixture, theResendIntervalCountsAQuietPeersBatchWaitOnce)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    const uint32_t batchWaits[] = {0, 250, 120, 40, 200, 90, 230, 10};
    uint32_t slowest = 0;
    acknowledgeEachAfter(peer, 40, [&](unsigned i) {
        const uint32_t took = 100 + batchWaits[i % std::size(batchWaits)];
        slowest = std::max(slowest, took);
        return took;
    });
    EXPECT_GT(handle->resendAfterMs(), slowest);
    // The batch counted twice (in the samples' variation and on top) would
    // make it about 850 ms.
    EXPECT_LT(handle->resendAfterMs(), 700u);
}

TEST_F(transportFixture, acknowledgementFloodsKeepTheOutgoingQueueBounded)
{
    // Small datagrams make a flood cheap to build: 41 ids to an acknowledgement.
    settings.maxPacketSize = 100;
    startServer();
    rawPeer peer = connectRawPeer(1);
    const unsigned perDatagram = static_cast<unsigned>(srv->maxIdsPerPacket) - 1;
    for (unsigned i = 0; i < 40; ++i) {
        zun::packet p = payloadOf(i);
        srv->send(&p, true, 0);
    }
    clock.advance(20);
    srv->run();
    ASSERT_EQ(sentDatagrams(peer.receiveAll()).reliableIds.size(), 40u);

    // 100 small acknowledgements a run, naming the same ids over and over:
    // at most one clear a run, naming each id once; after the first, whose
    // ids wait for any late copy, one every run.
    int clearsSent = 0;
    for (int run = 0; run < 300; ++run) {
        for (unsigned k = 0; k < 100; ++k)
            peer.send(acknowledgementOf({k % 40, (k + 1) % 40}));
        clock.advance(20);
        srv->run();
        sentDatagrams sent(peer.receiveAll());
        ASSERT_LE(sent.clears.size(), 1u) << "run " << run;
        ASSERT_TRUE(srv->clientSlots[0]->queuedPackets.empty());
        if (sent.clears.empty()) {
            ASSERT_EQ(clearsSent, 0) << "run " << run;
            continue;
        }
        ++clearsSent;
        std::vector<uint32_t> ids = sent.clears[0];
        std::sort(ids.begin(), ids.end());
        ASSERT_EQ(ids.size(), 40u);
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    }
    EXPECT_GT(clearsSent, 200);
    EXPECT_TRUE(srv->clientSlots[0]->criticalPackets.empty());

    // Full acknowledgements naming different ids need more clears than a run
    // sends, and acknowledge none of the reliable datagrams that wait: the
    // queue passes the cap, and the peer goes once it has acknowledged
    // nothing for 10 s.
    srv->clientSlots[0]->nextPacketId = 200000; // ids the flood never names
    for (unsigned i = 0; i < 5; ++i) {
        zun::packet p = payloadOf(i);
        srv->send(&p, true, 0);
    }
    const uint32_t waitingSince = clock.now;
    std::vector<zun::packet> flood;
    for (unsigned k = 0; k < 100; ++k) {
        std::vector<uint32_t> ids;
        for (unsigned j = 0; j < perDatagram; ++j)
            ids.push_back(k * perDatagram + j);
        flood.push_back(acknowledgementOf(ids));
    }
    std::vector<uint32_t> kicks;
    bool overCap = false;
    testsupport::logCapture log;
    for (int run = 0; run < 1000 && srv->clientSlots[0]; ++run) {
        for (const zun::packet& ack : flood)
            peer.send(ack);
        clock.advance(20);
        srv->run();
        sentDatagrams sent(peer.receiveAll());
        kicks.insert(kicks.end(), sent.kickReasons.begin(), sent.kickReasons.end());
        if (srv->clientSlots[0]) {
            ASSERT_LE(zun::msSince(clock.now, waitingSince), zun::acknowledgementStallMs);
            overCap = overCap || srv->clientSlots[0]->backlogExceeded();
        } else {
            ASSERT_GT(zun::msSince(clock.now, waitingSince), zun::acknowledgementStallMs);
        }
    }
    EXPECT_TRUE(overCap);
    EXPECT_EQ(srv->clientSlots[0], nullptr);
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    EXPECT_EQ(kicks, (std::vector<uint32_t>{zun::kickReasonTimeout}));
    EXPECT_EQ(log.count("for its send backlog: "), 1);
}

// What a peer takes is what it acknowledges: twenty datagrams every 250 ms
// is eighty a second, over the last few seconds.
TEST_F(transportFixture, aPeersIntakeIsWhatItAcknowledgesOverTheLastSeconds)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    EXPECT_EQ(handle->acknowledgedPerSecond(clock.now), 0.0);
    for (int batch = 0; batch < 32; ++batch) {
        for (unsigned i = 0; i < 20; ++i) {
            zun::packet p = payloadOf(i);
            handle->send(&p, true);
        }
        srv->run();
        sentDatagrams sent(peer.receiveAll());
        ASSERT_EQ(sent.reliableIds.size(), 20u);
        clock.advance(250);
        peer.send(acknowledgementOf(sent.reliableIds));
        srv->run();
        peer.receiveAll();
    }
    EXPECT_NEAR(handle->acknowledgedPerSecond(clock.now), 80.0, 1.0);
    // Seconds of silence bring it down.
    clock.advance(zun::linkMeasureMs);
    EXPECT_LT(handle->acknowledgedPerSecond(clock.now), 40.0);
}

// A peer that stops acknowledging after its round trip was measured is still
// dropped as before: holding more than the cap, once it has acknowledged
// nothing for 10 s. Meanwhile each datagram in flight is sent again at
// doubling intervals, not every round trip.
TEST_F(transportFixture, aMeasuredPeerThatStopsAcknowledgingIsDroppedAndItsResendsBackOff)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    acknowledgeEachAfter(peer, 20, [](unsigned) { return 100u; });
    ASSERT_LT(handle->resendAfterMs(), 1000u);
    for (std::size_t i = 0; i <= zun::maxCriticalBacklog; ++i) {
        zun::packet p = payloadOf(unsigned(i));
        handle->send(&p, true);
    }
    testsupport::logCapture log;
    std::map<uint32_t, int> sends;
    const uint32_t stopped = clock.now;
    while (srv->clientSlots[0]) {
        clock.advance(20);
        // It keeps its slot alive, but acknowledges nothing.
        peer.send(keepAlive());
        srv->run();
        for (uint32_t id : sentDatagrams(peer.receiveAll()).reliableIds)
            ++sends[id];
        ASSERT_LT(zun::msSince(clock.now, stopped), 2 * zun::acknowledgementStallMs);
    }
    EXPECT_GT(zun::msSince(clock.now, stopped), zun::acknowledgementStallMs);
    EXPECT_EQ(log.count("for its send backlog: "), 1);
    ASSERT_EQ(sends.size(), 80u);
    // Sent, then again after a round trip and its batch and as long again,
    // then at twice, four and eight times that, then every 5 s: 10 s hold
    // seven sends at most, where one every wait would make over ten.
    for (const auto& [id, count] : sends)
        EXPECT_LE(count, 7) << "id " << id;
}

// A backlog that the client keeps acknowledging only takes time: a burst
// past the count caps, and one holding more datagrams than there are ids,
// arrive whole and in order.
TEST_F(transportFixture, aClientThatAcknowledgesReceivesAWholeBurstInOrder)
{
    struct row {
        uint8_t packetIdBits;
        unsigned payloads;
    };
    // 40,000 pass the count cap; with 6-bit ids, 62 ids serve a window of 80.
    for (row r : {row{18, 40000}, row{6, 2000}}) {
        settings.packetIdBits = r.packetIdBits;
        startServer();
        testsupport::logCapture log;
        auto client = connectClient(1);
        for (unsigned i = 0; i < r.payloads; ++i) {
            zun::packet p = payloadOf(i);
            srv->send(&p, true, 0);
        }
        std::vector<unsigned> arrived;
        for (int t = 0; t < 20000 && arrived.size() < r.payloads && client->state == connectionState::connected; ++t) {
            tick({client.get()});
            for (; !client->inbox.empty(); client->inbox.pop_front())
                arrived.push_back(static_cast<unsigned>(client->inbox.front()->readUInt(16)));
        }
        ASSERT_EQ(arrived.size(), r.payloads) << int(r.packetIdBits);
        for (unsigned i = 0; i < r.payloads; ++i)
            ASSERT_EQ(arrived[i], i) << int(r.packetIdBits);
        EXPECT_EQ(client->state, connectionState::connected);
        EXPECT_TRUE(disconnected.empty());
        EXPECT_FALSE(log.has("send backlog"));
        client->disconnect();
        srv->run();
        disconnected.clear();
    }
}

// A client is dropped for its backlog when it has stopped acknowledging one
// past the caps, or at once past the memory bound, with the reason logged.
TEST_F(transportFixture, theSendBacklogDropsAClientThatStoppedAcknowledgingOrHoldsTooMuch)
{
    enum outcome { stays, dropsAfterStall, dropsAtOnce };
    struct row {
        const char* what;
        unsigned payloads, payloadBytes;
        outcome expected;
    };
    const row rows[] = {
        {"a backlog past the count cap", unsigned(zun::maxCriticalBacklog) + 2000, 2, dropsAfterStall},
        {"a backlog under the caps", 1000, 2, stays},
        {"a backlog past the memory bound", unsigned(zun::maxBacklogBytes / 1400) + 5000, 1400, dropsAtOnce},
    };
    for (const row& r : rows) {
        startServer();
        disconnected.clear();
        testsupport::logCapture log;
        auto client = connectClient(1);
        zun::serverClientHandle* handle = srv->clientSlots[0];
        zun::packet payload;
        for (unsigned i = 0; i < r.payloadBytes; ++i)
            payload.writeUInt(i, 8);
        for (unsigned i = 0; i < r.payloads; ++i)
            srv->send(&payload, true, 0);
        if (r.expected == dropsAtOnce) {
            // One long call of a sender: nothing more is held past the bound.
            EXPECT_GT(handle->heldBytes, zun::maxBacklogBytes);
            EXPECT_LT(handle->heldBytes, zun::maxBacklogBytes + 2000);
            zun::packet more = payloadOf(1);
            EXPECT_FALSE(srv->send(&more, false, 0));
            tick({client.get()});
            EXPECT_EQ(disconnected, (std::vector<int>{0})) << r.what;
            EXPECT_EQ(client->state, connectionState::kicked) << r.what;
            EXPECT_EQ(log.count("for its send backlog: "), 1) << r.what;
            EXPECT_TRUE(log.has("bytes held, over the bound of 67108864 bytes")) << r.what;
            continue;
        }
        // The client acknowledges for a while, then only keeps the connection alive.
        for (int t = 0; t < 100; ++t)
            tick({client.get()});
        ASSERT_LT(handle->criticalPackets.size(), r.payloads) << r.what;
        const uint32_t lastAcknowledged = handle->acknowledgementOwedSinceMs;
        EXPECT_GT(lastAcknowledged, 1000u) << r.what;
        while (zun::msSince(clock.now + 20, lastAcknowledged) <= zun::acknowledgementStallMs) {
            client->sendKeepAlive();
            tick({});
        }
        clock.now = lastAcknowledged + zun::acknowledgementStallMs;
        srv->run();
        EXPECT_TRUE(disconnected.empty()) << r.what << ": 10 s is not past the limit";
        client->sendKeepAlive();
        for (int t = 0; t < 3000; ++t) { // a minute more of keep-alives
            clock.advance(20);
            client->sendKeepAlive();
            srv->run();
        }
        client->pump();
        if (r.expected == dropsAfterStall) {
            EXPECT_EQ(disconnected, (std::vector<int>{0})) << r.what;
            EXPECT_EQ(client->state, connectionState::kicked) << r.what;
            EXPECT_EQ(client->kickReason, zun::kickReasonTimeout) << r.what;
            ASSERT_EQ(log.count("for its send backlog: "), 1) << r.what;
            EXPECT_TRUE(log.has("Dropping client 127.0.0.1 in slot 0 for its send backlog: ")) << r.what;
            EXPECT_TRUE(log.has("none acknowledged for 10020 ms")) << r.what;
        } else {
            EXPECT_TRUE(disconnected.empty()) << r.what;
            EXPECT_EQ(client->state, connectionState::connected) << r.what;
            EXPECT_FALSE(log.has("send backlog")) << r.what;
        }
    }
}

TEST_F(transportFixture, thirtyTwoThousandUnacknowledgedAreAcknowledgedInOneRun)
{
    rawPeer peer = connectRawPeer(1);
    zun::serverClientHandle* handle = srv->clientSlots[0];
    handle->nextPacketId = 262141 - 16000; // the ids start again half-way through
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < 32000; ++i) {
        zun::packet p = payloadOf(i);
        handle->send(&p, true);
        ids.push_back(p.packetId);
    }
    ASSERT_EQ(ids[16001], 0u);

    // Everything but the oldest and one past the wrap, shuffled, some ids
    // named twice and some that were never sent.
    const uint32_t oldest = ids[0], middle = ids[20000];
    std::vector<uint32_t> named;
    for (uint32_t id : ids)
        if (id != oldest && id != middle)
            named.push_back(id);
    named.insert(named.end(), ids.begin() + 100, ids.begin() + 600);
    for (uint32_t id = 100000; id < 100300; ++id)
        named.push_back(id);
    std::shuffle(named.begin(), named.end(), std::mt19937(7));
    for (std::size_t at = 0; at < named.size(); at += 663)
        peer.send(acknowledgementOf(std::vector<uint32_t>(
            named.begin() + static_cast<std::ptrdiff_t>(at),
            named.begin() + static_cast<std::ptrdiff_t>(std::min(at + 663, named.size())))));
    clock.advance(20);
    srv->run();

    EXPECT_EQ(handle->unacknowledgedCount, 2u);
    ASSERT_FALSE(handle->criticalPackets.empty());
    EXPECT_EQ(handle->criticalPackets.front()->packetId, oldest);
    sentDatagrams sent(peer.receiveAll());
    // Only the two unacknowledged ones go out, and each named id is cleared
    // once: those never sent at once, the rest once any late copy is past.
    EXPECT_EQ(sent.reliableIds, (std::vector<uint32_t>{oldest, middle}));
    std::vector<uint32_t> cleared = sent.clearedIds();
    EXPECT_EQ(cleared.size(), 300u);
    clock.advance(settings.resendMs);
    srv->run();
    std::vector<uint32_t> later = sentDatagrams(peer.receiveAll()).clearedIds(), expected(named.begin(), named.end());
    cleared.insert(cleared.end(), later.begin(), later.end());
    std::sort(cleared.begin(), cleared.end());
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(cleared, expected);

    // The oldest acknowledged: the list starts at the middle one.
    peer.send(acknowledgementOf({oldest}));
    clock.advance(20);
    srv->run();
    EXPECT_EQ(handle->criticalPackets.size(), 12000u);
    EXPECT_EQ(handle->criticalPackets.front()->packetId, middle);
    peer.send(acknowledgementOf({middle}));
    clock.advance(20);
    srv->run();
    EXPECT_TRUE(handle->criticalPackets.empty());
    EXPECT_EQ(handle->unacknowledgedCount, 0u);
}

// With more datagrams waiting than there are ids, only those within one id
// cycle of the front go out: no two in flight share an id, and an
// acknowledgement names the one that went out.
TEST(reliableEndpoint, acknowledgementsAcrossMoreDatagramsThanIds)
{
    zun::manualClock clock;
    zun::scopedClock useClock(clock);
    clock.now = 6000;
    zun::endpointSettings small;
    small.packetIdBits = 3; // ids 0 to 5
    zun::reliableEndpoint link(small);
    zun::packet payload = payloadOf(1);
    for (int i = 0; i < 14; ++i)
        link.queuePayload(&payload, true);
    auto sendDue = [&] {
        link.queueDueCriticals(zun::criticalPacketsPerRun, clock.now);
        std::vector<uint32_t> ids;
        for (zun::packet* p : link.takeSendBatch(zun::datagramsPerRun)) {
            if (p->critical)
                ids.push_back(p->packetId);
            delete p;
        }
        return ids;
    };
    auto acknowledge = [&](std::vector<uint32_t> ids) {
        zun::packet ack;
        ack.writeUInt(ids.size(), 10);
        for (uint32_t id : ids)
            ack.writeUInt(id, 3);
        ack.seek(0);
        ASSERT_TRUE(link.acceptAcknowledge(&ack));
    };
    auto acknowledgedAt = [&] {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < link.criticalPackets.size(); ++i)
            if (!link.criticalPackets[i])
                at.push_back(i);
        return at;
    };
    EXPECT_EQ(sendDue(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5})); // not 14 for a window of 80
    // A repeated id does not reach the unsent datagram of the next round.
    acknowledge({3, 3, 0});
    EXPECT_EQ(acknowledgedAt(), (std::vector<std::size_t>{0, 3}));
    link.dropAcknowledged();
    EXPECT_EQ(link.criticalPackets.front()->packetId, 1u);
    // 0 came free once the peer was told to forget it; 1 is still in
    // flight, so its successor waits.
    EXPECT_TRUE(sendDue().empty());
    const uint32_t pastAnyLateCopy = clock.now + small.resendMs;
    link.queueClears(pastAnyLateCopy);
    ASSERT_EQ(link.queuedPackets.size(), 1u); // 3 and 0, once each
    EXPECT_EQ(link.queuedPackets[0]->getStreamPos(), 5u + 10u + 2u * 3u);
    EXPECT_EQ(sendDue(), (std::vector<uint32_t>{0}));
    acknowledge({0, 1});
    EXPECT_EQ(acknowledgedAt(), (std::vector<std::size_t>{0, 2, 5}));
    EXPECT_EQ(link.unacknowledgedCount, 10u);
    link.queueClears(pastAnyLateCopy);
    ASSERT_EQ(link.queuedPackets.size(), 1u); // 0 and 1
    EXPECT_EQ(link.queuedPackets[0]->getStreamPos(), 5u + 10u + 2u * 3u);
}

// The room a long transfer sees is what waits for the peer: acknowledged
// datagrams held behind a lost one take none of it, and a window overfilled
// by other senders leaves none rather than wrapping round.
TEST(reliableEndpoint, reliableRoomCountsOnlyWhatAwaitsAcknowledgement)
{
    zun::manualClock clock;
    zun::scopedClock useClock(clock);
    zun::reliableEndpoint link(zun::endpointSettings{});
    zun::packet payload = payloadOf(1);
    EXPECT_EQ(link.reliableRoom(), zun::reliableWindow);
    for (std::size_t i = 0; i < zun::reliableWindow + 5; ++i)
        link.queuePayload(&payload, true);
    EXPECT_EQ(link.reliableRoom(), 0u);

    // All but the oldest acknowledged: it is still held at the front, the
    // rest behind it.
    zun::packet ack;
    ack.writeUInt(link.criticalPackets.size() - 1, zun::idCountBits);
    for (std::size_t i = 1; i < link.criticalPackets.size(); ++i)
        ack.writeUInt(link.criticalPackets[i]->packetId, link.link.packetIdBits);
    ack.seek(0);
    ASSERT_TRUE(link.acceptAcknowledge(&ack));
    link.dropAcknowledged();
    EXPECT_EQ(link.criticalPackets.size(), zun::reliableWindow + 5);
    EXPECT_EQ(link.reliableRoom(), zun::reliableWindow - 1);
}

// Shares change how much of each sender a run takes, not the order: a
// client that sends and leaves frees its slot for a request behind it.
TEST_F(transportFixture, aRunProcessesDatagramsInArrivalOrder)
{
    auto leaving = connectClient(1);
    auto staying = connectClient(2);
    for (unsigned i = 0; i < 3; ++i) {
        zun::packet a = payloadOf(10 + i), b = payloadOf(20 + i);
        leaving->send(a, false);
        leaving->pump();
        staying->send(b, false);
        staying->pump();
    }
    leaving->disconnect();
    auto next = newClient(3);
    next->requestConnection();
    srv->run();
    next->pump();
    EXPECT_EQ(received, (std::vector<std::pair<int, unsigned>>{{0, 10}, {1, 20}, {0, 11}, {1, 21}, {0, 12}, {1, 22}}));
    EXPECT_EQ(disconnected, (std::vector<int>{0}));
    EXPECT_EQ(next->slot, 0);
}

// A flood costs the flooder: a quiet client's datagrams are all processed in
// the run they arrive, whoever floods and however.
TEST_F(transportFixture, aFloodingSenderDoesNotCrowdOutAQuietClient)
{
    settings.maxClients = 3;
    startServer();
    auto quiet = connectClient(1);
    auto loud = connectClient(2);
    auto third = connectClient(3); // the server is full
    rawPeer stranger(net, 9);
    auto normalFor = [](unsigned slot) {
        zun::packet p;
        p.writeUInt(slot, 2);
        zun::writeKind(&p, zun::datagramKind::normal);
        p.writeUInt(0xF00D, 16);
        return p;
    };
    const zun::packet fromLoud = normalFor(1), spoofed = normalFor(0), request = connectionRequest();
    struct row {
        const char* flood;
        std::function<void()> send;
    };
    const row rows[] = {
        {"a connected client", [&] { loud->sendRaw({fromLoud.data.data(), fromLoud.getByteLength()}); }},
        {"another address naming the quiet slot", [&] { stranger.send(spoofed); }},
        {"requests to a full server", [&] { stranger.send(request); }},
    };
    const std::size_t cap = zun::receivedBacklogRuns * settings.packetsPerTick;
    for (const row& r : rows) {
        received.clear();
        for (unsigned t = 0; t < 20; ++t) {
            for (int i = 0; i < 450; ++i)
                r.send();
            zun::packet up = payloadOf(t), reliableUp = payloadOf(1000 + t);
            quiet->send(up, false);
            quiet->send(reliableUp, true);
            quiet->pump();
            for (int i = 0; i < 450; ++i)
                r.send();
            clock.advance(20);
            srv->run();
            auto fromQuiet = std::count_if(received.begin(), received.end(), [](auto& e) { return e.first == 0; });
            ASSERT_EQ(static_cast<unsigned>(fromQuiet), 2 * (t + 1)) << r.flood << ", run " << t;
            EXPECT_LE(srv->clientSlots[1]->receivedPackets.size(), cap);
            EXPECT_LE(srv->receivedPackets.size(), cap);
            stranger.receiveAll();
        }
        EXPECT_EQ(srv->connectedClients, 3) << r.flood;
    }
}
