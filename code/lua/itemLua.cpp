/*
 * Binds item handles to Lua: methods on the item metatable that read an item or change its fire
 * animation, sound, emitter, cooldown and raycast settings, plus globals that index, count and
 * create items. Every binding reads its arguments through scriptArgs from the last to the first,
 * so optional trailing values come out before the name and the item handle at the front. A setter
 * checks its values first, then resolves the item, stores the values on it and sends the matching
 * command through sendCommand. Names become indices through firstIndexOf, against the model's
 * animations, the world's sound names, emitter types or item types.
 */
#include "itemLua.h"

#include "brick.h"
#include "dynamicType.h"
#include "emitter.h"
#include "handleText.h"
#include "item.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <string>

namespace {

// The item a setter changes, or null after "Invalid item!".
item* setterItem(scriptArgs& args)
{
    // The handle is the first argument, so it is read last, after every value a setter takes.
    item* target = args.itemHandle();
    if (!target)
        zun::error("Invalid item!");
    return target;
}

// The name a setter reads before its item, then the item; null after the
// line of whichever failed.
item* nameThenItem(scriptArgs& args, std::string& name, const char* badName)
{
    // A name that is not text fails before the item is read, so only the name's line is written.
    if (!args.text(name)) {
        zun::error(badName);
        return nullptr;
    }
    return setterItem(args);
}

// A client still to get the item's copy gets its settings with it.
void sendCommand(const item& it, zun::packet message)
{
    common_lua->sendToHolders(topicKind::body, it.netId, message);
}

// Index of the first entry of `list` whose key equals `name`, or -1.
template <typename list, typename keyOf>
int32_t firstIndexOf(const list& entries, const std::string& name, keyOf key)
{
    // This is a linear scan. With duplicate keys the lowest index wins, and an empty list gives
    // -1.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (key(entries[i]) == name)
            return static_cast<int32_t>(i);
    return -1;
}

int itemToString(scriptArgs& args)
{
    return pushHandleText(args, "Item");
}

int itemEqual(scriptArgs& args)
{
    // Lua passes both operands to __eq. Any other count answers false rather than raising an
    // error.
    if (args.count() != 2) {
        zun::error("LUAitemEqual args were not 2");
        lua_pushboolean(args.L, false);
        return 1;
    }
    // Handles are compared by the item each resolves to, so two invalid handles, both null, also
    // compare equal.
    item* second = args.itemHandle();
    item* first = args.itemHandle();
    lua_pushboolean(args.L, first == second);
    return 1;
}

int removeItem(scriptArgs& args)
{
    // An invalid handle is ignored without a message.
    if (item* target = args.itemHandle())
        common_lua->removeItem(target);
    return 0;
}

// The item of a method that takes nothing else, or null after its line.
item* onlyItem(scriptArgs& args)
{
    // Only the handle may be passed. A call with extra values gets null here and pushes nil.
    if (args.count() != 1) {
        zun::error("Expected one argument!");
        return nullptr;
    }
    item* target = args.itemHandle();
    if (!target)
        zun::error("No item!");
    return target;
}

int getHolder(scriptArgs& args)
{
    item* target = onlyItem(args);
    if (!target) {
        lua_pushnil(args.L);
        return 1;
    }
    pushDynamic(args.L, target->holder);
    return 1;
}

int getItemTypeName(scriptArgs& args)
{
    item* target = onlyItem(args);
    // An item with no type also yields nil, without a message.
    if (!target || !target->itemKind) {
        lua_pushnil(args.L);
        return 1;
    }
    lua_pushstring(args.L, target->itemKind->displayName.c_str());
    return 1;
}

int setFireAnim(scriptArgs& args)
{
    if (args.count() != 2 && args.count() != 3) {
        zun::error("Function expects 2 or 3 arguments!");
        return 0;
    }
    // Speed defaults to 1 when omitted. An out-of-range value is reported and also falls back to
    // 1, so both 12 and 0 become 1.
    float speed = 1;
    if (args.count() == 3) {
        speed = args.number();
        // Written so that NaN fails too.
        if (!(speed > 0 && speed <= 10)) {
            zun::error("animation speed should be >0 and <= 10");
            speed = 1;
        }
    }
    std::string name;
    item* target = nameThenItem(args, name, "Invalid string param");
    if (!target)
        return 0;
    // An empty name, or an item with no model, leaves -1 here and so clears the fire animation.
    int32_t found = -1;
    if (!name.empty() && target->modelType)
        found = firstIndexOf(target->modelType->animations, name,
                             [](const animation& a) -> const std::string& { return a.animationName; });
    target->fireAnim = found;
    // The speed is stored only with a found animation. Clearing leaves the old speed in place.
    if (found >= 0)
        target->fireAnimSpeed = speed;
    // Clients are told even when the name matched nothing. The flag says whether an animation is
    // set.
    sendCommand(*target, itemFireAnimCommand(*target, found >= 0));
    return 0;
}

int setFireSound(scriptArgs& args)
{
    if (args.count() < 2 || args.count() > 4) {
        zun::error("Function expects 2 to 4 arguments!");
        return 0;
    }
    float pitch = 1;
    float gain = 1;
    // Gain is the fourth argument and pitch the third, read in that order from the top. Each
    // defaults to 1 when absent.
    if (args.count() == 4) {
        gain = args.number();
        if (!(gain >= 0 && gain <= 1)) {
            zun::error("Gain must be between 0 and 1");
            gain = 1;
        }
    }
    if (args.count() >= 3) {
        pitch = args.number();
        if (!(pitch > 0 && pitch <= 10)) {
            zun::error("Pitch must be between 0 and 10");
            // An out-of-range or NaN pitch is reported and stored as 10.
            pitch = 10;
        }
    }
    std::string name;
    item* target = nameThenItem(args, name, "Invalid string param");
    if (!target)
        return 0;
    // An empty name skips the search and clears the fire sound to -1.
    int32_t found = name.empty() ? -1
                                 : firstIndexOf(common_lua->soundNames, name,
                                                [](const std::string& s) -> const std::string& { return s; });
    target->fireSound = found;
    // Pitch and gain are stored only when a sound was found.
    if (found >= 0) {
        target->fireSoundPitch = pitch;
        target->fireSoundGain = gain;
    }
    sendCommand(*target, itemFireSoundCommand(*target, found >= 0));
    return 0;
}

int setItemCooldown(scriptArgs& args)
{
    if (args.count() != 2) {
        zun::error("Function expects 2 arguments!");
        return 0;
    }
    // A negative integer wraps to a large unsigned value here and fails the range check: -1
    // becomes 4294967295.
    uint32_t ms = static_cast<uint32_t>(args.integer());
    if (ms > 64000) {
        zun::error("Milliseconds needs to be 0 to 64000ms!");
        return 0;
    }
    item* target = setterItem(args);
    if (!target)
        return 0;
    // The cast cannot overflow because the value is at most 64000.
    target->cooldownMs = static_cast<int32_t>(ms);
    sendCommand(*target, itemCooldownCommand(*target));
    return 0;
}

int setFireEmitter(scriptArgs& args)
{
    if (args.count() != 2 && args.count() != 3) {
        zun::error("Function expects 2 or 3 arguments!");
        return 0;
    }
    std::string mesh;
    // With three arguments the mesh is the last one, read before the emitter name. Without it the
    // mesh stays empty.
    if (args.count() == 3 && !args.text(mesh)) {
        zun::error("Invalid mesh name string!");
        return 0;
    }
    std::string name;
    item* target = nameThenItem(args, name, "Invalid emitter name string");
    if (!target)
        return 0;
    int32_t found = name.empty() ? -1
                                 : firstIndexOf(common_lua->emitterTypes, name,
                                                [](const emitterType* t) -> const std::string& { return t->dbName; });
    target->fireEmitter = found;
    // The mesh is stored only when an emitter type matched by its dbName.
    if (found >= 0)
        target->fireEmitterMesh = mesh;
    sendCommand(*target, itemFireEmitterCommand(*target, found >= 0));
    return 0;
}

int setPerformRaycast(scriptArgs& args)
{
    // Seven arguments are read as (item, perform, trail on, r, g, b, w). Two are (item, perform)
    // and leave the trail settings untouched.
    bool full = args.count() == 7;
    if (!full && args.count() != 2) {
        zun::error("Function expects 2 or 7 arguments!");
        return 0;
    }
    float w = 0, r = 0, g = 0, b = 0;
    bool trailOn = false;
    if (full) {
        w = args.number();
        b = args.number();
        g = args.number();
        r = args.number();
        trailOn = args.flag();
    }
    bool perform = args.flag();
    item* target = setterItem(args);
    if (!target)
        return 0;
    if (full) {
        target->bulletTrail = trailOn;
        target->trailColor = btVector3(r, g, b);
        target->trailValue = w;
    }
    // The trail command is sent with either argument count.
    sendCommand(*target, itemBulletTrailCommand(*target));
    target->raycastOnFire = perform;
    return 0;
}

// getItemIdx reads its argument by position, not from the top.
int getItemIdx(scriptArgs& args)
{
    lua_State* L = args.L;
    // The integer at position 1 is narrowed through uint32 to int32, so -1 stays -1 and fails the
    // bounds check. A non-number reads as 0.
    int32_t index = static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(L, 1, nullptr)));
    args.skip();
    const auto& items = common_lua->items;
    // Valid indices run from 0 to getNumItems() - 1, so a Lua loop over them starts at 0, not 1.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        zun::error("getItemIdx invalid index " + std::to_string(index));
        lua_pushnil(L);
        return 1;
    }
    pushItem(L, items[static_cast<std::size_t>(index)]);
    return 1;
}

int getNumItems(scriptArgs& args)
{
    // The count is pushed as a Lua float, not an integer.
    lua_pushnumber(args.L, static_cast<lua_Number>(common_lua->items.size()));
    return 1;
}

int addItemLua(scriptArgs& args)
{
    lua_State* L = args.L;
    if (args.count() != 4) {
        zun::error("Too many arguments, expected 4");
        lua_pushnil(L);
        return 1;
    }
    // Arguments are (name, x, y, z), read z first. The name is checked before the coordinates.
    float z = args.number();
    float y = args.number();
    float x = args.number();
    std::string uiName;
    if (!args.text(uiName)) {
        zun::error("Invalid string for name of item!");
        lua_pushnil(L);
        return 1;
    }
    if (!allFinite({x, y, z})) {
        zun::error("Non-finite number passed!");
        lua_pushnil(L);
        return 1;
    }
    // The type is found by its display name, the same text getTypeName returns. The first match
    // wins.
    int32_t found = firstIndexOf(common_lua->itemTypes, uiName,
                                 [](const itemType* t) -> const std::string& { return t->displayName; });
    if (found < 0) {
        zun::error("Item not found with ui name " + uiName);
        lua_pushnil(L);
        return 1;
    }
    item* made = common_lua->addItem(common_lua->itemTypes[static_cast<std::size_t>(found)], x, y, z);
    // A failed allocation is reported, and the null pointer still goes to pushItem.
    if (!made)
        zun::error("Error allocating item!");
    pushItem(L, made);
    return 1;
}

} // namespace

void registerItemFunctions(lua_State* L)
{
    // __tostring and __eq are metamethods on the same table as the methods.
    registerMethodTable(L, itemMetatable,
                        {
                            {"__tostring", luaBinding<itemToString>},
                            {"__eq", luaBinding<itemEqual>},
                            {"remove", scopedBinding<removeItem, "LUAremoveItem">},
                            {"getHolder", scopedBinding<getHolder, "getHolder">},
                            {"setFireAnim", scopedBinding<setFireAnim, "setFireAnim">},
                            {"setFireSound", scopedBinding<setFireSound, "setFireSound">},
                            {"getTypeName", scopedBinding<getItemTypeName, "getItemTypeName">},
                            {"setItemCooldown", scopedBinding<setItemCooldown, "setItemCooldown">},
                            {"setFireEmitter", scopedBinding<setFireEmitter, "setFireEmitter">},
                            {"setPerformRaycast", scopedBinding<setPerformRaycast, "setPerformRaycast">},
                        });
    // The globals take no handle: getItemIdx and getNumItems walk the world's item list, and
    // addItem creates a new item.
    registerGlobals(L, {
                           {"getItemIdx", luaBinding<getItemIdx>},
                           {"getNumItems", luaBinding<getNumItems>},
                           {"addItem", scopedBinding<addItemLua, "addItemLua">},
                       });
}
