/*
 * sweepWorld fills a pool of values that a sweep can draw by index: plain values first, then
 * registry references to handles whose objects were removed, then handles to objects kept alive.
 * SetUp makes each kind's object, pushes it, holds the handle by reference and removes the object
 * so the handle goes stale, then makes a fresh one. pushDrawn rebuilds a live object whenever a
 * call has removed it. targets lists the C functions in the state that the standard libraries do
 * not provide, sorted by label, and pushFunction fetches one of them. quietOutput sends standard
 * output to /dev/null for as long as it exists.
 */
#pragma once
// The world of the binding sweeps: a live object of each handle kind, a stale
// handle of each, a pool of awkward plain values, and the list of every
// script function the server added to its state.

#include "carFixture.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "light.h"
#include "luaFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The handle kinds, in the order of the pool.
enum kind { brickKind, carKind, clientKind, dynamicKind, itemKind, emitterKind, lightKind };
// kindNames and kindMetatables are indexed by the kind enum, so their entries must follow its
// order.
inline constexpr int kindCount = 7;
inline constexpr const char* kindNames[kindCount] = {"brick", "brick car", "client", "dynamic", "item", "emitter", "light"};
// targets matches a table's global name against these to record which kind a method table belongs
// to.
inline constexpr const char* kindMetatables[kindCount] = {brickMetatable,   brickCarMetatable, clientMetatable, dynamicMetatable,
                                                   itemMetatable,    emitterMetatable,  lightMetatable};

// The pool: plain values, then a stale handle of each kind, then a live one.
enum plainValue { nilValue, five, twoAndAHalf, letterX, emptyTable, floatIdTable, notANumber, infinity, lowest };
// This must equal the number of plainValue enumerators, and plainNames must follow their order,
// since pushDrawn switches on them and describe indexes by them.
inline constexpr int plainCount = 9;
inline constexpr const char* plainNames[plainCount] = {"nil", "5", "2.5", "\"x\"", "{}", "{id=3.0}", "0/0", "math.huge", "-2^63"};
// For example, 9 + 2 * 7 = 23: draws 0..8 are plain, 9..15 are stale and 16..22 are live.
inline constexpr int poolSize = plainCount + 2 * kindCount;

// For example, drawn 10 gives 10 - 9 = 1, "stale brick car", and drawn 17 gives 17 - 16 = 1, "live
// brick car". Callers must keep drawn below poolSize, or kindNames is read past its end.
inline std::string describe(int drawn)
{
    if (drawn < plainCount)
        return plainNames[drawn];
    if (drawn < plainCount + kindCount)
        return std::string("stale ") + kindNames[drawn - plainCount];
    return std::string("live ") + kindNames[drawn - plainCount - kindCount];
}

// The server writes every log line to standard output; thousands of refusals
// would bury the test's own output.
class quietOutput {
public:
    quietOutput()
    {
        // Flushing first sends text buffered before the redirect to the real output, not to
        // /dev/null.
        std::fflush(stdout);
        // The duplicate keeps the original standard output so the destructor can put it back.
        saved = dup(STDOUT_FILENO);
        int sink = open("/dev/null", O_WRONLY);
        dup2(sink, STDOUT_FILENO);
        // Descriptor 1 now holds its own reference to /dev/null, so the sink can be closed.
        close(sink);
    }
    ~quietOutput()
    {
        // Flushing before the restore sends text buffered while quiet to /dev/null, not to the
        // real output.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    // A copy would restore and close the same saved descriptor twice.
    quietOutput(const quietOutput&) = delete;
    quietOutput& operator=(const quietOutput&) = delete;

private:
    int saved = -1;
};

// One function for a sweep to call. label gives "table.name", or just the name for a global, and
// is also the sort key.
struct target {
    std::string table; // empty for a global function
    std::string name;
    int ownKind = -1;  // the handle kind of a method table
    std::string label() const { return table.empty() ? name : table + "." + name; }
};

// Opens a fresh state with only the standard libraries and collects the string keys of its global
// table, so targets can leave those names out.
inline std::set<std::string> standardGlobals()
{
    std::set<std::string> names;
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    lua_rawgeti(bare, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(bare);
    // lua_next leaves the key at -2 and the value at -1. Popping only the value keeps the key for
    // the next step.
    while (lua_next(bare, -2)) {
        // Only string keys are read. lua_tostring on a number key would convert it in place and
        // upset lua_next.
        if (lua_type(bare, -2) == LUA_TSTRING)
            names.insert(lua_tostring(bare, -2));
        lua_pop(bare, 1);
    }
    lua_close(bare);
    return names;
}

struct sweepWorld : withLua<carWorld> {
    itemType* tool = nullptr;
    emitterType* sparks = nullptr;
    // These are registry references, one per kind, to a handle whose object SetUp removed.
    // TearDown releases them.
    int staleRefs[kindCount] = {};
    // The net ids (light id, car id) of the live object of each kind.
    int64_t liveIds[kindCount] = {};
    // This counter offsets each new brick or car so they do not overlap. Bricks cycle over 200
    // heights from 10 to 806 in steps of 4, and cars over six positions from -60 to 40 in steps of
    // 20.
    int lift = 0;

    void SetUp() override
    {
        withLua::SetUp();
        boxType(); // dynamic type 0, the avatar
        tool = toolType("Wrench");
        toolType("Hammer");
        sparks = namedEmitterType("ouchEmitter");
        for (const char* sound : {"oof1", "oof2", "oof3", "oof4", "ClickPlant"})
            world->addSoundType(sound, std::string(sound) + ".wav");
        // -1 marks each kind as having no object yet, before the first makeLive.
        for (int k = 0; k < kindCount; ++k)
            liveIds[k] = -1;
        // The order matters. The handle is pushed and referenced while its object exists, then the
        // object is removed, so the registry keeps a handle to something gone.
        for (int k = 0; k < kindCount; ++k) {
            makeLive(k);
            pushLive(k);
            staleRefs[k] = luaL_ref(L, LUA_REGISTRYINDEX);
            removeLive(k);
        }
        // removeLive took away the only object of each kind, so each kind gets a fresh one for the
        // live draws.
        for (int k = 0; k < kindCount; ++k)
            makeLive(k);
    }

    void TearDown() override
    {
        // The references are freed before the base TearDown runs.
        for (int ref : staleRefs)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        withLua::TearDown();
    }

    // A kind counts as alive when the world still finds an object under its stored id. Kinds out
    // of range are never alive.
    bool alive(int k) const
    {
        if (k < 0 || k >= kindCount)
            return false;
        int64_t id = liveIds[k];
        switch (k) {
        case brickKind: return world->brickByNetId(id);
        case carKind: return world->carByCarId(id);
        case clientKind: return world->clientByNetId(id);
        // An item found under the same id does not count as the dynamic kind.
        case dynamicKind: return world->dynamicByNetId(id) && !world->itemByNetId(id);
        case itemKind: return world->itemByNetId(id);
        case emitterKind: return world->emitterByNetId(id);
        case lightKind: return world->lightByLightId(id);
        }
        return false;
    }

    // Does nothing while the kind's object exists. Otherwise it makes one and records its id, or
    // -1 if making failed. A failed ASSERT_TRUE returns only from this method, so callers carry on
    // after the test is marked failed.
    void makeLive(int k)
    {
        if (alive(k))
            return;
        switch (k) {
        case brickKind: {
            brick* b = plant(basicBrick(40, 10 + 4 * (lift++ % 200), 40), false);
            liveIds[k] = b ? b->netId : -1;
            break;
        }
        case carKind: {
            brickCar* car = compileSliced(standardBricks(0, 0, -60 + 20 * (lift++ % 6)));
            liveIds[k] = car ? car->carId : -1;
            break;
        }
        case clientKind: {
            clientData* client = addClient();
            client->playerName = "sweeper";
            liveIds[k] = client->netId;
            break;
        }
        case dynamicKind: {
            // Type 0 is the box type that SetUp registers first.
            dynamic* d = world->addDynamic(0, 1, 1, 1);
            liveIds[k] = d ? d->netId : -1;
            break;
        }
        case itemKind: {
            item* it = world->addItem(tool, 5, 5, 5);
            liveIds[k] = it ? it->netId : -1;
            break;
        }
        case emitterKind: {
            emitter* e = world->addEmitter(sparks, 0, 10, 0, false);
            liveIds[k] = e ? e->netId : -1;
            break;
        }
        case lightKind: {
            light* l = world->addLight(btVector3(1, 1, 1), btVector3(0, 10, 0), false);
            liveIds[k] = l ? l->lightId : -1;
            break;
        }
        }
        ASSERT_TRUE(alive(k)) << "no live " << kindNames[k] << " could be made";
    }

    // Pushes exactly one handle for the kind's current object, so the object must be alive;
    // pushDrawn calls makeLive first.
    void pushLive(int k)
    {
        int64_t id = liveIds[k];
        switch (k) {
        case brickKind: pushBrick(L, world->brickByNetId(id)); break;
        case carKind: luaPushBrickCar(L, world->carByCarId(id)); break;
        case clientKind: pushClient(L, world->clientByNetId(id)); break;
        case dynamicKind: pushDynamic(L, world->dynamicByNetId(id)); break;
        case itemKind: pushItem(L, world->itemByNetId(id)); break;
        case emitterKind: pushEmitter(L, world->emitterByNetId(id)); break;
        case lightKind: pushLight(L, world->lightByLightId(id)); break;
        }
    }

    // Removes the kind's current object by its stored id; used only in SetUp to make the stale
    // handles.
    void removeLive(int k)
    {
        int64_t id = liveIds[k];
        switch (k) {
        case brickKind: world->removeBrick(world->brickByNetId(id), false); break;
        case carKind: world->removeBrickCar(world->carByCarId(id)); break;
        case clientKind: world->removeClient(world->clientByNetId(id)); break;
        case dynamicKind: world->removeDynamic(world->dynamicByNetId(id), false); break;
        case itemKind: world->removeItem(world->itemByNetId(id)); break;
        case emitterKind: world->removeEmitter(world->emitterByNetId(id)); break;
        case lightKind: world->removeLight(world->lightByLightId(id)); break;
        }
    }

    // Always pushes exactly one value. Plain values return from inside the switch; every other
    // draw falls through to the index checks.
    void pushDrawn(int drawn)
    {
        switch (drawn) {
        case nilValue: lua_pushnil(L); return;
        case five: lua_pushinteger(L, 5); return;
        case twoAndAHalf: lua_pushnumber(L, 2.5); return;
        case letterX: lua_pushstring(L, "x"); return;
        case emptyTable: lua_createtable(L, 0, 0); return;
        case floatIdTable:
            lua_createtable(L, 0, 1);
            // lua_pushnumber stores 3.0 as a float, so the id field is not an integer.
            lua_pushnumber(L, 3.0);
            lua_setfield(L, -2, "id");
            return;
        case notANumber: lua_pushnumber(L, std::nan("")); return;
        case infinity: lua_pushnumber(L, std::numeric_limits<double>::infinity()); return;
        // This is -2^63, the lowest 64-bit integer, which a double holds exactly.
        case lowest: lua_pushnumber(L, -9223372036854775808.0); return;
        }
        if (drawn < plainCount + kindCount) {
            // The same stale handle is pushed on every draw of its kind.
            lua_rawgeti(L, LUA_REGISTRYINDEX, staleRefs[drawn - plainCount]);
            return;
        }
        int k = drawn - plainCount - kindCount;
        // An earlier call may have removed the live object, so a new one is made before pushing.
        makeLive(k);
        pushLive(k);
    }

    // Every C function the server added to the state: its own globals, and
    // the functions in the tables it added (the method tables).
    std::vector<target> targets()
    {
        // The standard names are gathered before the loop so they can be filtered out as the
        // globals are walked.
        std::set<std::string> standard = standardGlobals();
        std::vector<target> out;
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // Keys that are not strings, and names the standard libraries define, are skipped.
            if (lua_type(L, -2) == LUA_TSTRING && !standard.count(lua_tostring(L, -2))) {
                std::string name = lua_tostring(L, -2);
                if (lua_iscfunction(L, -1)) {
                    out.push_back({"", name, -1});
                } else if (lua_istable(L, -1)) {
                    // own stays -1 unless the table's name is a kind's metatable name.
                    int own = -1;
                    for (int k = 0; k < kindCount; ++k)
                        if (name == kindMetatables[k])
                            own = k;
                    // Nested walk of the table at -1. Only C functions under string keys become
                    // targets.
                    lua_pushnil(L);
                    while (lua_next(L, -2)) {
                        if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1))
                            out.push_back({name, lua_tostring(L, -2), own});
                        lua_pop(L, 1);
                    }
                }
            }
            lua_pop(L, 1);
        }
        // Pops the global table, leaving the stack as it was on entry.
        lua_pop(L, 1);
        // Hash order would make the draws depend on the table's layout.
        std::sort(out.begin(), out.end(), [](const target& a, const target& b) { return a.label() < b.label(); });
        return out;
    }

    // Leaves exactly the function on the stack. For a method it reads the table raw, skipping
    // metamethods, then removes the table beneath.
    void pushFunction(const target& t)
    {
        if (t.table.empty()) {
            getGlobalRaw(L, t.name.c_str());
            return;
        }
        getGlobalRaw(L, t.table.c_str());
        lua_pushstring(L, t.name.c_str());
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
};

} // namespace testsupport
