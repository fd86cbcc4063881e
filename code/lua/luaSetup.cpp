/*
 * Builds a world's Lua state. The world gets the state and its event forwarder, the standard
 * libraries open and io is restricted. Each binding group then registers, and scheduleArgs is made
 * global.
 */
#include "luaSetup.h"

#include "brickCarLua.h"
#include "brickLua.h"
#include "clientLua.h"
#include "dynamicLua.h"
#include "emitterLua.h"
#include "events.h"
#include "ioRestriction.h"
#include "itemLua.h"
#include "lightLua.h"
#include "luaScriptEvents.h"
#include "miscLua.h"
#include "pushPopClasses.h"
#include "schedule.h"
#include "unifiedWorld.h"

lua_State* createLuaState(unifiedWorld& world)
{
    lua_State* L = luaL_newstate();
    world.luaState = L;
    world.events = &luaEvents();
    luaL_openlibs(L);
    prepareHandleFields(L);
    // This must follow luaL_openlibs, which creates the io functions it wraps.
    restrictLuaIo(L);
    // The bindings in their fixed order.
    bindMiscFuncs(L);
    registerDynamicFunctions(L);
    registerClientFunctions(L);
    registerBrickFunctions(L);
    registerBrickCarFunctions(L);
    registerScheduleFunctions(L);
    registerEmitterFunctions(L);
    registerLightFunctions(L);
    registerItemFunctions(L);
    addEventNames(L);
    lua_createtable(L, 0, 0);
    setGlobalRaw(L, "scheduleArgs");
    return L;
}
