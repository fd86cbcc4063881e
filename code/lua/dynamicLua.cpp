/*
 * Builds the Lua side of dynamics: the method table every dynamic handle uses, and the global
 * functions that look dynamics up or create them. Only the index and name lookups and addDynamic
 * are defined here. registerDynamicFunctions binds each dynamicBindings body under its Lua name,
 * some through scopedBinding and some through luaBinding. Each global defined here reads its
 * arguments through scriptArgs and reports bad input through zun::error, yet still returns one
 * value, nil on refusal. The dynamics, projectiles and clients it reads are lists of the shared
 * world reached through common_lua.
 */
#include "dynamicLua.h"

#include "clientData.h"
#include "dynamic.h"
#include "dynamicBindings.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "unifiedWorld.h"

#include <string>
#include <vector>

namespace dynamicBindings {

namespace {

// Entry i of the list, read from the first argument; nil and `refusal`
// followed by i outside it.
int pushEntry(scriptArgs& args, const std::vector<dynamic*>& list, const char* refusal)
{
    // lua_tointegerx yields 0 for anything that is not an integer, and the double cast keeps only
    // the low 32 bits. So 4294967296 reads as index 0, while 4294967295 becomes -1 and is refused.
    auto i = static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(args.L, 1, nullptr)));
    args.skip();
    // Negative indices and those at or past the size are refused, and on an empty list every index
    // is refused. The logged line ends with the index as read, so -1 is logged as "invalid index
    // -1".
    if (i < 0 || static_cast<std::size_t>(i) >= list.size()) {
        zun::error(refusal + std::to_string(i));
        lua_pushnil(args.L);
        return 1;
    }
    pushDynamic(args.L, list[static_cast<std::size_t>(i)]);
    return 1;
}

} // namespace

int getDynamicIdx(scriptArgs& args)
{
    return pushEntry(args, common_lua->dynamics, "getdynamicIdx invalid index ");
}

int getProjectileIdx(scriptArgs& args)
{
    return pushEntry(args, common_lua->projectiles, "getProjectileIdx invalid index ");
}

int getNumDynamics(scriptArgs& args)
{
    // The count comes back as a Lua number, so valid indices for getDynamicIdx run from 0 to this
    // value minus one.
    lua_pushnumber(args.L, static_cast<lua_Number>(common_lua->dynamics.size()));
    return 1;
}

int getNumProjectiles(scriptArgs& args)
{
    lua_pushnumber(args.L, static_cast<lua_Number>(common_lua->projectiles.size()));
    return 1;
}

int getPlayerByName(scriptArgs& args)
{
    lua_State* L = args.L;
    // Numbers are accepted as well as strings, because lua_tolstring turns 42 into the prefix
    // "42".
    int kind = lua_type(L, 1);
    std::string prefix;
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        std::size_t length = 0;
        const char* chars = lua_tolstring(L, 1, &length);
        prefix.assign(chars, length);
    }
    args.skip();
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER) {
        zun::error("getDynamicOfClient invalid argument");
        lua_pushnil(L);
        return 1;
    }
    // Clients are searched in list order and the first whose name starts with the prefix wins.
    // Null entries are skipped, so an empty string returns the first non-null client's player.
    for (clientData* client : common_lua->clients) {
        if (client && client->playerName.starts_with(prefix)) {
            pushDynamic(L, client->player);
            return 1;
        }
    }
    // A name that matches no client gives nil without an error line.
    lua_pushnil(L);
    return 1;
}

int addDynamic(scriptArgs& args)
{
    // More than one argument is refused, and the stack is cleared so that the nil is the only
    // result.
    if (args.count() > 1) {
        zun::error("Too many arguments, expected one.");
        lua_settop(args.L, 0);
        lua_pushnil(args.L);
        return 1;
    }
    // The single argument is read as a 32-bit type number, and the world's addDynamic gets zero
    // for each of its other three parameters.
    int32_t type = args.integer32();
    pushDynamic(args.L, common_lua->addDynamic(type, 0, 0, 0));
    return 1;
}

} // namespace dynamicBindings

void registerDynamicFunctions(lua_State* L)
{
    using namespace dynamicBindings;
    // The string given to scopedBinding is a label of its own and need not match the Lua key:
    // getPosition carries getDynamicPositionLua and remove carries removeDynamicLua. __tostring,
    // __eq, setGravity, setVelocity and clearRopes go through luaBinding and open no scope.
    registerMethodTable(L, dynamicMetatable,
                        {
                            {"__tostring", luaBinding<toText>},
                            {"__eq", luaBinding<equal>},
                            {"setGravity", luaBinding<setGravity>},
                            {"setVelocity", luaBinding<setVelocity>},
                            {"setAngularFactor", scopedBinding<setAngularFactor, "setAngularFactor">},
                            {"setPosition", scopedBinding<setPosition, "setPosition">},
                            {"setRotation", scopedBinding<setRotation, "setRotation">},
                            {"setRestitution", scopedBinding<setRestitution, "setRestitution">},
                            {"setAngularVelocity", scopedBinding<setAngularVelocity, "setAngularVelocity">},
                            {"getPosition", scopedBinding<getPosition, "getDynamicPositionLua">},
                            {"remove", scopedBinding<remove, "removeDynamicLua">},
                            {"setShapeName", scopedBinding<setShapeName, "setShapeName">},
                            {"setNodeColor", scopedBinding<setNodeColor, "setNodeColor">},
                            {"attachByRope", scopedBinding<attachByRope, "attachByRope">},
                            {"attachByRopeBrick", scopedBinding<attachByRopeBrick, "attachByRopeBrick">},
                            {"attachByHinge", scopedBinding<attachByHinge, "attachByHinge">},
                            {"getVelocity", scopedBinding<getVelocity, "getDynamicVelocityLua">},
                            {"getAngularVelocity", scopedBinding<getAngularVelocity, "getDynamicAngularVelocityLua">},
                            {"getRotation", scopedBinding<getRotation, "getDynamicRotation">},
                            {"getHeldTool", scopedBinding<getHeldTool, "getHeldTool">},
                            {"giveItem", scopedBinding<giveItem, "giveItem">},
                            {"isProjectile", scopedBinding<isProjectile, "isProjectile">},
                            {"isPlayer", scopedBinding<isPlayer, "isPlayer">},
                            {"applyDamage", scopedBinding<applyDamage, "applyDamage">},
                            {"setCanTakeDamage", scopedBinding<setCanTakeDamage, "setCanTakeDamage">},
                            {"switchHeldSlot", scopedBinding<switchHeldSlot, "switchHeldSlot">},
                            {"setWalking", scopedBinding<setWalking, "setWalking">},
                            {"setHeadPitch", scopedBinding<setHeadPitch, "setHeadPitch">},
                            {"fireHeldGun", scopedBinding<fireHeldGun, "fireHeldGun">},
                            {"getCamDir", scopedBinding<getCamDir, "getCamDir">},
                            {"setHealth", scopedBinding<setHealth, "setHealth">},
                            {"clearRopes", luaBinding<clearRopes>},
                        });
    // The globals open no scope; addProjectile does.
    registerGlobals(L, {
                           {"getDynamicIdx", luaBinding<getDynamicIdx>},
                           {"getProjectileIdx", luaBinding<getProjectileIdx>},
                           {"getPlayerByName", luaBinding<getPlayerByName>},
                           {"getNumDynamics", luaBinding<getNumDynamics>},
                           {"addDynamic", luaBinding<addDynamic>},
                           {"addProjectile", scopedBinding<addProjectile, "addProjectile">},
                           {"getNumProjectiles", luaBinding<getNumProjectiles>},
                       });
}
