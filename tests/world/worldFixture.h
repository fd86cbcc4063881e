#pragma once
// A world with no network of its own: messages go to a recorder, and client
// records get real transport handles from a server on an in-memory network.

#include "boundUdpSocket.h"
#include "brick.h"
#include "brickLoader.h"
#include "clientModel.h"
#include "gameMessages.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "emitter.h"
#include "item.h"
#include "clock.h"
#include "light.h"
#include "memoryNetwork.h"
#include "physicsWorld.h"
#include "rope.h"
#include "messageSink.h"
#include "referenceChecker.h"
#include "server.h"
#include "tempDir.h"
#include "unifiedWorld.h"
#include "worldCleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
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
    // Applies what one client was sent (`to`; null: what every client was
    // sent) to its model, in order, and forgets every message.
    void applyTo(testclient::clientModel& model, const zun::serverClientHandle* to = nullptr)
    {
        for (const recordedMessage& m : take())
            if (!m.to || m.to == to)
                model.apply(testclient::decodeServerMessage(m.message));
    }
};

struct worldFixture : ::testing::Test {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    testclient::memoryNetwork net;
    std::unique_ptr<zun::server> transport;
    std::unique_ptr<unifiedWorld> world;
    std::unique_ptr<physicsEngine> engine;
    testsupport::tempDir assets;
    std::unique_ptr<brickLoader> catalogue;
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
        world->prepareBrickTreeAndPalette();
    }

    void TearDown() override
    {
        EXPECT_EQ(checkReferences(*world), "");
        clearWorld();
        // Types live for the whole process in the server; tests own theirs.
        for (itemType* t : world->itemTypes)
            delete t;
        for (dynamicType* t : world->dynamicTypes)
            delete t;
        for (emitterType* t : world->emitterTypes)
            delete t;
        for (particleType* t : world->particleTypes)
            delete t;
        world.reset();
        engine.reset();
        catalogue.reset();
    }

    // A box type made without a model file: half extents (1, 2.5, 0.5) by
    // default, centred 2.5 above the body's origin, like an avatar.
    dynamicType* boxType(btVector3 half = btVector3(1, 2.5, 0.5))
    {
        dynamicType* type = new dynamicType(static_cast<int>(world->dynamicTypes.size()), btVector3(1, 1, 1));
        type->setCollisionBox(btVector3(-half.x(), 0, -half.z()), btVector3(half.x(), 2 * half.y(), half.z()));
        world->dynamicTypes.push_back(type);
        return type;
    }

    itemType* toolType(const std::string& name)
    {
        itemType* type = new itemType(boxType(btVector3(0.2, 0.2, 0.5)), static_cast<int>(world->itemTypes.size()));
        type->displayName = name;
        world->itemTypes.push_back(type);
        return type;
    }

    emitterType* namedEmitterType(const std::string& name, uint32_t lifetimeMs = 0)
    {
        emitterType* type = new emitterType();
        type->emitterTypeId = static_cast<int32_t>(world->emitterTypes.size());
        type->dbName = name;
        type->lifetimeMS = lifetimeMs;
        world->emitterTypes.push_back(type);
        return type;
    }

    // A catalogue with one special type, "ramp" (2 x 4, 3 plates high), and
    // the break sound that brick removal plays.
    void withCatalogue()
    {
        std::filesystem::create_directories(assets / "types");
        std::filesystem::create_directories(assets / "prints");
        testsupport::writeFile(assets / "types" / "types.txt", "ramp|ramp.blb\n");
        testsupport::writeFile(assets / "types" / "ramp.blb", "2 4 3\nSPECIAL\n");
        testing::internal::CaptureStdout();
        catalogue = std::make_unique<brickLoader>((assets / "types").string(), (assets / "prints").string());
        testing::internal::GetCapturedStdout();
        world->loader = catalogue.get();
        world->addSoundType("BrickBreak", "break.wav");
        recorder.take();
    }

    // A physics world with its ground plane, as start-up makes it.
    void withPhysics()
    {
        engine = createPhysicsWorld(*world);
        addGroundPlane(*engine);
    }

    // Removes everything through the world's own routines.
    void clearWorld() { removeEverything(*world); }

    // A basic brick, not yet in the world.
    static brick* basicBrick(int x, int y, int z, int width = 2, int height = 3, int length = 2)
    {
        brick* b = new brick();
        b->gridX = static_cast<int16_t>(x);
        b->gridY = static_cast<uint16_t>(y);
        b->gridZ = static_cast<int16_t>(z);
        b->widthStuds = width;
        b->heightPlates = height;
        b->lengthStuds = length;
        b->halfY = height % 2 != 0;
        b->color[0] = b->color[3] = 1;
        return b;
    }

    // Adds a brick, deleting it when refused; the brick or null.
    // Where a client's model differs from the world's bricks, each as its
    // add would show it now; empty when it holds exactly those.
    std::string brickDifferences(const testclient::clientModel& model) const
    {
        std::map<uint32_t, testclient::worldBrick> expected;
        std::vector<zun::packet*> messages;
        addBrickPacketsFromVector(std::vector<brick*>(world->allBricks), messages);
        for (zun::packet* m : messages) {
            testclient::serverMessage decoded = testclient::decodeServerMessage(*m);
            if (const auto* added = decoded.get<testclient::addBricks>())
                for (const testclient::worldBrick& b : added->bricks)
                    expected[b.netId] = b;
            delete m;
        }
        std::string differences;
        for (const auto& [id, b] : expected)
            if (auto held = model.bricks.find(id); held == model.bricks.end())
                differences += "missing " + std::to_string(id) + "; ";
            else if (!(held->second == b))
                differences += "differs " + std::to_string(id) + "; ";
        for (const auto& [id, b] : model.bricks)
            if (!expected.count(id))
                differences += "ghost " + std::to_string(id) + "; ";
        return differences;
    }

    brick* plant(brick* b, bool checkOverlap = true, bool colliding = true)
    {
        if (world->addBrick(b, checkOverlap, colliding, false))
            return b;
        delete b;
        return nullptr;
    }

    // A transport slot for a new client, as the handshake makes it, from a
    // loopback address of its own: the transport holds only a few
    // connections of one address that the server has not let in.
    zun::serverClientHandle* connectHandle()
    {
        auto socket = net.open(testclient::hostAddress(testclient::loopbackSource(nextPort - 1u), nextPort));
        ++nextPort;
        zun::packet request;
        request.writeUInt(zun::connectionRequestCode, 32);
        socket->sendTo(testclient::loopbackAddress(20000), {request.data.data(), request.getByteLength()});
        sockets.push_back(std::move(socket));
        // A kicked client's slot is gone, and the new slot may come at its
        // address.
        std::erase_if(handles, [&](zun::serverClientHandle* h) {
            return std::find(transport->clientSlots.begin(), transport->clientSlots.end(), h) ==
                   transport->clientSlots.end();
        });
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
