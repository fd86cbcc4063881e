// The dynamic handle's queries and its motion setters.

#include "dynamicBindings.h"

#include "clientData.h"
#include "dynamic.h"
#include "item.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace dynamicBindings {

// Values are checked in order and the loop stops at the first NaN or infinity, so a call logs at
// most one line. An empty list passes.
bool finiteArguments(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v)) {
            zun::error("Non-finite number passed!");
            return false;
        }
    return true;
}

void tellControllers(dynamic* d)
{
    // Only dynamics flagged as players have controlling clients. setWalking and setHeadPitch both
    // set that flag.
    if (!d->playerFlag)
        return;
    // Every client whose player is this dynamic is told, not only the first one found.
    for (clientData* client : common_lua->clients)
        if (client->player == d)
            client->forceTransformUpdate();
}

namespace {

// Queries on a handle that resolves to no dynamic still return their usual number of results, all
// nil.
int nils(lua_State* L, int count)
{
    for (int i = 0; i < count; ++i)
        lua_pushnil(L);
    return count;
}

// Stored values, pushed without narrowing.
int pushVector(lua_State* L, const btVector3& v)
{
    for (int i = 0; i < 3; ++i)
        lua_pushnumber(L, v[i]);
    return 3;
}

// x, y, z read from the top down.
struct triple {
    float x, y, z;
};

// Numbers come off the top of the stack, so the last Lua argument is z: d:setGravity(1, -9.8, 0)
// gives x 1, y -9.8, z 0. The handle lies below the numbers, so callers read it afterwards.
triple readTriple(scriptArgs& args)
{
    triple t{};
    t.z = args.number();
    t.y = args.number();
    t.x = args.number();
    return t;
}

// Each of x, y and z within [low, high]; NaN is not.
bool within(const triple& t, float low, float high)
{
    // Comparisons with NaN are false, so a NaN component fails, and an infinity fails against
    // finite bounds. For example, {0, 0.5, 1.2} against [0, 1] fails on 1.2.
    return std::ranges::all_of(std::initializer_list<float>{t.x, t.y, t.z},
                               [&](float v) { return v >= low && v <= high; });
}

int pushFlagOf(scriptArgs& args, bool dynamic::*field)
{
    dynamic* d = args.dynamicHandle();
    // A handle that resolves to no dynamic reads as false, not nil.
    lua_pushboolean(args.L, d && d->*field);
    return 1;
}

} // namespace

int toText(scriptArgs& args)
{
    // Lua itself passes a handle; anything else raises Lua's indexing error.
    if (!getFieldProtected(args.L, "id", args.pendingError))
        return 0;
    // An id that is not an integer reads as 0, and only its low 32 bits are kept. The stack is
    // then cleared so that the text is the only result.
    auto id = static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(args.L, -1, nullptr)));
    lua_settop(args.L, 0);
    std::string text = "(Dynamic " + std::to_string(id) + ")";
    lua_pushstring(args.L, text.c_str());
    return 1;
}

int equal(scriptArgs& args)
{
    // __eq receives the two operands; any other count answers false.
    if (args.count() != 2) {
        zun::error("LUAdynamicEqual args were not 2");
        lua_pushboolean(args.L, false);
        return 1;
    }
    // Handles are compared by the dynamic they resolve to, so two handles of one dynamic are
    // equal. If neither resolves, null equals null and the answer is true.
    dynamic* other = args.dynamicHandle();
    dynamic* self = args.dynamicHandle();
    lua_pushboolean(args.L, other == self);
    return 1;
}

int setGravity(scriptArgs& args)
{
    triple g = readTriple(args);
    // The finite check runs first, so a NaN logs "Non-finite number passed!" rather than the range
    // line. Nothing is changed unless all three values lie in [-100, 100].
    if (!finiteArguments({g.x, g.y, g.z}))
        return 0;
    if (!within(g, -100, 100)) {
        zun::error("dynamicSetGravity bad args - x,y,z must be between -100 and 100");
        return 0;
    }
    if (dynamic* d = args.dynamicHandle())
        d->setGravity(btVector3(g.x, g.y, g.z));
    return 0;
}

int setVelocity(scriptArgs& args)
{
    triple v = readTriple(args);
    dynamic* d = args.dynamicHandle();
    if (!d || !finiteArguments({v.x, v.y, v.z}))
        return 0;
    // The body is activated before its velocity is set; setAngularVelocity below has no such step.
    d->activate();
    d->setLinearVelocity(btVector3(v.x, v.y, v.z));
    tellControllers(d);
    return 0;
}

int setAngularFactor(scriptArgs& args)
{
    triple f = readTriple(args);
    // No separate finite check is needed, because within already rejects NaN and infinities for
    // the range [0, 1].
    if (!within(f, 0, 1)) {
        zun::error("setAngularFactor bad args - x,y,z must be between 0 and 1");
        return 0;
    }
    if (dynamic* d = args.dynamicHandle())
        d->setAngularFactor(btVector3(f.x, f.y, f.z));
    return 0;
}

int setPosition(scriptArgs& args)
{
    triple p = readTriple(args);
    dynamic* d = args.dynamicHandle();
    if (!d || !finiteArguments({p.x, p.y, p.z}))
        return 0;
    // The transform is copied first so that only the origin changes and the current rotation is
    // kept.
    btTransform moved = d->getWorldTransform();
    moved.setOrigin(btVector3(p.x, p.y, p.z));
    d->setWorldTransform(moved);
    tellControllers(d);
    return 0;
}

int setRotation(scriptArgs& args)
{
    btQuaternion rotation;
    bool valid = true;
    // With four arguments they are the handle and then yaw, pitch, roll in Lua order, read back to
    // front. With five they are the handle and then w, x, y, z, which is the order getRotation
    // returns.
    if (args.count() == 4) {
        float roll = args.number(), pitch = args.number(), yaw = args.number();
        valid = std::isfinite(yaw) && std::isfinite(pitch) && std::isfinite(roll);
        // setEuler halves the angles itself.
        rotation.setEuler(yaw, pitch, roll);
    } else if (args.count() == 5) {
        float z = args.number(), y = args.number(), x = args.number(), w = args.number();
        // The quaternion is not normalised here; only a zero or non-finite squared length is
        // refused. For example, w 2 with x, y and z all 0 has length2 4 and is accepted.
        rotation = btQuaternion(x, y, z, w);
        double length2 = rotation.length2();
        valid = std::isfinite(length2) && length2 > 0;
    } else {
        zun::error("Function takes 4 or 5 arguments!");
        return 0;
    }
    // The handle is read only after the numbers above it. A dead handle therefore returns silently
    // even when the rotation was invalid.
    dynamic* d = args.dynamicHandle();
    if (!d)
        return 0;
    if (!valid) {
        zun::error("Invalid rotation!");
        return 0;
    }
    btTransform turned = d->getWorldTransform();
    turned.setRotation(rotation);
    d->setWorldTransform(turned);
    // Where the basis sends (0, 0, -1); the head pitch (y) stays.
    const btMatrix3x3& basis = turned.getBasis();
    d->lookDirection[0] = static_cast<float>(-basis[0][2]);
    d->lookDirection[2] = static_cast<float>(-basis[2][2]);
    tellControllers(d);
    return 0;
}

int setRestitution(scriptArgs& args)
{
    float r = args.number();
    dynamic* d = args.dynamicHandle();
    if (d && finiteArguments({r}))
        d->setRestitution(r);
    return 0;
}

int setAngularVelocity(scriptArgs& args)
{
    triple v = readTriple(args);
    dynamic* d = args.dynamicHandle();
    if (d && finiteArguments({v.x, v.y, v.z}))
        d->setAngularVelocity(btVector3(v.x, v.y, v.z));
    return 0;
}

int getPosition(scriptArgs& args)
{
    dynamic* d = args.dynamicHandle();
    return d ? pushVector(args.L, d->getWorldTransform().getOrigin()) : nils(args.L, 3);
}

int remove(scriptArgs& args)
{
    if (dynamic* d = args.dynamicHandle())
        common_lua->removeDynamic(d, false);
    return 0;
}

int getVelocity(scriptArgs& args)
{
    dynamic* d = args.dynamicHandle();
    return d ? pushVector(args.L, d->getLinearVelocity()) : nils(args.L, 3);
}

int getAngularVelocity(scriptArgs& args)
{
    dynamic* d = args.dynamicHandle();
    return d ? pushVector(args.L, d->getAngularVelocity()) : nils(args.L, 3);
}

int getRotation(scriptArgs& args)
{
    dynamic* d = args.dynamicHandle();
    if (!d)
        return nils(args.L, 4);
    btQuaternion q;
    d->getWorldTransform().getBasis().getRotation(q);
    // The values are pushed as w, x, y, z, so d:setRotation(d:getRotation()) passes them back
    // through the five-argument form.
    for (double v : {q.w(), q.x(), q.y(), q.z()})
        lua_pushnumber(args.L, v);
    return 4;
}

int getHeldTool(scriptArgs& args)
{
    // The handle must be the only argument.
    if (args.count() != 1) {
        zun::error("Function expected 1 argument!");
        lua_settop(args.L, 0);
        lua_pushnil(args.L);
        return 1;
    }
    dynamic* d = args.dynamicHandle();
    // Only slots 0 to 2 are read. Any other heldSlot, like a missing dynamic, hands pushItem a
    // null item.
    item* held = d && d->heldSlot >= 0 && d->heldSlot <= 2 ? d->inventory[d->heldSlot] : nullptr;
    pushItem(args.L, held);
    return 1;
}

int isProjectile(scriptArgs& args)
{
    return pushFlagOf(args, &dynamic::projectileFlag);
}

int isPlayer(scriptArgs& args)
{
    return pushFlagOf(args, &dynamic::playerFlag);
}

int setCanTakeDamage(scriptArgs& args)
{
    bool can = args.flag();
    if (dynamic* d = args.dynamicHandle())
        d->canTakeDamage = can;
    return 0;
}

int setWalking(scriptArgs& args)
{
    bool walking = args.flag();
    if (dynamic* d = args.dynamicHandle()) {
        // Setting walking also marks the dynamic as a player, so isPlayer reports true afterwards
        // and tellControllers acts on it.
        d->playerFlag = true;
        d->walking = walking;
    }
    return 0;
}

int setHeadPitch(scriptArgs& args)
{
    float pitch = args.number();
    dynamic* d = args.dynamicHandle();
    if (!d || !finiteArguments({pitch}))
        return 0;
    d->playerFlag = true;
    // The pitch is clamped into [-1, 1], so 2.5 is stored as 1. The x and z of lookDirection are
    // left to setRotation.
    d->lookDirection[1] = std::clamp(pitch, -1.0f, 1.0f);
    return 0;
}

int getCamDir(scriptArgs& args)
{
    dynamic* d = args.dynamicHandle();
    if (!d)
        return nils(args.L, 3);
    // Pushes the three stored look components, where y is the pitch last given to setHeadPitch.
    for (float v : d->lookDirection)
        lua_pushnumber(args.L, v);
    return 3;
}

int setHealth(scriptArgs& args)
{
    float health = args.number();
    dynamic* d = args.dynamicHandle();
    if (!d || !finiteArguments({health}))
        return 0;
    // The new health is stored before the damage call, so a health of exactly 0 also triggers it.
    d->health = health;
    // The death rules may remove the body: nothing touches it afterwards.
    if (health <= 0)
        common_lua->applyDamage(d, 1.0f, "");
    return 0;
}

} // namespace dynamicBindings
