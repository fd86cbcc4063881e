/*
 * Gives Lua its emitter handles and the global that places an emitter, and registers the
 * type-defining globals from emitterTypesLua alongside them. addEmitter resolves an emitter type
 * by name and asks the world to create the emitter at a point. The handle methods attach that
 * emitter to a brick or a dynamic, remove it, or print its id. Attaching goes through
 * attachAndTell, which rewrites the attachment pointers and resends the emitter to every client.
 * Refusals log a line through zun::error, and addEmitter also returns nil so that its caller
 * always gets one value.
 */
#include "emitterLua.h"

#include "brick.h"
#include "dynamic.h"
#include "emitter.h"
#include "emitterTypesLua.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <string>

namespace {

int refuse(lua_State* L, const std::string& line)
{
    zun::error(line);
    lua_pushnil(L);
    return 1;
}

int addEmitter(scriptArgs& args)
{
    lua_State* L = args.L;
    int given = args.count();
    // Only 1 or 4 arguments are accepted: addEmitter(name) places the emitter at 0, 0, 0, and
    // addEmitter(name, x, y, z) places it at the given point.
    if (given != 1 && given != 4) {
        lua_settop(L, 0);
        return refuse(L, "This function requires either 1 argument or 4, provided: " + std::to_string(given));
    }
    float z = 0, y = 0, x = 0;
    if (given == 4) {
        // The numbers are read from the top, so z comes first and the name is left underneath for
        // args.text.
        z = args.number();
        y = args.number();
        x = args.number();
    }
    std::string name;
    if (!args.text(name))
        return refuse(L, "Invalid emitter type name string provided.");
    emitterType* type = common_lua->getEmitterType(name);
    // The type is resolved before the coordinates are checked, so an unknown name is the error
    // reported when both are wrong.
    if (!type)
        return refuse(L, "Could not find emitterType named " + name);
    if (!allFinite({x, y, z}))
        return refuse(L, "Non-finite number passed!");
    pushEmitter(L, common_lua->addEmitter(type, x, y, z, false));
    return 1;
}

int emitterToString(scriptArgs& args)
{
    lua_State* L = args.L;
    // Extra arguments are dropped. A non-table gives id 0, so the call prints "(Emitter 0)"
    // instead of raising.
    lua_settop(L, 1);
    int32_t id = 0;
    if (lua_istable(L, 1)) {
        getHandleField(L, 1, handleField::id);
        id = static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(L, -1, nullptr)));
    }
    lua_settop(L, 0);
    lua_pushstring(L, ("(Emitter " + std::to_string(id) + ")").c_str());
    return 1;
}

// Moves the handle's emitter onto a brick or a dynamic (a brick keeps the
// node name) and tells every client under the same id.
void attachAndTell(scriptArgs& args, brick* onBrick, dynamic* onDynamic, const std::string* node)
{
    emitter* moved = args.emitterHandle();
    if (!moved) {
        zun::error("Invalid emitter passed!");
        return;
    }
    // Both pointers are written, so attaching to a brick clears any dynamic and attaching to a
    // dynamic clears any brick.
    moved->attachedBrick = onBrick;
    moved->attachedDynamic = onDynamic;
    // Without a node the old name stays. attachToDynamic always passes one, so there the name is
    // replaced, by an empty string when none was given.
    if (node)
        moved->nodeName = *node;
    sendToEveryClient(*common_lua, *moved);
    // Every client now holds it, so every client hears of its removal.
    moved->leftOut.clear();
}

// The dynamic a table's `id` names (0 when it has no exact integer id).
dynamic* popDynamicById(lua_State* L)
{
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    getHandleField(L, -1, handleField::id);
    // An id that is not an exact integer reads as 0. The id and the table are then both popped.
    lua_Integer id = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 2);
    return common_lua->dynamicByNetId(id);
}

int attachToDynamic(scriptArgs& args)
{
    lua_State* L = args.L;
    int given = args.count();
    if (given != 2 && given != 3) {
        zun::error("Function requires 2 or 3 arguments, passed: " + std::to_string(given));
        return 0;
    }
    std::string node;
    // When present, the node name is on top. A non-string is logged, but the attach still goes
    // ahead.
    if (given == 3 && !args.text(node))
        zun::error("Invalid string argument passed!");
    // The dynamic table is popped next, which leaves the emitter handle for attachAndTell to read.
    dynamic* target = popDynamicById(L);
    if (!target) {
        zun::error("Invalid dynamic passed!");
        return 0;
    }
    attachAndTell(args, nullptr, target, &node);
    return 0;
}

int attachToBrick(scriptArgs& args)
{
    lua_State* L = args.L;
    // The brick is the second argument whatever the count.
    lua_settop(L, 2);
    brick* target = popBrickQuietly(L);
    if (!target) {
        zun::error("Invalid brick passed!");
        return 0;
    }
    attachAndTell(args, target, nullptr, nullptr);
    return 0;
}

int removeEmitter(scriptArgs& args)
{
    // Keeps only the handle before resolving it.
    lua_settop(args.L, 1);
    if (emitter* gone = args.emitterHandle())
        common_lua->removeEmitter(gone);
    return 0;
}

} // namespace

void registerEmitterFunctions(lua_State* L)
{
    registerMethodTable(L, emitterMetatable,
                        {
                            {"__tostring", luaBinding<emitterToString>},
                            {"attachToDynamic", scopedBinding<attachToDynamic, "attachToDyanmic">},
                            {"attachToBrick", scopedBinding<attachToBrick, "attachToBrick">},
                            {"remove", scopedBinding<removeEmitter, "removeEmitter">},
                        });
    registerGlobals(L, {
                           {"addParticleType", scopedBinding<addParticleType, "addParticleType">},
                           {"addEmitterType", scopedBinding<addEmitterType, "addEmitterType">},
                           {"addEmitter", scopedBinding<addEmitter, "addEmitter">},
                           {"getEmitterTable", scopedBinding<getEmitterTable, "getEmitterTable">},
                           {"getParticleTable", scopedBinding<getParticleTable, "getParticleTable">},
                       });
}
