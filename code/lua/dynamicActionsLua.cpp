// The dynamic handle's methods that act on other objects or change what a
// dynamic carries: ropes, hinges, damage, items, names and node colours.

#include "dynamicBindings.h"

#include "brick.h"
#include "clientData.h"
#include "combat.h"
#include "dynamic.h"
#include "item.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "unifiedWorld.h"

#include <string>

namespace dynamicBindings {

namespace {

// Pushes false and reports one result, which is the failure reply of `giveItem`.
int pushFalse(lua_State* L)
{
    lua_pushboolean(L, false);
    return 1;
}

// Rounds each component through float, so ends taken from bodies carry the same precision as ends
// read from a script.
btVector3 narrowed(const btVector3& v)
{
    return btVector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

// What both rope functions read before their two bodies: the count, fixeds,
// the two ends (this end, then the other's) and the links.
struct ropeRequest {
    int fixeds = 0;
    bool givenEnds = false;
    btVector3 thisEnd{0, 0, 0};
    btVector3 otherEnd{0, 0, 0};
    int links = 0;
};

// Reads from the last argument back: `fixeds` only when there are 10 arguments, the six
// coordinates (second end first, z before x) when there are 9 or more, and `links` always. With 3
// arguments only `links` is read.
bool readRopeRequest(scriptArgs& args, ropeRequest& out)
{
    int count = args.count();
    if (count != 3 && count != 9 && count != 10) {
        zun::error("Function expected 3, 9, or 10 arguments!");
        return false;
    }
    if (count == 10) {
        int64_t fixeds = args.integer();
        // Only 0 to 3 are accepted.
        if (fixeds < 0 || fixeds > 3) {
            zun::error("fixeds should be 0,1,2, or 3");
            return false;
        }
        out.fixeds = static_cast<int>(fixeds);
    }
    if (count >= 9) {
        float z2 = args.number(), y2 = args.number(), x2 = args.number();
        float z1 = args.number(), y1 = args.number(), x1 = args.number();
        if (!finiteArguments({x1, y1, z1, x2, y2, z2}))
            return false;
        out.givenEnds = true;
        out.thisEnd = btVector3(x1, y1, z1);
        out.otherEnd = btVector3(x2, y2, z2);
    }
    int64_t links = args.integer();
    // From 1 to 50 links are accepted; 0 or 51 fail.
    if (links < 1 || links > 50) {
        zun::error("Number of links should be between 1 and 50!");
        return false;
    }
    out.links = static_cast<int>(links);
    return true;
}

} // namespace

int attachByRope(scriptArgs& args)
{
    ropeRequest rope;
    if (!readRopeRequest(args, rope))
        return 0;
    // The other body is read before this one. Either being invalid stops the call before anything
    // is activated.
    dynamic* other = args.dynamicHandle();
    dynamic* self = args.dynamicHandle();
    if (!other || !self) {
        zun::error("Invalid dynamic pass for one of the arguments!");
        return 0;
    }
    // Without given ends, each end sits at its body's current position.
    if (!rope.givenEnds) {
        rope.thisEnd = narrowed(self->position());
        rope.otherEnd = narrowed(other->position());
    }
    self->activate();
    other->activate();
    common_lua->addRope(other, self, rope.thisEnd, rope.otherEnd, rope.links, rope.fixeds);
    return 0;
}

int attachByRopeBrick(scriptArgs& args)
{
    ropeRequest rope;
    if (!readRopeRequest(args, rope))
        return 0;
    brick* anchor = args.brickHandle();
    if (!anchor) {
        zun::error("Invalid dynamic or brick for one of the arguments!");
        return 0;
    }
    // A brick without a rigid body, for example one with collision off, has nothing to tie a rope
    // to.
    if (!anchor->rigidBody) {
        zun::error("Brick didn't have body. Maybe collision was off?");
        return 0;
    }
    dynamic* self = args.dynamicHandle();
    if (!self) {
        zun::error("Invalid dynamic or brick for one of the arguments!");
        return 0;
    }
    if (!rope.givenEnds) {
        rope.thisEnd = narrowed(self->position());
        rope.otherEnd = narrowed(anchor->rigidBody->getWorldTransform().getOrigin());
    }
    self->activate();
    // Only the dynamic is woken; the brick's body is passed as is.
    common_lua->addRope(anchor->rigidBody, self, rope.thisEnd, rope.otherEnd, rope.links, rope.fixeds);
    return 0;
}

int attachByHinge(scriptArgs& args)
{
    if (args.count() != 2) {
        zun::error("Function expected 2 arguments!");
        return 0;
    }
    dynamic* other = args.dynamicHandle();
    dynamic* self = args.dynamicHandle();
    // A body hinged to itself, or one outside the physics world (a held
    // item), cannot be hinged.
    bool inPhysics = self && other && self->getWorldArrayIndex() >= 0 && other->getWorldArrayIndex() >= 0;
    if (!inPhysics || self == other) {
        zun::error("Invalid dynamic pass for one of the arguments!");
        return 0;
    }
    self->activate();
    other->activate();
    common_lua->addHinge(other, self);
    return 0;
}

int clearRopes(scriptArgs& args)
{
    // An invalid handle removes nothing and logs nothing.
    if (dynamic* d = args.dynamicHandle())
        common_lua->removeRopesAnchoredTo(d);
    return 0;
}

int applyDamage(scriptArgs& args)
{
    int count = args.count();
    if (count != 2 && count != 3) {
        zun::error("This function takes 2 or 3 arguments!");
        return 0;
    }
    std::string cause;
    // The cause is read only with 3 arguments, so it stays empty otherwise. Negative and
    // non-finite amounts are filtered by the world's rule.
    if (count == 3 && !args.text(cause)) {
        zun::error("Invalid cause string!");
        return 0;
    }
    float amount = args.number();
    // The death rules may remove the body: nothing touches it afterwards.
    if (dynamic* d = args.dynamicHandle())
        common_lua->applyDamage(d, amount, cause);
    return 0;
}

int giveItem(scriptArgs& args)
{
    if (args.count() != 2) {
        zun::error("Function expects 2 arguments!");
        return pushFalse(args.L);
    }
    item* given = args.itemHandle();
    if (!given) {
        zun::error("Invalid item!");
        return pushFalse(args.L);
    }
    dynamic* receiver = args.dynamicHandle();
    if (!receiver) {
        zun::error("Invalid dynamic!");
        return pushFalse(args.L);
    }
    // An item is itself a dynamic, so it cannot be given to itself.
    if (receiver == given) {
        zun::error("Invalid item!");
        return pushFalse(args.L);
    }
    int slot = 0;
    // Takes the first empty slot from 0 to 2. A full inventory answers false without a message.
    while (slot < 3 && receiver->inventory[slot])
        ++slot;
    if (slot == 3)
        return pushFalse(args.L);
    // Bodies that no client controls get a null controller.
    clientData* controller = nullptr;
    for (clientData* client : common_lua->clients)
        if (client->player == receiver) {
            controller = client;
            break;
        }
    lua_pushboolean(args.L, common_lua->pickUpItem(receiver, given, slot, controller));
    return 1;
}

int switchHeldSlot(scriptArgs& args)
{
    int64_t slot = args.integer();
    dynamic* d = args.dynamicHandle();
    if (!d)
        return 0;
    // Any slot outside 0 to 2 means nothing held: 5 gives -1.
    d->heldSlot = slot >= 0 && slot <= 2 ? static_cast<int32_t>(slot) : -1;
    // Every carried item is holstered and loses its fired state. Then only the newly held item, if
    // any, is drawn.
    for (item* carried : d->inventory)
        if (carried) {
            carried->holstered = true;
            carried->fired = false;
        }
    if (d->heldSlot != -1 && d->inventory[d->heldSlot])
        d->inventory[d->heldSlot]->holstered = false;
    return 0;
}

int fireHeldGun(scriptArgs& args)
{
    dynamic* d = args.dynamicHandle();
    // A body holding nothing answers silently.
    if (!d || d->heldSlot < 0 || d->heldSlot > 2)
        return 0;
    item* held = d->inventory[d->heldSlot];
    if (!held) {
        zun::error("Dynamic was not holding item!");
        return 0;
    }
    btVector3 eye = d->eyePoint();
    const float* look = d->lookDirection;
    // Raises events: neither body is touched afterwards.
    weaponFire(d, held, static_cast<float>(eye.x()), static_cast<float>(eye.y()), static_cast<float>(eye.z()),
               look[0], look[1], look[2]);
    return 0;
}

int setShapeName(scriptArgs& args)
{
    int count = args.count();
    if (count != 2 && count != 5) {
        zun::error("setShapeName can have 2 or 5 arguments, was passed: " + std::to_string(count));
        lua_settop(args.L, 0);
        return 0;
    }
    float r = 0, g = 0, b = 0;
    if (count == 5) {
        b = args.number();
        g = args.number();
        r = args.number();
    }
    std::string name;
    if (!args.text(name)) {
        zun::error("Invalid string parameter passed!");
        lua_settop(args.L, 0);
        return 0;
    }
    dynamic* d = args.dynamicHandle();
    if (!d)
        return 0;
    // With 2 arguments the body keeps its current name colour.
    if (count == 2) {
        r = d->nameColor[0];
        g = d->nameColor[1];
        b = d->nameColor[2];
    }
    common_lua->setShapeName(d, name, r, g, b);
    return 0;
}

int setNodeColor(scriptArgs& args)
{
    if (args.count() != 5) {
        zun::error("Function requires 5 arguments.");
        return 0;
    }
    float b = args.number(), g = args.number(), r = args.number();
    std::string node;
    if (!args.text(node)) {
        zun::error("Invalid string parameter passed!");
        lua_settop(args.L, 0);
        return 0;
    }
    dynamic* d = args.dynamicHandle();
    // A failed set is reported only for a non-empty node name, and at most 64 characters of it are
    // logged.
    if (d && !d->setNodeColor(node, btVector3(r, g, b), common_lua) && !node.empty())
        zun::error("No room for another node colour: " + node.substr(0, 64));
    return 0;
}

int addProjectile(scriptArgs& args)
{
    int count = args.count();
    if (count != 7 && count != 8) {
        zun::error("Function requires 7 or 8 arguments!");
        lua_pushnil(args.L);
        return 1;
    }
    std::string tag;
    if (count == 8 && !args.text(tag)) {
        zun::error("Invalid tag string argument!");
        lua_pushnil(args.L);
        return 1;
    }
    // Values come off from the last argument: velocity, then position, then the type id.
    float vz = args.number(), vy = args.number(), vx = args.number();
    float z = args.number(), y = args.number(), x = args.number();
    int32_t type = args.integer32();
    unifiedWorld& world = *common_lua;
    if (type < 0 || static_cast<std::size_t>(type) >= world.dynamicTypes.size()) {
        zun::error("Type ID out of range!");
        lua_pushnil(args.L);
        return 1;
    }
    if (!finiteArguments({x, y, z, vx, vy, vz})) {
        lua_pushnil(args.L);
        return 1;
    }
    // A created body gets its velocity, position and tag. It is kept active so it never sleeps
    // mid-flight, and it is listed among the world's projectiles.
    dynamic* made = world.addDynamic(type, 0, 0, 0);
    if (made) {
        made->projectileFlag = true;
        made->setLinearVelocity(btVector3(vx, vy, vz));
        btTransform place;
        place.setIdentity();
        place.setOrigin(btVector3(x, y, z));
        made->setWorldTransform(place);
        made->setActivationState(DISABLE_DEACTIVATION);
        made->projectileTag = tag;
        world.projectiles.push_back(made);
    }
    pushDynamic(args.L, made);
    return 1;
}

} // namespace dynamicBindings
