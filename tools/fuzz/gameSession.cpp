#include "gameSession.h"

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "brickType.h"
#include "buildingMessages.h"
#include "carLoading.h"
#include "clientData.h"
#include "dynamic.h"
#include "fuzzSupport.h"
#include "gameMessages.h"
#include "item.h"
#include "light.h"
#include "luaAccess.h"
#include "luaSetup.h"
#include "messageDispatch.h"
#include "protectedCall.h"
#include "worldCleanup.h"

#include <algorithm>
#include <filesystem>

namespace fuzz {

namespace {

// The floor's top is at this height in plates; it stands above the water.
constexpr unsigned floorTop = 51;
// Ticks for the dropped avatar to land (two seconds).
constexpr int settleTicks = 100;
// The name the guest's login gives it.
const std::string guestName = "Fuzzer_Guest";

testclient::brickPlacement placed(int x, unsigned y, int z, unsigned width, unsigned height, unsigned length)
{
    testclient::brickPlacement b;
    b.gridX = x;
    b.gridY = y;
    b.gridZ = z;
    b.width = width;
    b.height = height;
    b.length = length;
    return b;
}

testclient::brickPlacement special(unsigned type, int x, unsigned y, int z, unsigned angle)
{
    testclient::brickPlacement b = placed(x, y, z, 1, 1, 1);
    b.basic = false;
    b.typeId = type;
    b.angle = angle;
    return b;
}

unsigned typeEndingIn(const brickLoader& catalogue, const std::string& file)
{
    for (std::size_t i = 0; i < catalogue.brickTypes.size(); ++i) {
        const std::string& name = catalogue.brickTypes[i]->typeName;
        if (name.size() >= file.size() && name.compare(name.size() - file.size(), file.size(), file) == 0)
            return static_cast<unsigned>(i);
    }
    require(false, "the catalogue holds the kit's special types");
    return 0;
}

} // namespace

const std::string& evalDigest()
{
    static const std::string digest(64, 'f');
    return digest;
}

gameSession& gameSession::get()
{
    static gameSession* made = new gameSession();
    return *made;
}

gameSession::gameSession()
{
    unifiedWorld& world = *session.world;
    world.useEvalPassword = true;
    world.evalPassword = evalDigest();
    sink.next = world.sink;
    world.sink = &sink;
    // The add-on through the Lua state, from the data folder, as start-up
    // runs it; its type outlives the Lua states of later inputs.
    std::size_t before = world.loader->brickTypes.size();
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dataFolder());
    luaCallResult ran = runFile(session.lua, "add-ons/Wheels/server.lua");
    std::filesystem::current_path(was);
    require(ran.ok && world.loader->brickTypes.size() == before + 1, "the Wheels add-on adds its wheel type");
    wheelTypeId = static_cast<unsigned>(before);
    seatTypeId = typeEndingIn(*world.loader, "steering_seat.blb");
    planKit();
    // Dropped onto the floor once, the avatar comes to rest where every
    // later input finds it standing.
    standingAt = btVector3(floorX - 6, floorTop * 0.4 + 3, floorZ);
    begin();
    for (int i = 0; i < settleTicks; ++i)
        tick();
    standingAt = guest()->player->position();
}

zun::serverClientHandle* gameSession::handleOf(unsigned peer)
{
    zun::serverClientHandle* handle = session.handleOf(peer);
    if (!handle && keepConnections && peer == secondPeer) {
        session.connectPeer(peer);
        handle = session.handleOf(peer);
    }
    return handle;
}

clientData* gameSession::guest() const
{
    zun::serverClientHandle* handle = session.handleOf(firstPeer);
    return handle ? session.world->clientByHandle(handle) : nullptr;
}

bool gameSession::bricksTouched() const
{
    // Whatever changes a brick tells the clients, but for the wrench forms,
    // which follow a dialog, and code.
    for (unsigned type : {addBricksType, removeBricksType, updateBrickType, addOrRemoveLightType,
                          defineBrickCarType, wrenchDialogType})
        if (sink.inputTypes[type])
            return true;
    return codeSent || session.world->allBricks.size() != kit().size();
}

void gameSession::clearWorld()
{
    unifiedWorld& world = *session.world;
    for (clientData* client : world.clients)
        dropPendingCar(world, client);
    testsupport::removeCars(world);
    testsupport::removeLooseObjects(world);
    if (bricksTouched())
        testsupport::removeBricks(world);
    testsupport::removeLights(world);
    if (codeSent) {
        session.replaceLuaState();
        codeSent = false;
    } else {
        // What events left in the state is freed now, not in a later input:
        // libFuzzer takes an input that ends with more blocks allocated than
        // it began with for a leak, and checks at great cost.
        lua_gc(session.lua, LUA_GCCOLLECT);
    }
}

bool gameSession::keepClients()
{
    if (!session.transport)
        return false;
    unifiedWorld& world = *session.world;
    // A peer the input had kicked or timed out connects again, so that the
    // next input finds both as a fresh session has them; then every other
    // connection gets a fresh record too.
    std::vector<zun::serverClientHandle*> connected;
    for (unsigned peer : {firstPeer, secondPeer})
        if (!session.handleOf(peer)) {
            session.connectPeer(peer);
            connected.push_back(session.handleOf(peer));
        }
    for (clientData* client : std::vector<clientData*>(world.clients))
        if (std::find(connected.begin(), connected.end(), client->handle) == connected.end())
            world.removeClient(client);
    for (unsigned peer : {firstPeer, secondPeer})
        if (zun::serverClientHandle* handle = session.handleOf(peer); handle && !world.clientByHandle(handle))
            world.addClient(handle);
    return admitGuest();
}

bool gameSession::admitGuest()
{
    unifiedWorld& world = *session.world;
    clientData* client = guest();
    if (!client)
        return false;
    // As the guest's login admits it, without sending it the world.
    client->awaitingLogin = false;
    client->playerName = guestName;
    world.admitClient(client);
    session.transport->admit(client->handle);
    // Heard from, so that time passing in inputs never times them out.
    for (unsigned peer : {firstPeer, secondPeer})
        if (session.handleOf(peer)) {
            session.peers[peer]->pump();
            session.peers[peer]->sendKeepAlive();
        }
    session.transport->run();
    return true;
}

void gameSession::begin()
{
    // What the set-up sends nobody reads: it is not built into datagrams.
    sink.muted = true;
    // Guest names that are taken get a random number.
    std::srand(1);
    clearWorld();
    if (!keepConnections || !keepClients()) {
        // Admitted as on a kept connection: a login would build the first
        // half of the world for it, which no input reads.
        session.dropConnections();
        session.connect(false);
        require(admitGuest(), "the guest connects");
    }
    wrongDigestsByAddress().clear();
    unifiedWorld& world = *session.world;
    // As in a fresh session, what earlier inputs' players sent everyone
    // counts against nobody: the kit's plants go in at once.
    world.sharedInput.actions = messageWindow();
    world.sharedInput.decoration = messageWindow();
    clientData* client = guest();
    require(client && client->admitted(), "the guest is admitted");
    // A spawn puts new tools into the avatar's hands.
    client->secondHalfSent = true;
    world.spawnPlayer(client, static_cast<float>(standingAt.x()), static_cast<float>(standingAt.y()),
                      static_cast<float>(standingAt.z()));
    dynamic* player = client->player;
    require(player && player->inventory[wrenchSlot] && player->inventory[hammerSlot], "the guest holds its tools");
    if (world.allBricks.empty()) {
        for (const zun::packet& planted : kitMessages) {
            zun::packet message = planted;
            receiveData(session.transport.get(), client->handle, &message);
        }
        world.announceNewBricks();
        // A kit kept from the last input belongs to no record: so must a
        // new one, or the guest's undo would take it only after some inputs.
        client->ownBricks.clear();
        std::deque<int32_t>().swap(client->undoList);
    }
    require(world.allBricks.size() == kit().size(), "the kit is planted");
    if (!loop)
        loop = std::make_unique<mainLoop>(world);
    loop->lastPhysicsMs = zun::getTicks();
    session.transport->receiveCallback = [this](zun::server*, zun::serverClientHandle* from, zun::packet* message) {
        dispatch(from, message);
    };
    sink.inputTypes.reset();
    sink.muted = keepConnections;
}

void gameSession::planKit()
{
    kitBricks.push_back(placed(floorX, floorTop - 1, floorZ, 32, 2, 32));
    kitBricks.push_back(placed(kitX, floorTop + 1, kitZ, 6, 2, 10));
    kitBricks.push_back(special(seatTypeId, kitX, floorTop + 3, kitZ + 1, 0));
    for (int dx : {-4, 4})
        for (int dz : {-3, 3})
            kitBricks.push_back(special(wheelTypeId, kitX + dx, floorTop + 3, kitZ + dz, 1));
    for (const testclient::brickPlacement& b : kitBricks)
        kitMessages.push_back(testclient::asReceived(testclient::plantBrick(b)));
}

void gameSession::start()
{
    if (!atStart)
        begin();
    atStart = false;
}

void gameSession::finish()
{
    begin();
    atStart = true;
}

void gameSession::tick()
{
    loop->tick();
}

void gameSession::dispatch(zun::serverClientHandle* handle, zun::packet* message)
{
    codeSent = codeSent || peekBits(*message, 4) == static_cast<unsigned>(clientMessage::evalCode);
    outcomeCounts::get().dispatch(*session.world, sink, session.transport.get(), handle, message);
}

} // namespace fuzz
