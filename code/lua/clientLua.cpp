#include "clientLua.h"

#include "pushPopClasses.h"
#include "scriptArgs.h"

void registerClientFunctions(lua_State* L)
{
    registerMethodTable(L, clientMetatable, {});
}
