#include "dynamicLua.h"

#include "pushPopClasses.h"
#include "scriptArgs.h"

void registerDynamicFunctions(lua_State* L)
{
    registerMethodTable(L, dynamicMetatable, {});
}
