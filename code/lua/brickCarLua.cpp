#include "brickCarLua.h"

#include "pushPopClasses.h"
#include "scriptArgs.h"

void registerBrickCarFunctions(lua_State* L)
{
    registerMethodTable(L, brickCarMetatable, {});
}
