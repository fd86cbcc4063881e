// The server's Lua state as start-up makes it, against the full list of its
// script functions: every global and every method table, nothing more.

#include "luaFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every global function, in registration order.
const std::vector<const char*> globalFunctions = {
    // Server-wide functions.
    "echo", "relWalkSpeed", "playSound", "playSoundClient", "clearAllCars",
    "bottomPrintAll", "printNetIDs", "messageAll", "clearAllBricks",
    "loadBlocklandSave", "loadTavSave", "saveBuild", "setColorPalette",
    "setWaterLevel", "setAudioEffect", "radiusImpulse", "setRespawnTime",
    "setDNCTime", "setDNCSpeed", "addCustomFile", "addSoundType",
    "addMusicType", "addSpecialBrickType", "reloadEnvironment",
    // Dynamics.
    "getDynamicIdx", "getProjectileIdx", "getPlayerByName", "getNumDynamics",
    "addDynamic", "addProjectile", "getNumProjectiles",
    // Clients.
    "getClientIdx", "getClientByName", "gcbn", "getNumClients",
    // Bricks.
    "getNumBricks", "getBrickIdx", "getNumNamedBricks", "getNamedBrickIdx",
    "getBrickAt", "addBasicBrick", "addSpecialBrick", "getSpecialType",
    // Brick cars.
    "getNumBrickCars", "getBrickCarIdx",
    // Schedules.
    "schedule", "cancel",
    // Particle and emitter types, emitters.
    "addParticleType", "addEmitterType", "addEmitter", "getEmitterTable",
    "getParticleTable",
    // Lights.
    "addLight",
    // Items.
    "getItemIdx", "getNumItems", "addItem",
    // Events.
    "registerEventListener", "unregisterEventListener",
};

// Pairs a global name with the methods its table must hold. The same name is also looked up as a
// registry metatable name, so one string has to serve both lookups.
struct methodTable {
    const char* global;
    std::vector<const char*> methods;
};

// Every method table, with its methods in registration order.
const std::vector<methodTable> methodTables = {
    {"dynamic",
     {"__tostring", "__eq", "setGravity", "setVelocity", "setAngularFactor", "setPosition", "setRotation",
      "setRestitution", "setAngularVelocity", "getPosition", "remove", "setShapeName", "setNodeColor",
      "attachByRope", "attachByRopeBrick", "attachByHinge", "getVelocity", "getAngularVelocity", "getRotation",
      "getHeldTool", "giveItem", "isProjectile", "isPlayer", "applyDamage", "setCanTakeDamage", "switchHeldSlot",
      "setWalking", "setHeadPitch", "fireHeldGun", "getCamDir", "setHealth", "clearRopes"}},
    {"clientMETATABLE",
     {"__tostring", "__eq", "getPlayer", "setPlayer", "toggleRotationControl", "bindCamera", "setCameraPosition",
      "setCameraDirection", "setCameraFreelook", "bottomPrint", "spawnPlayer", "clearBricks", "getName",
      "getNumVehicles", "getNumBricks", "getBrickIdx", "sendMessage", "setJetsEnabled", "hasEvalAccess",
      "endAdminOrb", "getCameraTarget", "getIP", "getPing", "kick", "getID", "isGuest", "setVignette",
      "allowBuilding"}},
    {"brickMETATABLE",
     {"__tostring", "getName", "setName", "getPosition", "getColor", "getDimensions", "isSpecial", "getTypeID",
      "getOwner", "remove", "setColliding", "setColor", "setPosition", "setAngleID", "getOwnerID", "setPrint"}},
    {"brickCarMETATABLE",
     {"__tostring", "remove", "getNumBricks", "getPosition", "getVelocity", "setVelocity", "setPosition",
      "getBuilder", "getDriver", "getOwnerID", "setRotation", "setGravity", "setAngularVelocity",
      "getAngularVelocity", "getRotation"}},
    {"emitterMETATABLE", {"__tostring", "attachToDynamic", "attachToBrick", "remove"}},
    {"lightMETATABLE",
     {"__tostring", "remove", "setPhi", "setSpotlightDirection", "setBlinkSpeed", "setYawVel", "setColor"}},
    {"itemMETATABLE",
     {"__tostring", "__eq", "remove", "getHolder", "setFireAnim", "setFireSound", "getTypeName", "setItemCooldown",
      "setFireEmitter", "setPerformRaycast"}},
};

// Listener slots are expected in exactly this order. Index i of world->eventListeners must carry
// eventNames[i] and start with no listener functions.
const char* const eventNames[] = {"spawnPlayer",    "clientClickBrick", "clientPlantBrick", "clientLeave",
                                  "clientTryLoadCar", "clientChat",     "clientAdminOrb",   "clientJoin",
                                  "projectileHit",  "weaponFire",       "dynamicDeath",     "raycastHit"};

// Adds two helpers to luaFixture, whose L and world the tests below use directly.
struct startedState : testsupport::luaFixture {
    // A C function without upvalues, or what the value is instead.
    std::string plainCFunction(int index)
    {
        // Anything that is not a C function is reported by its type name. For example, a Lua
        // function gives "a function".
        if (!lua_iscfunction(L, index))
            return std::string("a ") + luaL_typename(L, index);
        // lua_getupvalue pushes the first upvalue's value only when there is one, so it is popped
        // at once to keep the stack balanced.
        if (lua_getupvalue(L, index, 1)) {
            lua_pop(L, 1);
            return "a C function with upvalues";
        }
        // The empty string means a plain C function. The tests compare against "", so any other
        // text shows up in the failure message.
        return "";
    }

    // Returns the global names a fresh state holds once the standard libraries are opened, such as
    // "print" or "_G". These are allowed in the server state without being listed.
    std::set<std::string> standardGlobals()
    {
        std::set<std::string> names;
        // A separate state is used so that nothing the server registers gets counted as standard.
        lua_State* bare = luaL_newstate();
        luaL_openlibs(bare);
        lua_pushglobaltable(bare);
        lua_pushnil(bare);
        while (lua_next(bare, -2)) {
            names.insert(lua_tostring(bare, -2));
            lua_pop(bare, 1);
        }
        // The names are already copied into std::string, so closing the state here leaves the set
        // intact.
        lua_close(bare);
        return names;
    }
};

} // namespace

// Checks only the lists themselves, without a Lua state. Names must not repeat, and the totals of
// 58 globals, 112 methods and 7 tables are pinned. Adding or dropping a name therefore also means
// updating a number here.
TEST(registrationList, transcribesEveryGlobalAndMethod)
{
    std::set<std::string> names;
    for (const char* g : globalFunctions)
        EXPECT_TRUE(names.insert(g).second) << g << " twice";
    EXPECT_EQ(globalFunctions.size(), 58u);
    std::size_t methods = 0;
    for (const methodTable& t : methodTables) {
        // Only repeats within one table count as errors. Names such as "__tostring" or "remove"
        // appear in several tables on purpose.
        std::set<std::string> own(t.methods.begin(), t.methods.end());
        EXPECT_EQ(own.size(), t.methods.size()) << t.global << " lists a method twice";
        methods += t.methods.size();
    }
    EXPECT_EQ(methods, 112u);
    EXPECT_EQ(methodTables.size(), 7u);
}

// Every listed global must be a C function without upvalues.
TEST_F(startedState, holdsEveryGlobalFunction)
{
    for (const char* g : globalFunctions) {
        SCOPED_TRACE(g);
        lua_pushglobaltable(L);
        lua_getfield(L, -1, g);
        EXPECT_EQ(plainCFunction(-1), "");
        // Clearing the whole stack drops both the global table and the fetched field before the
        // next name.
        lua_settop(L, 0);
    }
}

// Each table global must be the very table registered under its name as a metatable, must be its
// own __index, and must carry __name equal to that name. Its entries must match the list exactly
// in both directions.
TEST_F(startedState, eachMethodTableIsItsGlobalAndItsOwnIndex)
{
    for (const methodTable& t : methodTables) {
        SCOPED_TRACE(t.global);
        lua_pushglobaltable(L);
        lua_getfield(L, -1, t.global);
        ASSERT_TRUE(lua_istable(L, -1));
        // The absolute index is kept because the pushes below shift every relative index.
        int table = lua_gettop(L);
        luaL_getmetatable(L, t.global);
        EXPECT_TRUE(lua_rawequal(L, -1, table)) << "not the registry's metatable";
        lua_pop(L, 1);
        lua_getfield(L, table, "__index");
        EXPECT_TRUE(lua_rawequal(L, -1, table)) << "__index is not the table itself";
        lua_pop(L, 1);
        lua_getfield(L, table, "__name");
        EXPECT_STREQ(lua_tostring(L, -1), t.global);
        lua_pop(L, 1);

        std::set<std::string> listedMethods(t.methods.begin(), t.methods.end());
        std::set<std::string> found;
        lua_pushnil(L);
        while (lua_next(L, table)) {
            // Keys that are not strings are described rather than converted. lua_tostring on a
            // number key would change it in place and break the lua_next walk.
            std::string key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "(a key that is not a string)";
            // __index and __name make the table work as a metatable; they are not methods of the
            // list.
            if (key != "__index" && key != "__name") {
                EXPECT_TRUE(listedMethods.count(key)) << key << " is not a method of the list";
                EXPECT_EQ(plainCFunction(-1), "") << key;
                found.insert(key);
            }
            lua_pop(L, 1);
        }
        // The walk above only catches extra entries, so this second pass catches listed methods
        // that are absent.
        for (const char* method : t.methods)
            EXPECT_TRUE(found.count(method)) << method << " is missing";
        lua_settop(L, 0);
    }
}

// Every global of the started state must be standard, listed, a method table name, or
// scheduleArgs. scheduleArgs must be empty, and each event must have its slot with no listeners.
TEST_F(startedState, holdsNoOtherGlobalsAndNoListeners)
{
    std::set<std::string> known = standardGlobals();
    for (const char* g : globalFunctions)
        known.insert(g);
    for (const methodTable& t : methodTables)
        known.insert(t.global);
    // scheduleArgs is the table where schedule keeps each call's arguments by schedule id, as
    // scheduleTest.cpp shows.
    known.insert("scheduleArgs");
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        std::string name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "(a key that is not a string)";
        EXPECT_TRUE(known.count(name)) << name << " is not on the list";
        lua_pop(L, 1);
    }
    lua_settop(L, 0);

    lua_getglobal(L, "scheduleArgs");
    ASSERT_TRUE(lua_istable(L, -1));
    lua_pushnil(L);
    // On an empty table the first lua_next returns 0.
    EXPECT_EQ(lua_next(L, -2), 0) << "scheduleArgs is not empty";
    lua_settop(L, 0);

    // ASSERT rather than EXPECT, so the indexing below never runs past the end of eventListeners.
    ASSERT_EQ(world->eventListeners.size(), std::size(eventNames));
    for (std::size_t i = 0; i < std::size(eventNames); ++i) {
        EXPECT_EQ(world->eventListeners[i].eventName, eventNames[i]);
        EXPECT_TRUE(world->eventListeners[i].listenerFunctions.empty()) << eventNames[i];
    }
}
