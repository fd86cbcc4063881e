#include "brickLua.h"

#include "pushPopClasses.h"
#include "scriptArgs.h"

void registerBrickFunctions(lua_State* L)
{
    registerMethodTable(L, brickMetatable, {});
}
