#include "fuzzSession.h"

#include "brickLoader.h"
#include "builtInContent.h"
#include "carLoading.h"
#include "fuzzSupport.h"
#include "gameMessages.h"
#include "luaSetup.h"
#include "messageDispatch.h"
#include "worldCleanup.h"

#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {

// Made once per process, as the server makes them once: the catalogue and
// the built-in types are lent to every session's world. The physics engine
// is shared too (its pools take most of a session's time to make); each
// session takes out every body it added.
struct sharedContent {
    std::unique_ptr<brickLoader> catalogue;
    unifiedWorld holder;
    std::unique_ptr<physicsEngine> engine;

    sharedContent()
    {
        engine = createPhysicsWorld(holder);
        addGroundPlane(*engine);
        std::filesystem::path data = dataFolder();
        catalogue = std::make_unique<brickLoader>((data / "assets/brick/types").string(),
                                                  (data / "assets/brick/prints").string());
        // The built-in content names its files relative to the working folder.
        std::filesystem::path was = std::filesystem::current_path();
        std::filesystem::current_path(data);
        loadBuiltInContent(holder);
        std::filesystem::current_path(was);
    }
};

sharedContent& content()
{
    static sharedContent* shared = new sharedContent();
    return *shared;
}

constexpr uint16_t serverPort = 20000;
constexpr uint16_t peerPorts[3] = {1001, 1002, 1003};

} // namespace

IPaddress fuzzSession::serverAddress()
{
    return testclient::loopbackAddress(serverPort);
}

IPaddress fuzzSession::addressOf(unsigned sender)
{
    return testclient::loopbackAddress(peerPorts[sender < 3 ? sender : 2]);
}

fuzzSession::fuzzSession(bool withTransport, bool withWorld)
{
    clock.now = 1000;
    clock.steady = 1000;
    if (withWorld) {
        sharedContent& shared = content();
        world = std::make_unique<unifiedWorld>();
        common_lua = world.get();
        world->prepareBrickTreeAndPalette();
        usePhysicsWorld(*world, *shared.engine);
        world->loader = shared.catalogue.get();
        world->dynamicTypes = shared.holder.dynamicTypes;
        world->itemTypes = shared.holder.itemTypes;
        world->soundNames = shared.holder.soundNames;
        world->soundFiles = shared.holder.soundFiles;
        world->soundIsMusic = shared.holder.soundIsMusic;
    }
    if (withTransport)
        connect();
}

void fuzzSession::connect(bool logIn)
{
    // Guest names that are taken get a random number.
    std::srand(1);
    transport = std::make_unique<zun::server>(zun::networkingPreferences{}, net.open(serverAddress()));
    if (world) {
        world->udpServer = transport.get();
        wireTransport(*transport, *world);
        if (!lua)
            lua = createLuaState(*world);
    } else {
        // Nobody logs in without a world: the peers are let in at once, so
        // that long inputs keep reaching the reliable machinery.
        transport->connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
    }
    for (unsigned peer : {firstPeer, secondPeer})
        connectPeer(peer);
    if (world && logIn) {
        zun::packet login = testclient::guestLogin("Fuzzer");
        peers[firstPeer]->send(login, true);
        peers[firstPeer]->pump();
        settle();
        peers[firstPeer]->pump();
    }
}

void fuzzSession::connectPeer(unsigned peer)
{
    // The old socket closes before its address opens again.
    peers[peer].reset();
    peers[peer] = std::make_unique<testclient::testClient>(net.open(addressOf(peer)), serverAddress());
    peers[peer]->keepAliveMs = 0;
    peers[peer]->requestConnection();
    transport->run();
    peers[peer]->pump();
}

void fuzzSession::replaceLuaState()
{
    closeLuaState();
    lua = createLuaState(*world);
}

void fuzzSession::closeLuaState()
{
    lua_close(lua);
    lua = nullptr;
    world->luaState = nullptr;
    // Named for the closed state's functions; a new state adds its own.
    world->eventListeners.clear();
    world->schedules.clear();
    world->pendingSchedules.clear();
    world->pendingCancels.clear();
}

void fuzzSession::dropConnections()
{
    if (world) {
        // A car a client was still uploading belongs to its record, which
        // the world does not free.
        for (clientData* client : world->clients)
            dropPendingCar(*world, client);
        testsupport::removeClients(*world);
    }
    for (auto& peer : peers)
        peer.reset();
    if (world)
        world->udpServer = nullptr;
    transport.reset();
    // The endpoints stay behind the sockets; a new connection starts empty.
    net = testclient::memoryNetwork();
}

void fuzzSession::disconnect()
{
    if (world) {
        for (clientData* client : world->clients)
            dropPendingCar(*world, client);
        testsupport::removeCars(*world);
        testsupport::removeEverything(*world);
    }
    if (lua)
        closeLuaState();
    dropConnections();
}

fuzzSession::~fuzzSession()
{
    disconnect();
    if (world) {
        // The engine outlives the world: what stays in it would point at
        // deleted objects.
        btSoftRigidDynamicsWorld* physics = world->physicsWorld;
        require(physics->getNumCollisionObjects() == 1 && physics->getNumConstraints() == 0 &&
                    physics->getSoftBodyArray().size() == 0,
                "removing every object leaves only the ground in the physics world");
        // Lent, not owned.
        world->dynamicTypes.clear();
        world->itemTypes.clear();
        world.reset();
        common_lua = nullptr;
    }
}

void fuzzSession::play(const scriptRecord& record)
{
    clock.advance(record.advanceMs);
    if (record.sender != nobody)
        net.deliver(addressOf(record.sender), serverAddress(), record.bytes.data(), record.bytes.size());
    if (record.run && transport)
        transport->run();
}

zun::serverClientHandle* fuzzSession::handleOf(unsigned peer) const
{
    if (!transport || peer > secondPeer || !peers[peer])
        return nullptr;
    zun::serverClientHandle* handle = transport->clientInSlot(peers[peer]->slot);
    if (!handle || !zun::sameAddress(handle->clientAddress, addressOf(peer)))
        return nullptr;
    return handle;
}

void fuzzSession::settle()
{
    for (int i = 0; i < 2; ++i) {
        clock.advance(zun::ackBatchIntervalMs + 50);
        transport->run();
    }
}

void fuzzSession::recordRun(scriptWriter& out, unsigned step)
{
    std::vector<testclient::memoryNetwork::arrival> waiting;
    if (testclient::memoryNetwork::endpoint* server = net.find(serverAddress()))
        waiting.assign(server->inbox.begin(), server->inbox.end());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        unsigned sender = stranger;
        for (unsigned peer : {firstPeer, secondPeer})
            if (zun::sameAddress(waiting[i].from, addressOf(peer)))
                sender = peer;
        bool last = i + 1 == waiting.size();
        out.add(sender, last, last ? step : 0, waiting[i].bytes);
    }
    if (waiting.empty())
        out.add(nobody, true, step, std::string());
    clock.advance(step * step * 32);
    transport->run();
}

} // namespace fuzz
