#include "luaSetup.h"

#include "customContentLua.h"
#include "events.h"
#include "ioRestriction.h"
#include "pushPopClasses.h"
#include "schedule.h"
#include "unifiedWorld.h"

lua_State* createLuaState(unifiedWorld& world)
{
    lua_State* L = luaL_newstate();
    world.luaState = L;
    luaL_openlibs(L);
    restrictLuaIo(L);
    registerScheduleFunctions(L);
    // Until the server-wide function table takes them over.
    registerCustomContentFunctions(L);
    addEventNames(L);
    lua_createtable(L, 0, 0);
    setGlobalRaw(L, "scheduleArgs");
    return L;
}
