#pragma once
// The transport over an in-memory network with a fake clock: a server, raw
// peers that speak datagrams byte by byte, and test clients.

#include "clock.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "server.h"
#include "testClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace transporttest {

using testclient::connectionState;
using testclient::loopbackAddress;
using testclient::memoryNetwork;
using testclient::testClient;

const IPaddress serverAddress = loopbackAddress(20000);

// A peer that speaks raw datagrams, for looking at exact bytes.
struct rawPeer {
    std::unique_ptr<zun::datagramSocket> socket;
    IPaddress address;
    rawPeer(memoryNetwork& net, const IPaddress& at) : socket(net.open(at)), address(at) {}
    rawPeer(memoryNetwork& net, uint16_t port) : rawPeer(net, loopbackAddress(port)) {}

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

inline zun::packet connectionRequest()
{
    zun::packet p;
    p.writeUInt(zun::connectionRequestCode, 32);
    return p;
}

inline zun::packet payloadOf(unsigned value, unsigned bits = 16)
{
    zun::packet p;
    p.writeUInt(value, static_cast<unsigned char>(bits));
    return p;
}

// An acknowledgement from the client in slot 0 (of 32) naming `ids`.
inline zun::packet acknowledgementOf(const std::vector<uint32_t>& ids)
{
    zun::packet p;
    p.writeUInt(0, 5);
    zun::writeKind(&p, zun::datagramKind::acknowledge);
    p.writeUInt(ids.size(), 10);
    for (uint32_t id : ids)
        p.writeUInt(id, 18);
    return p;
}

// A keep-alive from the client in slot 0.
inline zun::packet keepAlive()
{
    zun::packet keep;
    keep.writeUInt(0, 5);
    keep.writeBit(false);
    return keep;
}

// What the server sent, sorted by kind: the ids named by clears, and the ids
// of reliable datagrams.
struct sentDatagrams {
    std::vector<std::vector<uint32_t>> clears;
    std::vector<uint32_t> reliableIds;
    std::vector<uint32_t> kickReasons;

    explicit sentDatagrams(const std::vector<std::unique_ptr<zun::packet>>& datagrams)
    {
        for (const auto& d : datagrams) {
            d->seek(0);
            switch (zun::readKind(d.get())) {
            case zun::datagramKind::clear: {
                std::vector<uint32_t> ids(static_cast<std::size_t>(d->readUInt(10)));
                for (uint32_t& id : ids)
                    id = static_cast<uint32_t>(d->readUInt(18));
                clears.push_back(ids);
                break;
            }
            case zun::datagramKind::critical:
                reliableIds.push_back(static_cast<uint32_t>(d->readUInt(18)));
                break;
            case zun::datagramKind::disconnect:
                kickReasons.push_back(static_cast<uint32_t>(d->readUInt(32)));
                break;
            default:
                break;
            }
        }
    }
    std::vector<uint32_t> clearedIds() const
    {
        std::vector<uint32_t> all;
        for (const auto& ids : clears)
            all.insert(all.end(), ids.begin(), ids.end());
        return all;
    }
};

struct transportFixture : ::testing::Test {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    memoryNetwork net{12345};
    zun::networkingPreferences settings;
    std::unique_ptr<zun::server> srv;
    std::vector<std::pair<int, unsigned>> received; // slot, first 16 bits
    std::vector<int> connected, disconnected;
    // As the server application does once a login is accepted; tests of the
    // admission deadline and the per-address allowances clear it.
    bool admitOnConnect = true;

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
        srv->connectCallback = [this](zun::server* s, zun::serverClientHandle* c) {
            connected.push_back(c->slotIndex);
            if (admitOnConnect)
                s->admit(c);
        };
        srv->disconnectCallback = [this](zun::server*, zun::serverClientHandle* c) {
            disconnected.push_back(c->slotIndex);
        };
    }

    std::unique_ptr<testClient> newClient(const IPaddress& at)
    {
        auto client = std::make_unique<testClient>(net.open(at), serverAddress);
        client->keepAliveMs = 0;
        return client;
    }
    std::unique_ptr<testClient> newClient(uint16_t port) { return newClient(loopbackAddress(port)); }

    std::unique_ptr<testClient> connectClient(const IPaddress& at)
    {
        auto client = newClient(at);
        client->requestConnection();
        srv->run();
        client->pump();
        EXPECT_EQ(client->state, connectionState::connected);
        return client;
    }
    std::unique_ptr<testClient> connectClient(uint16_t port) { return connectClient(loopbackAddress(port)); }

    // A raw peer that has connected and dropped the accept answer.
    rawPeer connectRawPeer(uint16_t port)
    {
        rawPeer peer(net, port);
        peer.send(connectionRequest());
        srv->run();
        peer.receiveAll();
        return peer;
    }

    // Sends `count` datagrams one at a time, each acknowledged by the peer
    // the given milliseconds after it went out: the round trip measured.
    void acknowledgeEachAfter(rawPeer& peer, unsigned count, const std::function<uint32_t(unsigned)>& took)
    {
        zun::serverClientHandle* handle = srv->clientSlots[0];
        for (unsigned i = 0; i < count; ++i) {
            zun::packet p = payloadOf(i);
            handle->send(&p, true);
            srv->run();
            sentDatagrams sent(peer.receiveAll());
            ASSERT_EQ(sent.reliableIds.size(), 1u);
            clock.advance(took(i));
            peer.send(acknowledgementOf(sent.reliableIds));
            srv->run();
            peer.receiveAll();
        }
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

} // namespace transporttest
