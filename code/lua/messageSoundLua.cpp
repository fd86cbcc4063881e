/*
 * Script functions for messages and sounds. Each reads its arguments from the last to the first
 * through scriptArgs, reports a bad value with zun::error and returns without raising. It then
 * hands the text or sound to the world or to one client. Pitch and volume are clamped, with NaN
 * turned into 1, before any sound is played.
 */
#include "messageSoundLua.h"

#include "clientData.h"
#include "logger.h"
#include "packet.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr uint32_t longestBottomPrintMs = 65534;

// A NaN would pass any clamp unchanged and reach the clients.
float clampOrOne(float value, float highest)
{
    // std::clamp compares with <, which is false for NaN, so a NaN would come back unchanged. With
    // a limit of 10, 12 gives 10 and -2 gives 0.
    return std::isnan(value) ? 1.0f : std::clamp(value, 0.0f, highest);
}

float clampPitch(float pitch)
{
    return clampOrOne(pitch, 10.0f);
}

float clampVolume(float volume)
{
    return clampOrOne(volume, 1.0f);
}

zun::packet audioEffectCommand(const std::string& name)
{
    zun::packet command = namedCommand("audioEffect");
    command.writeString(name);
    return command;
}

} // namespace

int echoLua(scriptArgs& args)
{
    // The first argument, whatever follows it.
    lua_State* L = args.L;
    int type = args.count() > 0 ? lua_type(L, 1) : LUA_TNONE;
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        zun::error("Could not convert argument of echo to string");
        return 0;
    }
    std::size_t length = 0;
    // lua_tolstring turns a number into a string in place on the stack. Keeping the length
    // preserves embedded zero bytes in the log line.
    const char* text = lua_tolstring(L, 1, &length);
    zun::info(std::string(text, length));
    return 0;
}

int messageAllLua(scriptArgs& args)
{
    int given = args.count();
    if (given != 1 && given != 2) {
        zun::error("This function must be called with 1 or 2 arguments.");
        return 0;
    }
    std::string category = "generic";
    // The category is the second argument. A non-text category is reported, and the message still
    // goes out as generic.
    if (given == 2 && !args.text(category)) {
        zun::error("Invalid string for category argument!");
        category = "generic";
    }
    std::string text;
    if (!args.text(text)) {
        zun::error("Invalid message string!");
        return 0;
    }
    common_lua->messageAll(text, category);
    return 0;
}

int bottomPrintAllLua(scriptArgs& args)
{
    // A negative integer wraps to a huge unsigned value and fails the check below. The text is
    // read first, so a bad string is reported before the time.
    uint32_t ms = static_cast<uint32_t>(args.integer());
    std::string text;
    if (!args.text(text)) {
        zun::error("Invalid string argument!");
        return 0;
    }
    if (ms > longestBottomPrintMs) {
        zun::error("Time must be between 0 and 65534ms.");
        return 0;
    }
    for (clientData* client : common_lua->clients)
        client->bottomPrint(text, static_cast<int>(ms));
    return 0;
}

int playSoundLua(scriptArgs& args)
{
    int given = args.count();
    if (given < 1 || given > 6) {
        zun::error(std::to_string(given) + " args passed to playSound (lua) which is bad");
        lua_settop(args.L, 0);
        return 0;
    }
    // With 1 to 3 arguments they are (name, pitch, volume); with 4 to 6 they are (name, x, y, z,
    // pitch, volume). base counts the fixed leading ones, so 5 arguments give base 4: pitch is
    // read and volume stays 1.
    bool positional = given >= 4;
    int base = positional ? 4 : 1;
    float volume = given >= base + 2 ? args.number() : 1.0f;
    float pitch = given >= base + 1 ? args.number() : 1.0f;
    float z = 0, y = 0, x = 0;
    if (positional) {
        z = args.number();
        y = args.number();
        x = args.number();
    }
    std::string name;
    if (!args.text(name)) {
        zun::error("Invalid argument for sound name!");
        return 0;
    }
    pitch = clampPitch(pitch);
    volume = clampVolume(volume);
    if (!positional) {
        common_lua->playSound(name, pitch, volume);
        return 0;
    }
    // Only a positioned sound checks its coordinates, and only after the clamps.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        zun::error("Non-finite number passed!");
        return 0;
    }
    common_lua->playSound(name, x, y, z, pitch, volume);
    return 0;
}

int playSoundClientLua(scriptArgs& args)
{
    int given = args.count();
    if (given < 2 || given > 4) {
        zun::error(std::to_string(given) + " args passed to playSoundClient(lua) which is bad, needs 2 to 4 args");
        lua_settop(args.L, 0);
        return 0;
    }
    // Arguments are (client, name, pitch, volume), so the client is read last.
    float volume = given == 4 ? args.number() : 1.0f;
    float pitch = given >= 3 ? args.number() : 1.0f;
    std::string name;
    if (!args.text(name)) {
        zun::error("Invalid argument for sound name!");
        return 0;
    }
    clientData* client = args.clientHandle();
    if (!client) {
        zun::error("Invalid client!");
        return 0;
    }
    common_lua->playSound(name, clampPitch(pitch), clampVolume(volume), client);
    return 0;
}

int setAudioEffectLua(scriptArgs& args)
{
    int given = args.count();
    if (given != 1 && given != 2) {
        zun::error("Function needs 1 or 2 args!");
        return 0;
    }
    clientData* client = nullptr;
    // With two arguments they are (name, client), so the client on top is read first. With one,
    // the effect goes to everyone.
    if (given == 2) {
        client = args.clientHandle();
        if (!client) {
            zun::error("Invalid client passed as parameter!");
            return 0;
        }
    }
    std::string name;
    if (!args.text(name)) {
        zun::error("Invalid string argument!");
        return 0;
    }
    zun::packet command = audioEffectCommand(name);
    if (client)
        common_lua->sendToClient(client, command);
    else
        common_lua->sendToAll(command);
    return 0;
}
