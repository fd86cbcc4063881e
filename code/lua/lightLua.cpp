#include "lightLua.h"

#include "brick.h"
#include "clientData.h"
#include "handleText.h"
#include "light.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <cmath>

namespace {

// The light a setter changes, or null after its line (none when a Lua error
// is pending: the binding ends there).
light* setterLight(scriptArgs& args)
{
    light* target = args.lightHandle();
    if (!target && !args.pendingError)
        zun::error("Bad light provided!");
    return target;
}

// The whole light, also when nothing changed.
void sendToEveryone(light& changed)
{
    common_lua->tellLight(changed);
}

struct threeNumbers {
    float a, b, c;
};

// Reads the last three arguments, the last first.
threeNumbers lastThree(scriptArgs& args)
{
    threeNumbers n{};
    n.c = args.number();
    n.b = args.number();
    n.a = args.number();
    return n;
}

int lightToString(scriptArgs& args)
{
    return pushHandleText(args, "Light");
}

int removeLight(scriptArgs& args)
{
    if (light* target = args.lightHandle())
        common_lua->removeLight(target);
    return 0;
}

int setPhi(scriptArgs& args)
{
    float phi = std::fabs(args.number());
    light* target = setterLight(args);
    if (!target)
        return 0;
    // A full turn or more is no cone. NaN is no turn: the cone takes it.
    if (static_cast<double>(phi) >= static_cast<double>(6.2831855f)) {
        target->spotlight = false;
    } else {
        target->spotDirection[3] = phi;
        target->spotlight = true;
    }
    sendToEveryone(*target);
    return 0;
}

// The setters of three numbers, stored into the first three values of
// `field` (a colour, the blink speeds, the spotlight direction).
template <auto field>
int setThree(scriptArgs& args)
{
    threeNumbers n = lastThree(args);
    light* target = setterLight(args);
    if (!target)
        return 0;
    double* out = &(target->*field)[0];
    out[0] = n.a;
    out[1] = n.b;
    out[2] = n.c;
    sendToEveryone(*target);
    return 0;
}

int setYawVel(scriptArgs& args)
{
    float velocity = args.number();
    light* target = setterLight(args);
    if (!target)
        return 0;
    target->yawVel = velocity;
    sendToEveryone(*target);
    return 0;
}

// The brick that the argument on top names, read with Lua's ordinary field
// access as the light pop reads its id; the argument is removed. Null with a
// pending error when the argument cannot be indexed.
brick* brickArgument(scriptArgs& args)
{
    lua_State* L = args.L;
    if (!getFieldProtected(L, "pointer", args.pendingError))
        return nullptr;
    void* address = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    if (!getFieldProtected(L, "id", args.pendingError))
        return nullptr;
    lua_Integer id = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 2);
    brick* live = common_lua->brickByNetId(id);
    return live && live == address ? live : nullptr;
}

int addLightLua(scriptArgs& args)
{
    lua_State* L = args.L;
    if (args.count() != 6 && args.count() != 4) {
        zun::error("Function requires 6 or 4 arguments!");
        lua_pushnil(L);
        return 1;
    }
    threeNumbers colour = lastThree(args);
    btVector3 rgb(colour.a, colour.b, colour.c);
    if (args.count() == 6) {
        threeNumbers at = lastThree(args);
        if (!allFinite({at.a, at.b, at.c})) {
            zun::error("Non-finite number passed!");
            lua_pushnil(L);
            return 1;
        }
        pushLight(L, common_lua->addLight(rgb, btVector3(at.a, at.b, at.c), false));
        return 1;
    }
    brick* onBrick = brickArgument(args);
    if (args.pendingError)
        return 0;
    if (!onBrick) {
        zun::error("Invalid brick pointer!");
        lua_pushnil(L);
        return 1;
    }
    pushLight(L, common_lua->addLight(rgb, onBrick, false));
    return 1;
}

} // namespace

void registerLightFunctions(lua_State* L)
{
    registerMethodTable(L, lightMetatable,
                        {
                            {"__tostring", luaBinding<lightToString>},
                            {"remove", luaBinding<removeLight>},
                            {"setPhi", scopedBinding<setPhi, "setPhi">},
                            {"setSpotlightDirection", scopedBinding<setThree<&light::spotDirection>, "setSpotlightDirection">},
                            {"setBlinkSpeed", scopedBinding<setThree<&light::blinkSpeeds>, "setBlinkSpeed">},
                            {"setYawVel", scopedBinding<setYawVel, "setYawVel">},
                            {"setColor", scopedBinding<setThree<&light::color>, "setLightColor">},
                        });
    registerGlobals(L, {{"addLight", scopedBinding<addLightLua, "addLight">}});
}
