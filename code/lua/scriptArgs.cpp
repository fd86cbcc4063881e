/*
 * Reads a binding's arguments by popping the top of the Lua stack, so the arguments come last one
 * first. runBinding runs a body inside a logging scope. When a light read has left an indexing
 * error in pendingError, it pushes that text and returns false, so the caller can raise once the
 * C++ frames are gone. The register functions install C functions through raw global writes.
 */
#include "scriptArgs.h"

#include "logger.h"
#include "pushPopClasses.h"

float scriptArgs::number()
{
    // With no argument left this returns 0 and pops nothing; text and flag give false in the same
    // case.
    return left() == 0 ? 0.0f : popNumber(L);
}

int64_t scriptArgs::integer()
{
    if (left() == 0)
        return 0;
    int64_t value = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 1);
    return value;
}

bool scriptArgs::text(std::string& out)
{
    return left() > 0 && popText(L, out);
}

bool scriptArgs::flag()
{
    return left() > 0 && popFlag(L);
}

void scriptArgs::skip()
{
    if (left() > 0)
        lua_pop(L, 1);
}

item* scriptArgs::itemHandle(bool allowNil)
{
    return popItem(L, allowNil);
}

dynamic* scriptArgs::dynamicHandle(bool allowNil)
{
    return popDynamic(L, allowNil);
}

clientData* scriptArgs::clientHandle()
{
    return popClient(L);
}

brick* scriptArgs::brickHandle()
{
    return popBrick(L);
}

brickCar* scriptArgs::brickCarHandle()
{
    return popBrickCar(L);
}

emitter* scriptArgs::emitterHandle()
{
    return popEmitter(L);
}

light* scriptArgs::lightHandle()
{
    // The indexing error goes to pendingError rather than being raised inside the body.
    return popLight(L, pendingError);
}

bool runBinding(lua_State* L, bindingBody body, const char* scope, int& results)
{
    if (scope)
        zun::addScope(scope);
    scriptArgs args(L);
    results = body(args);
    if (scope)
        zun::leave();
    // Checked after leave, so the scope is closed even when an error is reported.
    if (args.pendingError) {
        lua_pushlstring(L, args.pendingError->data(), args.pendingError->size());
        return false;
    }
    return true;
}

void registerMethodTable(lua_State* L, const char* name, std::initializer_list<luaL_Reg> methods)
{
    // luaL_newmetatable reuses the registry table of that name if one exists, and the methods are
    // added to it.
    luaL_newmetatable(L, name);
    for (const luaL_Reg& method : methods) {
        lua_pushcfunction(L, method.func);
        lua_setfield(L, -2, method.name);
    }
    lua_pushvalue(L, -1);
    // __index points at the table itself, so a handle with this metatable finds its methods there.
    lua_setfield(L, -2, "__index");
    setGlobalRaw(L, name);
}

void registerGlobals(lua_State* L, std::initializer_list<luaL_Reg> functions)
{
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(L, function.func);
        setGlobalRaw(L, function.name);
    }
}
