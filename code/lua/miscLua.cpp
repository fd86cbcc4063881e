/*
 * Registers the server-wide Lua globals: world settings, clearing and loading builds, the palette,
 * water, impulses, respawn time, day and night, and the message and sound functions from
 * messageSoundLua. Each binding reads its arguments from the last to the first through scriptArgs,
 * reports a bad value with zun::error and returns 0 without raising. Settings the clients must
 * know are stored on the world and then sent to them, through sendFloatCommand or the world's send
 * calls.
 */
#include "miscLua.h"

#include "brickCar.h"
#include "buildSave.h"
#include "customContentLua.h"
#include "logger.h"
#include "messageSoundLua.h"
#include "packet.h"
#include "scriptArgs.h"
#include "server.h"
#include "unifiedWorld.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float strongestImpulse = 1000.0f;
constexpr float widestImpulse = 100.0f;
constexpr float longestRespawnMs = 60000.0f;

bool finite(float x, float y, float z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

bool expectOneArgument(const scriptArgs& args)
{
    if (args.count() == 1)
        return true;
    zun::error("Expected 1 argument, got: " + std::to_string(args.count()));
    return false;
}

void sendFloatCommand(const char* keyword, float value)
{
    zun::packet command = namedCommand(keyword);
    command.writeFloat(value);
    common_lua->sendToAll(command);
}

int relWalkSpeed(scriptArgs& args)
{
    // Position 1 is read as a Lua truth value: no argument, nil or false turn it off, and anything
    // else turns it on.
    common_lua->relativeWalkSpeed = args.count() > 0 && lua_toboolean(args.L, 1);
    return 0;
}

int clearAllCars(scriptArgs&)
{
    unifiedWorld& world = *common_lua;
    // Cars are removed from the front until none remain. If a removal leaves the count unchanged,
    // the loop stops rather than spin forever.
    while (!world.brickCars.empty()) {
        std::size_t before = world.brickCars.size();
        world.removeBrickCar(world.brickCars.front());
        if (world.brickCars.size() >= before)
            break;
    }
    return 0;
}

int printNetIDs(scriptArgs&)
{
    const unifiedWorld& world = *common_lua;
    // Without a UDP server the packet counter prints as 0.
    uint32_t packetIds = world.udpServer ? world.udpServer->packetIdMask : 0;
    const std::pair<const char*, uint32_t> counters[] = {
        {"Client ID: ", world.nextClientNetId},   {"Brick ID: ", world.nextBrickId},
        {"Dynamic ID: ", world.nextDynamicId},    {"Brick Car ID: ", world.nextBrickCarId},
        {"Snapshot ID: ", world.snapshotId},      {"Schedule ID: ", world.nextScheduleId},
        {"Emitter ID: ", world.nextEmitterId},    {"Light ID: ", world.nextLightId},
        {"Packet ID: ", packetIds}};
    for (const auto& [label, value] : counters)
        zun::info(label + std::to_string(value));
    return 0;
}

int clearAllBricks(scriptArgs&)
{
    common_lua->clearAllBricks();
    return 0;
}

int loadBlocklandSave(scriptArgs& args)
{
    std::string path;
    if (!args.text(path)) {
        zun::error("Invalid string argument!");
        return 0;
    }
    std::vector<brick*> loaded;
    common_lua->loadBlocklandSave(path, loaded);
    // Also after a failed import: clients wait for the count.
    announceLoadedBricks(*common_lua, loaded);
    return 0;
}

int loadTavSave(scriptArgs& args)
{
    int given = args.count();
    // One argument is the path. Four are (path, x, y, z), with an integer offset passed to
    // loadTavSave.
    if (given != 1 && given != 4) {
        zun::error("This function takes 1 or 4 arguments!");
        return 0;
    }
    int32_t x = 0, y = 0, z = 0;
    if (given == 4) {
        z = args.integer32();
        y = args.integer32();
        x = args.integer32();
    }
    std::string path;
    if (!args.text(path)) {
        zun::error("Invalid string argument!");
        return 0;
    }
    std::vector<brick*> loaded;
    common_lua->loadTavSave(path, loaded, x, y, z);
    // As with a Blockland save, clients get the announcement whatever was loaded.
    announceLoadedBricks(*common_lua, loaded);
    return 0;
}

int saveBuildLua(scriptArgs& args)
{
    int given = args.count();
    if (given != 1 && given != 2) {
        zun::error("This function must be called with 1 or 2 arguments.");
        return 0;
    }
    // The optional second argument is the anonymous flag. It sits above the path and is read
    // first.
    bool anonymous = given == 2 && args.flag();
    std::string path;
    if (!args.text(path)) {
        zun::error("Invalid string argument!");
        return 0;
    }
    saveBuild(*common_lua, path, anonymous);
    return 0;
}

int setColorPalette(scriptArgs& args)
{
    if (args.count() != 5) {
        // Any count other than 5 gets this message, including too many arguments.
        zun::error("Not enough arguments, expected setColorPallete(idx,r,g,b,a)");
        return 0;
    }
    vec4 colour;
    // Arguments are (idx, r, g, b, a), read alpha first.
    colour.a = args.number();
    colour.b = args.number();
    colour.g = args.number();
    colour.r = args.number();
    int64_t index = args.integer();
    if (index < 0 || index >= static_cast<int64_t>(paletteSize)) {
        zun::error("Invalid palette index must be between 0 and 63");
        return 0;
    }
    unifiedWorld& world = *common_lua;
    // The palette is grown to its full size first, so any valid index can be written even before
    // the palette was filled.
    if (world.palette.size() < paletteSize)
        world.palette.resize(paletteSize);
    world.palette[static_cast<std::size_t>(index)] = colour;
    // Only this one index is sent, built from the palette after the write.
    zun::packet slot = colorPaletteMessage(world, static_cast<int>(index), 1);
    world.sendToAll(slot);
    return 0;
}

int setWaterLevel(scriptArgs& args)
{
    if (!expectOneArgument(args))
        return 0;
    float level = args.number();
    if (!std::isfinite(level)) {
        zun::error("Non-finite number passed!");
        return 0;
    }
    common_lua->waterLevel = level;
    sendFloatCommand("setWaterLevel", level);
    return 0;
}

int radiusImpulse(scriptArgs& args)
{
    int given = args.count();
    if (given != 5 && given != 6) {
        zun::error("This function takes 5 or 6 arguments");
        return 0;
    }
    // Arguments are (x, y, z, radius, power, damage). The optional flag is on top, so it is read
    // first.
    bool damage = given == 6 && args.flag();
    float power = args.number();
    float radius = args.number();
    float z = args.number();
    float y = args.number();
    float x = args.number();
    // Written so that NaN fails each test.
    if (!(power >= -strongestImpulse && power <= strongestImpulse)) {
        zun::error("Power must be between -1000 and 1000");
        return 0;
    }
    // Radius is open at both ends, so 0 and 100 themselves fail, while power accepts -1000 and
    // 1000.
    if (!(radius > 0 && radius < widestImpulse)) {
        zun::error("Radius must be between 0 and 100");
        return 0;
    }
    if (!finite(x, y, z)) {
        zun::error("Non-finite number passed!");
        return 0;
    }
    common_lua->radiusImpulse(btVector3(x, y, z), radius, power, damage);
    return 0;
}

int setRespawnTime(scriptArgs& args)
{
    if (!expectOneArgument(args))
        return 0;
    float ms = args.number();
    int32_t stored = 0;
    // NaN and values up to 0 fail both tests and store 0. For example, 1500.7 stores 1500 and
    // 90000 stores 60000.
    if (ms > longestRespawnMs)
        stored = static_cast<int32_t>(longestRespawnMs);
    else if (ms > 0)
        stored = static_cast<int32_t>(ms);
    common_lua->respawnTimeMs = stored;
    return 0;
}

// The client keeps no time the server could send a joining player.
int setDNCTime(scriptArgs& args)
{
    float time = args.number();
    if (!std::isfinite(time)) {
        zun::error("Non-finite number passed!");
        return 0;
    }
    // The time is only sent; nothing is stored on the world.
    sendFloatCommand("dncTime", time);
    return 0;
}

int setDNCSpeed(scriptArgs& args)
{
    float seconds = args.number();
    if (!std::isfinite(seconds)) {
        zun::error("Non-finite number passed!");
        return 0;
    }
    // Unlike the time, the day length is stored in the environment settings before it is sent.
    common_lua->environmentSettings.secondsInDay = seconds;
    sendFloatCommand("dncSpeed", seconds);
    return 0;
}

int reloadEnvironment(scriptArgs& args)
{
    std::string path;
    if (!args.text(path)) {
        zun::error("Invalid path string!");
        return 0;
    }
    unifiedWorld& world = *common_lua;
    // Every connected client is sent the whole environment again after the file loads.
    world.environmentSettings.loadFromFile(path);
    for (clientData* client : world.clients)
        world.sendEnvironmentToClient(client);
    return 0;
}

} // namespace

void bindMiscFuncs(lua_State* L)
{
    registerGlobals(L, {
                           {"echo", luaBinding<echoLua>},
                           {"relWalkSpeed", luaBinding<relWalkSpeed>},
                           {"playSound", scopedBinding<playSoundLua, "playSound">},
                           {"playSoundClient", scopedBinding<playSoundClientLua, "playSoundClient">},
                           {"clearAllCars", luaBinding<clearAllCars>},
                           {"bottomPrintAll", scopedBinding<bottomPrintAllLua, "bottomPrintAll">},
                           {"printNetIDs", luaBinding<printNetIDs>},
                           {"messageAll", scopedBinding<messageAllLua, "messageAll">},
                           {"clearAllBricks", luaBinding<clearAllBricks>},
                           {"loadBlocklandSave", scopedBinding<loadBlocklandSave, "loadBlocklandSave">},
                           {"loadTavSave", scopedBinding<loadTavSave, "loadTavSave">},
                           {"saveBuild", scopedBinding<saveBuildLua, "saveBuild">},
                           {"setColorPalette", scopedBinding<setColorPalette, "setColorPalette">},
                           {"setWaterLevel", scopedBinding<setWaterLevel, "setWaterLevel">},
                           {"setAudioEffect", scopedBinding<setAudioEffectLua, "setAudioEffect">},
                           {"radiusImpulse", scopedBinding<radiusImpulse, "radiusImpulse">},
                           {"setRespawnTime", scopedBinding<setRespawnTime, "setRespawnTime">},
                           {"setDNCTime", luaBinding<setDNCTime>},
                           {"setDNCSpeed", luaBinding<setDNCSpeed>},
                       });
    // The custom content functions register between the two global lists, so reloadEnvironment
    // comes after them.
    registerCustomContentFunctions(L);
    registerGlobals(L, {{"reloadEnvironment", scopedBinding<reloadEnvironment, "reloadEnvironment">}});
}
