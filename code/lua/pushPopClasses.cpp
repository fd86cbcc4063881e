#include "pushPopClasses.h"

#include "brick.h"
#include "brickCar.h"
#include "clientData.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "light.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

void getGlobalRaw(lua_State* L, const char* name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

void setGlobalRaw(lua_State* L, const char* name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

float popNumber(lua_State* L)
{
    // Beyond the float range a plain conversion is undefined.
    float value = saturatingFloat(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
    return value;
}

bool popFlag(lua_State* L)
{
    bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

bool popText(lua_State* L, std::string& out)
{
    int kind = lua_type(L, -1);
    if (kind == LUA_TSTRING) {
        std::size_t length = 0;
        const char* chars = lua_tolstring(L, -1, &length);
        out.assign(chars, length);
    } else if (kind == LUA_TNUMBER) {
        out = numberText(L, -1);
    }
    lua_pop(L, 1);
    return kind == LUA_TSTRING || kind == LUA_TNUMBER;
}

std::string numberText(lua_State* L, int index)
{
    // Lua's own conversion: an integer in full, a float with 14 significant
    // digits and ".0" added when that alone reads as an integer. Either is
    // at most 24 characters.
    char text[64];
    int length = 0;
    if (lua_isinteger(L, index)) {
        length = lua_integer2str(text, sizeof text, lua_tointeger(L, index));
    } else {
        length = lua_number2str(text, sizeof text - 2, lua_tonumber(L, index));
        if (length > 0 && text[std::strspn(text, "-0123456789")] == '\0') {
            text[length++] = lua_getlocaledecpoint();
            text[length++] = '0';
        }
    }
    return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

namespace {

// Registry keys: the addresses of these names.
constexpr char idName[] = "id";
constexpr char pointerName[] = "pointer";

const char* nameOf(handleField field)
{
    return field == handleField::id ? idName : pointerName;
}

} // namespace

void prepareHandleFields(lua_State* L)
{
    for (const char* name : {idName, pointerName}) {
        lua_pushstring(L, name);
        lua_rawsetp(L, LUA_REGISTRYINDEX, name);
    }
}

void getHandleField(lua_State* L, int index, handleField field)
{
    index = lua_absindex(L, index);
    const char* name = nameOf(field);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, name) != LUA_TSTRING) {
        // A state not prepared: correct, but the push may take a step.
        lua_pop(L, 1);
        lua_pushstring(L, name);
    }
    lua_rawget(L, index);
}

namespace {

void setField(lua_State* L, const char* key)
{
    lua_pushstring(L, key);
    lua_insert(L, -2);
    lua_rawset(L, -3);
}

// A fresh table with the kind's metatable (read from its global now) and
// its id; the table is left on the stack.
void pushHandle(lua_State* L, const char* metatable, lua_Integer id)
{
    lua_createtable(L, 0, 0);
    getGlobalRaw(L, metatable);
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
    lua_pushinteger(L, id);
    setField(L, "id");
}

void pushPointerHandle(lua_State* L, const char* metatable, lua_Integer id, const void* address, const char* type)
{
    pushHandle(L, metatable, id);
    lua_pushlightuserdata(L, const_cast<void*>(address));
    setField(L, "pointer");
    lua_pushstring(L, type);
    setField(L, "type");
}

void popTop(lua_State* L)
{
    if (lua_gettop(L) > 0)
        lua_pop(L, 1);
}

struct idRead {
    bool ok;
    int32_t id;
};

// Reads `id` of the table on top, then removes both. The caller has checked
// that the top value is a table.
idRead readIntegerId(lua_State* L)
{
    getHandleField(L, -1, handleField::id);
    idRead read{lua_isinteger(L, -1) != 0, 0};
    if (read.ok)
        read.id = static_cast<int32_t>(static_cast<uint32_t>(lua_tointeger(L, -1)));
    lua_pop(L, 2);
    return read;
}

struct pointerRead {
    bool ok;
    void* address;
    int64_t id;
};

pointerRead readPointer(lua_State* L)
{
    getHandleField(L, -1, handleField::pointer);
    if (!lua_isuserdata(L, -1)) {
        lua_pop(L, 2);
        return {false, nullptr, 0};
    }
    void* address = lua_touserdata(L, -1);
    getHandleField(L, -2, handleField::id);
    int64_t id = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 3);
    return {true, address, id};
}

// The common part of the pops by id; `found` looks the id up.
template <typename object, typename lookup>
object* popById(lua_State* L, bool allowNil, const char* what, const char* noTable, const char* noId, lookup found)
{
    if (lua_gettop(L) == 0 || !lua_istable(L, -1)) {
        popTop(L);
        if (!allowNil)
            zun::error(noTable);
        return nullptr;
    }
    idRead read = readIntegerId(L);
    if (!read.ok) {
        if (!allowNil)
            zun::error(noId);
        return nullptr;
    }
    object* target = found(read.id);
    if (!target)
        zun::error(std::string(what) + " ID no longer valid");
    return target;
}

} // namespace

void pushItem(lua_State* L, item* target)
{
    if (!target)
        return lua_pushnil(L);
    pushHandle(L, itemMetatable, target->netId);
}

void pushDynamic(lua_State* L, dynamic* target)
{
    if (!target)
        return lua_pushnil(L);
    pushHandle(L, dynamicMetatable, target->netId);
}

void pushClient(lua_State* L, clientData* target)
{
    if (!target)
        return lua_pushnil(L);
    pushHandle(L, clientMetatable, target->netId);
}

void pushBrick(lua_State* L, brick* target)
{
    if (!target)
        return lua_pushnil(L);
    pushPointerHandle(L, brickMetatable, target->netId, target, "brick");
}

void luaPushBrickCar(lua_State* L, brickCar* target)
{
    if (!target)
        return lua_pushnil(L);
    pushBrickCarHandle(L, target->carId, target);
}

void pushBrickCarHandle(lua_State* L, int64_t carId, const void* address)
{
    pushPointerHandle(L, brickCarMetatable, carId, address, "brickCar");
}

void pushEmitter(lua_State* L, emitter* target)
{
    if (!target)
        return lua_pushnil(L);
    pushPointerHandle(L, emitterMetatable, target->netId, target, "emitter");
}

void pushLight(lua_State* L, light* target)
{
    if (!target)
        return lua_pushnil(L);
    pushHandle(L, lightMetatable, target->lightId);
    lua_pushstring(L, "light");
    setField(L, "type");
}

item* popItem(lua_State* L, bool allowNil)
{
    return popById<item>(L, allowNil, "Item", "No table for item argument!", "No ID for item argument!",
                         [](int32_t id) { return common_lua->itemByNetId(id); });
}

dynamic* popDynamic(lua_State* L, bool allowNil)
{
    return popById<dynamic>(L, allowNil, "Dynamic", "No table for dynamic argument!", "No ID for dynamic argument!",
                            [](int32_t id) { return common_lua->dynamicByNetId(id); });
}

clientData* popClient(lua_State* L)
{
    return popById<clientData>(L, false, "Client", "No table for client argument!", "No ID for client argument!",
                               [](int32_t id) { return common_lua->clientByNetId(id); });
}

namespace {

// The common part of the pops by pointer: the handle names the object only
// while a live object of the kind has that address and the handle's id.
template <typename object, typename lookup>
object* popByPointer(lua_State* L, const char* noTable, const char* noUserdata, const char* gone, lookup found)
{
    if (lua_gettop(L) == 0 || !lua_istable(L, -1)) {
        popTop(L);
        zun::error(noTable);
        return nullptr;
    }
    pointerRead read = readPointer(L);
    if (!read.ok) {
        zun::error(noUserdata);
        return nullptr;
    }
    object* live = found(read.id);
    if (!live || live != read.address) {
        zun::error(gone);
        return nullptr;
    }
    return live;
}

} // namespace

brick* popBrick(lua_State* L)
{
    return popByPointer<brick>(L, "No table for brick argument!", "No userdata for brick argument!",
                               "Brick is no longer in the world!",
                               [](int64_t id) { return common_lua->brickByNetId(id); });
}

brickCar* popBrickCar(lua_State* L)
{
    return popByPointer<brickCar>(L, "No table for brickcar argument!", "No userdata for brickcar argument!",
                                  "Brick car is no longer in the world!",
                                  [](int64_t id) { return common_lua->carByCarId(id); });
}

namespace {

// The pop by pointer without lines, for callers that report in their own words.
template <typename object, typename lookup>
object* popByPointerQuietly(lua_State* L, lookup found)
{
    if (lua_gettop(L) == 0 || !lua_istable(L, -1)) {
        popTop(L);
        return nullptr;
    }
    pointerRead read = readPointer(L);
    if (!read.ok)
        return nullptr;
    object* live = found(read.id);
    return live && live == read.address ? live : nullptr;
}

} // namespace

emitter* popEmitter(lua_State* L)
{
    return popByPointerQuietly<emitter>(L, [](int64_t id) { return common_lua->emitterByNetId(id); });
}

brick* popBrickQuietly(lua_State* L)
{
    return popByPointerQuietly<brick>(L, [](int64_t id) { return common_lua->brickByNetId(id); });
}

namespace {

// Ordinary field access (value, key), which may raise; run protected.
int getField(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

} // namespace

bool getFieldProtected(lua_State* L, const char* field, std::optional<std::string>& raise)
{
    if (lua_gettop(L) == 0)
        lua_pushnil(L);
    lua_pushcfunction(L, getField);
    lua_pushvalue(L, -2);
    lua_pushstring(L, field);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        std::string text;
        raise = popText(L, text) ? text : std::string("error reading the field ") + field;
        return false;
    }
    return true;
}

light* popLight(lua_State* L, std::optional<std::string>& raise)
{
    if (!getFieldProtected(L, "id", raise))
        return nullptr;
    const lua_Integer id = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 2);
    // Lights from id 2^31 on hold their ids as negative ints and hand them
    // to scripts so: a negative id is bad only when it names no light.
    light* found = common_lua->lightByLightId(id);
    if (!found)
        zun::error((id < 0 ? "Bad light object passed " : "Light index/object not found ") + std::to_string(id));
    return found;
}
