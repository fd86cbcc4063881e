/*
 * Gives Lua scripts client handles. Queries read a client's name, controlled body, bricks,
 * vehicles, ping, address, camera and login state. Setters change building, jets, rotation control
 * and the camera, and actions kick, spawn, message or clear bricks. Globals count clients or find
 * one by index or name prefix. Numbers are read last argument first and the handle after them, so
 * an unresolved handle usually ends the call quietly after its arguments are consumed. kick and
 * spawnPlayer touch nothing after handing off, since the calls they make can delete the client.
 */
#include "clientLua.h"

#include "brick.h"
#include "brickCar.h"
#include "clientData.h"
#include "dynamic.h"
#include "item.h"
#include "logger.h"
#include "protocol.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "server.h"
#include "unifiedWorld.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

// The push helpers return 1 so a method can end with return pushNil(...) and the like.
int pushNil(lua_State* L)
{
    lua_pushnil(L);
    return 1;
}

int pushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int pushCount(lua_State* L, std::size_t count)
{
    lua_pushnumber(L, static_cast<lua_Number>(count));
    return 1;
}

// The camera stops following anything: a script placed or aimed it.
void unbindCamera(clientData* client)
{
    client->cameraBound = false;
    client->cameraTarget = nullptr;
    client->cameraDirty = true;
}

// Metamethods.

int toString(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client)
        return pushText(args.L, "(Nil?)");
    // netId is shown unsigned, as in "(Client 7)"; an unresolved handle gives "(Nil?)" rather than
    // an error.
    return pushText(args.L, "(Client " + std::to_string(static_cast<uint32_t>(client->netId)) + ")");
}

int equal(scriptArgs& args)
{
    if (args.count() != 2) {
        zun::error("LUAclientEqual args were not 2");
        lua_pushboolean(args.L, false);
        return 1;
    }
    // The second handle is read first, since the later argument is taken first. Two handles that
    // both fail to resolve are both null and compare equal.
    clientData* second = args.clientHandle();
    clientData* first = args.clientHandle();
    lua_pushboolean(args.L, first == second);
    return 1;
}

// Queries.

int getName(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    return client ? pushText(args.L, client->playerName) : pushNil(args.L);
}

int getPlayer(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client)
        return pushNil(args.L);
    pushDynamic(args.L, client->player);
    return 1;
}

int getNumBricks(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    // Counts the client's own bricks; getBrickIdx indexes the same list.
    return client ? pushCount(args.L, client->ownBricks.size()) : pushNil(args.L);
}

int getNumVehicles(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client)
        return pushNil(args.L);
    std::size_t owned = 0;
    // Counts each car in the world whose ownerId equals this client's account id.
    for (const brickCar* car : common_lua->brickCars)
        if (car->ownerId == client->accountId)
            ++owned;
    return pushCount(args.L, owned);
}

int getPing(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client)
        return pushNil(args.L);
    // Negative while a newer ping waits for its reply.
    int32_t roundTrip = static_cast<int32_t>(client->pingReplyMs - client->pingSentMs);
    lua_pushnumber(args.L, roundTrip);
    return 1;
}

int getIP(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    return client ? pushText(args.L, client->handle->getIP()) : pushNil(args.L);
}

int getCameraTarget(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client)
        return pushNil(args.L);
    // While the camera is unbound, the stored target is never pushed.
    pushDynamic(args.L, client->cameraBound ? client->cameraTarget : nullptr);
    return 1;
}

int hasEvalAccess(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    // An unresolved handle answers false.
    lua_pushboolean(args.L, client && client->evalAccess);
    return 1;
}

// loginState 2: a player the master server verified.
bool verified(const clientData* client)
{
    return client->loginState == 2;
}

int isGuest(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    // An unresolved handle counts as a guest.
    lua_pushboolean(args.L, !client || !verified(client));
    return 1;
}

int getID(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    // Gives -1 for an unresolved handle, 0 for any client not verified whatever its accountId, and
    // otherwise the account id.
    lua_pushnumber(args.L, !client ? -1 : verified(client) ? client->accountId : 0);
    return 1;
}

// Flags.

int allowBuilding(scriptArgs& args)
{
    bool allowed = args.flag();
    if (clientData* client = args.clientHandle())
        client->canBuild = allowed;
    return 0;
}

int setJetsEnabled(scriptArgs& args)
{
    bool enabled = args.flag();
    clientData* client = args.clientHandle();
    if (!client)
        return 0;
    client->canJet = enabled;
    // Only a client controlling a body gets a forced transform update; without one, only canJet
    // changes.
    if (client->player)
        client->forceTransformUpdate();
    return 0;
}

int toggleRotationControl(scriptArgs& args)
{
    bool turnsAvatar = args.flag();
    // Stored inverted: passing true lets the client turn its avatar, so noRotationControl becomes
    // false.
    if (clientData* client = args.clientHandle())
        client->noRotationControl = !turnsAvatar;
    return 0;
}

int setCameraFreelook(scriptArgs& args)
{
    bool freeLook = args.flag();
    clientData* client = args.clientHandle();
    if (!client)
        return 0;
    // The camera is unbound before the flag is set, so free look begins from an unbound camera.
    unbindCamera(client);
    client->freeLook = freeLook;
    return 0;
}

// Camera.

int bindCamera(scriptArgs& args)
{
    // The target is read before the client, so the call order is client, target. A target that
    // doesn't resolve unbinds the camera.
    dynamic* target = args.dynamicHandle(true);
    clientData* client = args.clientHandle();
    if (!client)
        return 0;
    if (!target) {
        unbindCamera(client);
        return 0;
    }
    // Rebinding the current target returns early and leaves cameraDirty unchanged.
    if (client->cameraBound && client->cameraTarget == target)
        return 0;
    client->cameraTarget = target;
    client->cameraBound = true;
    client->cameraDirty = true;
    return 0;
}

// The camera setters: the point goes into `field` (position or direction)
// and the camera stops following anything.
int placeCamera(scriptArgs& args, float (clientData::*field)[3])
{
    float z = args.number();
    float y = args.number();
    float x = args.number();
    clientData* client = args.clientHandle();
    if (!client)
        return 0;
    // A NaN camera would reach the client in every camera message.
    if (!allFinite({x, y, z})) {
        zun::error("Non-finite number passed!");
        return 0;
    }
    unbindCamera(client);
    // field names one of the client's three-float arrays, so one body serves both camera setters.
    float* point = client->*field;
    point[0] = x;
    point[1] = y;
    point[2] = z;
    return 0;
}

int setCameraPosition(scriptArgs& args)
{
    return placeCamera(args, &clientData::cameraPosition);
}

int setCameraDirection(scriptArgs& args)
{
    return placeCamera(args, &clientData::cameraDirection);
}

int endAdminOrb(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client)
        return 0;
    client->inAdminOrb = false;
    // The emitter pointer is nulled after removal, so a second call does not remove it again.
    client->sendCameraDetails();
    if (client->orbEmitter) {
        common_lua->removeEmitter(client->orbEmitter);
        client->orbEmitter = nullptr;
    }
    return 0;
}

// Actions.

int kick(scriptArgs& args)
{
    clientData* client = args.clientHandle();
    if (!client || !client->handle || !common_lua->udpServer)
        return 0;
    // The disconnect deletes the record at once, and its listeners may do
    // anything: nothing is touched after this. A client already leaving is
    // left alone by the transport.
    common_lua->udpServer->kick(client->handle, zun::kickReasonGame);
    return 0;
}

int clearBricks(scriptArgs& args)
{
    if (clientData* client = args.clientHandle())
        common_lua->clearBricks(client);
    return 0;
}

int getBrickIdx(scriptArgs& args)
{
    int64_t index = args.integer();
    clientData* client = args.clientHandle();
    if (!client)
        return pushNil(args.L);
    // Negative indexes are caught before the unsigned comparison.
    if (index < 0 || static_cast<uint64_t>(index) >= client->ownBricks.size()) {
        zun::error("Brick IDX out of range for client.");
        return pushNil(args.L);
    }
    pushBrick(args.L, client->ownBricks[static_cast<std::size_t>(index)]);
    return 1;
}

int spawnPlayer(scriptArgs& args)
{
    // Four arguments: the handle, then x, y, z.
    if (args.count() != 4) {
        zun::error("spawnPlayer expects 4 arguments: " + std::to_string(args.count()) + " provided");
        return 0;
    }
    float z = args.number();
    float y = args.number();
    float x = args.number();
    clientData* client = args.clientHandle();
    // Listeners of the spawn may remove anything or kick this client:
    // nothing is touched after this.
    if (client)
        common_lua->spawnPlayer(client, x, y, z);
    return 0;
}

int setPlayer(scriptArgs& args)
{
    if (args.count() != 2) {
        zun::error("client:setPlayer called with " + std::to_string(args.count()) + " arguments, takes 2");
        return 0;
    }
    dynamic* controlled = args.dynamicHandle(true);
    clientData* client = args.clientHandle();
    // Nothing changes when the client already controls this body.
    if (!client || client->player == controlled)
        return 0;
    client->setControlling(controlled);
    if (!controlled)
        return 0;
    // After the change, each of the first three inventory slots of the new body is sent to the
    // client; releasing control to null sends none.
    for (int slot = 0; slot < 3; ++slot) {
        zun::packet filled = inventorySlotMessage(slot, controlled->inventory[slot]);
        common_lua->sendToClient(client, filled);
    }
    return 0;
}

int bottomPrint(scriptArgs& args)
{
    // A negative time wraps in this cast: -1 becomes 4294967295 and is refused by the bound below,
    // as is 70000.
    uint32_t ms = static_cast<uint32_t>(args.integer());
    std::string text;
    if (!args.text(text)) {
        zun::error("Invalid string argument!");
        return 0;
    }
    if (ms > 65534) {
        zun::error("Time must be between 0 and 65534ms.");
        return 0;
    }
    if (clientData* client = args.clientHandle())
        client->bottomPrint(text, static_cast<int>(ms));
    return 0;
}

int sendMessage(scriptArgs& args)
{
    if (args.count() != 2 && args.count() != 3) {
        zun::error("This function must be called with 2 or 3 arguments.");
        return 0;
    }
    std::string category = "generic";
    // The category is the optional third argument, read before the text. A bad category logs and
    // falls back to "generic", but the message is still sent.
    if (args.count() == 3 && !args.text(category)) {
        category = "generic";
        zun::error("Invalid string for category argument!");
    }
    std::string text;
    if (!args.text(text)) {
        zun::error("Invalid message string!");
        return 0;
    }
    if (clientData* client = args.clientHandle())
        client->message(text, category);
    return 0;
}

// A strength outside -10..10, NaN included, counts as none.
float vignetteStrength(scriptArgs& args)
{
    float value = args.number();
    // For example, 12 answers 0 and -3.5 is kept.
    return value >= -10 && value <= 10 ? value : 0.0f;
}

int setVignette(scriptArgs& args)
{
    bool more = args.count() == 5;
    if (!more && args.count() != 2) {
        zun::error("Function requires 2 or 5 arguments!");
        return 0;
    }
    float values[4] = {0, 0, 0, 0};
    // Reading from the last strength back fills values in call order. With five arguments (client,
    // a, b, c, d) values becomes {a, b, c, d}; with two, only values[0] is set.
    for (int i = more ? 3 : 0; i >= 0; --i)
        values[i] = vignetteStrength(args);
    clientData* client = args.clientHandle();
    if (!client) {
        zun::error("Invalid client!");
        return 0;
    }
    zun::packet command = namedCommand("vignette");
    // The packet holds the first strength, then a bit saying whether three more follow, then those
    // three.
    command.writeFloat(values[0]);
    command.writeBit(more);
    if (more)
        for (int i = 1; i < 4; ++i)
            command.writeFloat(values[i]);
    common_lua->sendToClient(client, command);
    return 0;
}

// Globals.

int getNumClients(scriptArgs& args)
{
    return pushCount(args.L, common_lua->clients.size());
}

int getClientIdx(scriptArgs& args)
{
    // Read in place, from the first argument.
    int64_t index = args.count() > 0 ? lua_tointegerx(args.L, 1, nullptr) : 0;
    if (index < 0 || static_cast<uint64_t>(index) >= common_lua->clients.size()) {
        zun::error("invalid index " + std::to_string(index));
        return pushNil(args.L);
    }
    pushClient(args.L, common_lua->clients[static_cast<std::size_t>(index)]);
    return 1;
}

bool startsWithIgnoringCase(const std::string& name, const std::string& prefix)
{
    // An empty prefix matches any name, so "" returns the first client.
    if (prefix.size() > name.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // As unsigned chars: tolower of a negative char is undefined.
        auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
        if (lower(name[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

int getClientByName(scriptArgs& args)
{
    // Numbers are accepted, and lua_tolstring gives their string form, so 12 matches a name
    // starting with "12".
    int kind = args.count() > 0 ? lua_type(args.L, 1) : LUA_TNONE;
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER) {
        zun::error("invalid argument");
        return pushNil(args.L);
    }
    std::size_t length = 0;
    const char* chars = lua_tolstring(args.L, 1, &length);
    std::string prefix(chars, length);
    // Clients are tried in list order and the first whose name starts with the prefix, ignoring
    // case, wins. For example, "bo" finds "Bobby" over "Boris" when Bobby comes first.
    for (clientData* client : common_lua->clients) {
        if (startsWithIgnoringCase(client->playerName, prefix)) {
            pushClient(args.L, client);
            return 1;
        }
    }
    return pushNil(args.L);
}

} // namespace

void registerClientFunctions(lua_State* L)
{
    registerMethodTable(L, clientMetatable,
                        {{"__tostring", luaBinding<toString>},
                         {"__eq", luaBinding<equal>},
                         {"getPlayer", scopedBinding<getPlayer, "getPlayer">},
                         {"setPlayer", scopedBinding<setPlayer, "setPlayer">},
                         {"toggleRotationControl", scopedBinding<toggleRotationControl, "toggleRotationControl">},
                         {"bindCamera", scopedBinding<bindCamera, "bindCamera">},
                         {"setCameraPosition", scopedBinding<setCameraPosition, "setCameraPosition">},
                         {"setCameraDirection", scopedBinding<setCameraDirection, "setCameraDirection">},
                         {"setCameraFreelook", scopedBinding<setCameraFreelook, "setCameraFreelook">},
                         {"bottomPrint", scopedBinding<bottomPrint, "bottomPrint">},
                         {"spawnPlayer", scopedBinding<spawnPlayer, "spawnPlayer">},
                         {"clearBricks", scopedBinding<clearBricks, "clearBricks">},
                         {"getName", scopedBinding<getName, "getClientName">},
                         {"getNumVehicles", scopedBinding<getNumVehicles, "getNumClientVehicles">},
                         {"getNumBricks", scopedBinding<getNumBricks, "getNumClientBricks">},
                         {"getBrickIdx", scopedBinding<getBrickIdx, "getBrickIdx">},
                         {"sendMessage", scopedBinding<sendMessage, "sendMessage">},
                         {"setJetsEnabled", scopedBinding<setJetsEnabled, "setJetsEnabled">},
                         {"hasEvalAccess", scopedBinding<hasEvalAccess, "hasEvalAccess">},
                         {"endAdminOrb", scopedBinding<endAdminOrb, "endAdminOrb">},
                         {"getCameraTarget", scopedBinding<getCameraTarget, "getCameraTarget">},
                         {"getIP", scopedBinding<getIP, "getIP">},
                         {"getPing", scopedBinding<getPing, "getPing">},
                         {"kick", luaBinding<kick>},
                         {"getID", scopedBinding<getID, "getID">},
                         {"isGuest", scopedBinding<isGuest, "isGuest">},
                         {"setVignette", scopedBinding<setVignette, "setVignette">},
                         {"allowBuilding", scopedBinding<allowBuilding, "allowBuilding">}});
    // gcbn is a second global name for getClientByName, sharing its binding name.
    registerGlobals(L, {{"getClientIdx", scopedBinding<getClientIdx, "getClientIdx">},
                        {"getClientByName", scopedBinding<getClientByName, "getClientByName">},
                        {"gcbn", scopedBinding<getClientByName, "getClientByName">},
                        {"getNumClients", luaBinding<getNumClients>}});
}
