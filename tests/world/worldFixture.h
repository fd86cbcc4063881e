#pragma once
// A world with no network of its own: messages go to a recorder, and client
// records get real transport handles from a server on an in-memory network.

#include "clock.h"
#include "memoryNetwork.h"
#include "messageSink.h"
#include "referenceChecker.h"
#include "server.h"
#include "unifiedWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testsupport {

struct recordedMessage {
    zun::serverClientHandle* to; // null: every client
    bool reliable;
    zun::packet message;

    // A copy to read from the first bit.
    zun::packet reader() const
    {
        zun::packet copy(message);
        copy.seek(0);
        return copy;
    }
    unsigned type() const { return static_cast<unsigned>(reader().readUInt(5)); }
};

class recorderSink : public messageSink {
public:
    std::vector<recordedMessage> sent;
    bool sendToAll(zun::packet* message, bool reliable) override
    {
        sent.push_back({nullptr, reliable, *message});
        return true;
    }
    bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
    {
        sent.push_back({handle, reliable, *message});
        return true;
    }
    std::vector<recordedMessage> take()
    {
        std::vector<recordedMessage> out;
        out.swap(sent);
        return out;
    }
};

struct worldFixture : ::testing::Test {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    testclient::memoryNetwork net;
    std::unique_ptr<zun::server> transport;
    std::unique_ptr<unifiedWorld> world;
    recorderSink recorder;
    uint16_t nextPort = 1;

    void SetUp() override
    {
        clock.now = 1000;
        transport = std::make_unique<zun::server>(zun::networkingPreferences{},
                                                  net.open(testclient::loopbackAddress(20000)));
        world = std::make_unique<unifiedWorld>();
        world->udpServer = transport.get();
        world->sink = &recorder;
    }

    void TearDown() override
    {
        EXPECT_EQ(checkReferences(*world), "");
        for (clientData* client : std::vector<clientData*>(world->clients))
            world->removeClient(client);
    }

    // A transport slot for a new client, as the handshake makes it.
    zun::serverClientHandle* connectHandle()
    {
        auto socket = net.open(testclient::loopbackAddress(nextPort++));
        zun::packet request;
        request.writeUInt(zun::connectionRequestCode, 32);
        socket->sendTo(testclient::loopbackAddress(20000), {request.data.data(), request.getByteLength()});
        sockets.push_back(std::move(socket));
        transport->run();
        for (zun::serverClientHandle* handle : transport->clientSlots)
            if (handle && !world->clientByHandle(handle) && !claimed(handle)) {
                handles.push_back(handle);
                return handle;
            }
        return nullptr;
    }

    clientData* addClient(bool admit = true)
    {
        clientData* client = world->addClient(connectHandle());
        if (admit)
            world->admitClient(client);
        return client;
    }

private:
    std::vector<std::unique_ptr<zun::datagramSocket>> sockets;
    std::vector<zun::serverClientHandle*> handles;
    bool claimed(zun::serverClientHandle* h) const
    {
        for (auto* x : handles)
            if (x == h)
                return true;
        return false;
    }
};

} // namespace testsupport
