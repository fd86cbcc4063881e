#include "scriptArgs.h"

#include "logger.h"
#include "pushPopClasses.h"

float scriptArgs::number()
{
    if (left() == 0)
        return 0.0f;
    float value = static_cast<float>(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
    return value;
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
    if (left() == 0)
        return false;
    int kind = lua_type(L, -1);
    bool ok = kind == LUA_TSTRING || kind == LUA_TNUMBER;
    if (ok) {
        std::size_t length = 0;
        const char* chars = lua_tolstring(L, -1, &length);
        out.assign(chars, length);
    }
    lua_pop(L, 1);
    return ok;
}

bool scriptArgs::flag()
{
    if (left() == 0)
        return false;
    bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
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
    if (args.pendingError) {
        lua_pushlstring(L, args.pendingError->data(), args.pendingError->size());
        return false;
    }
    return true;
}
