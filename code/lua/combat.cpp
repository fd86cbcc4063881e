// The combat rules and the player life cycle: spawning, weapon fire, damage,
// death and respawn, and area impulses. They raise events, whose listeners
// may remove any object or kick any client, so every object is looked up
// again after a raise.

#include "combat.h"

#include "brick.h"
#include "brickCar.h"
#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "emitter.h"
#include "events.h"
#include "item.h"
#include "logger.h"
#include "physicsWorld.h"
#include "protectedCall.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>

namespace {

// Yields true only when none of the three is NaN or infinite. Spawn points and shot vectors are
// checked with it before they reach the physics world.
bool finite3(float x, float y, float z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// The record, while it is still connected.
clientData* stillConnected(unifiedWorld& world, clientData* client, int32_t netId)
{
    // Only the pointer is compared at first, so a record that has left the list is never
    // dereferenced. The net id is checked after that, so a new record at the same address but with
    // another id gives nullptr.
    if (std::find(world.clients.begin(), world.clients.end(), client) == world.clients.end())
        return nullptr;
    return client->netId == netId ? client : nullptr;
}

// Never dereferences `d`. It gives nullptr when the id no longer resolves, or when the id now
// resolves to a different object.
dynamic* stillAlive(unifiedWorld& world, dynamic* d, int32_t netId)
{
    return world.dynamicByNetId(netId) == d ? d : nullptr;
}

// Yields whatever `addItem` returns for the first type whose display name matches exactly; any
// later type with the same name is never reached. When no type matches, the result is nullptr and
// nothing is added.
item* firstItemOfType(unifiedWorld& world, const std::string& name)
{
    for (itemType* type : world.itemTypes)
        if (type->displayName == name)
            return world.addItem(type);
    return nullptr;
}

// Linear scan of the clients. It yields the first client whose player is `d`, or nullptr for a
// body that no client controls.
clientData* controllerOf(unifiedWorld& world, const dynamic* d)
{
    for (clientData* client : world.clients)
        if (client->player == d)
            return client;
    return nullptr;
}

} // namespace

void unifiedWorld::spawnPlayer(clientData* client, float x, float y, float z)
{
    if (!client)
        return;
    // The id is saved before the event is raised, because after it `client` may point at a record
    // that is gone.
    int32_t clientId = client->netId;
    bool cancel = spawnPlayerEvent(client, x, y, z, false);
    // A listener may have kicked the client.
    client = stillConnected(*this, client, clientId);
    // The connection is checked before the cancel flag is read, so a kicked client is never
    // touched even when the spawn was not cancelled.
    if (!client || cancel)
        return;
    if (!finite3(x, y, z)) {
        zun::error("Spawn point is not a number; " + client->playerName + " was not spawned.");
        return;
    }
    // Any old avatar is removed and control is cleared before a new one is made. If the new avatar
    // then fails, the client is left with no body at all.
    if (client->player) {
        removeDynamic(client->player, false);
        client->setControlling(nullptr);
    }
    const float* color = client->playerColor;
    dynamic* avatar = addDynamic(0, color[0], color[1], color[2]);
    if (!avatar) {
        zun::error("Could not make a player for " + client->playerName);
        return;
    }
    // An identity transform gives the avatar no rotation, only the requested origin.
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(x, y, z));
    avatar->setWorldTransform(place);
    avatar->makePlayer();
    refreshPhysicsObject(avatar);
    setShapeName(avatar, client->playerName, color[0], color[1], color[2]);
    client->setControlling(avatar);
    client->cameraTarget = avatar;
    client->cameraBound = true;
    client->sendCameraDetails();

    // The Wrench goes to slot 0 and the Hammer to slot 1. A tool whose type is missing is skipped
    // without a message.
    const std::pair<const char*, int> tools[] = {{"Wrench", 0}, {"Hammer", 1}};
    for (const auto& [name, slot] : tools)
        if (item* tool = firstItemOfType(*this, name))
            pickUpItem(client->player, tool, slot, client);

    // Velocities are zeroed after the tools are picked up and the body is refreshed, so the avatar
    // starts at rest.
    avatar->setLinearVelocity(btVector3(0, 0, 0));
    avatar->setAngularVelocity(btVector3(0, 0, 0));
    applyAppearancePrefs(client, avatar);
}

void unifiedWorld::applyDamage(dynamic* target, float damage, const std::string& cause)
{
    if (!target || !target->canTakeDamage)
        return;
    if (!std::isfinite(damage)) {
        zun::error("Damage must be a finite number.");
        return;
    }
    // Zero damage is not rejected. A player still gets the vignette, and a body whose health is
    // already 0 or below goes through the death rules again.
    if (damage < 0)
        return;
    zun::scopeLogger scope("unifiedWorld::applyDamage");
    const int32_t targetId = target->netId;

    if (target->playerFlag) {
        btVector3 origin = target->position();
        btVector3 head = target->eyePoint();
        // Cycles 1 to 4: a value of 4 becomes 1 and a value of 2 becomes 3. This gives the sound
        // names "oof1" to "oof4".
        nextHurtSound = nextHurtSound + 1 > 4 ? 1 : nextHurtSound + 1;
        if (emitterType* ouch = getEmitterType("ouchEmitter"))
            addEmitter(ouch, static_cast<float>(head.x()), static_cast<float>(head.y()), static_cast<float>(head.z()),
                       false);
        std::string sound = "oof" + std::to_string(nextHurtSound);
        float ox = static_cast<float>(origin.x()), oy = static_cast<float>(origin.y()),
              oz = static_cast<float>(origin.z());
        // For a controlled player, the vignette strength is damage/25 capped at 2: a damage of 10
        // sends 0.4 and 60 sends 2.0. The camera position is also moved to the head.
        if (clientData* victim = controllerOf(*this, target)) {
            zun::packet vignette = namedCommand("vignette");
            vignette.writeFloat(std::min(damage / 25.0f, 2.0f));
            vignette.writeBit(false);
            sendToClient(victim, vignette);
            victim->cameraPosition[0] = static_cast<float>(head.x());
            victim->cameraPosition[1] = static_cast<float>(head.y());
            victim->cameraPosition[2] = static_cast<float>(head.z());
            // Only hits of 10 or more are heard. Everyone except the victim hears the sound placed
            // at the body's origin, and the victim gets it through the overload that names only
            // them.
            if (damage >= 10) {
                playSoundExcept(sound, ox, oy, oz, victim, 0.65f, 1.0f);
                playSound(sound, 0.65f, 1.0f, victim);
            }
        } else if (damage >= 10) {
            // A player body that no client controls sounds only at its position, to all.
            playSound(sound, ox, oy, oz, 0.65f, 1.0f);
        }
    }

    // Health that stays above 0 ends the call here: 100 health and 30 damage leaves 70. Exactly 0
    // counts as death.
    target->health -= damage;
    if (target->health > 0)
        return;

    // The body is looked up again by id after the death event. A cancelled death leaves it alive
    // at 1 health.
    bool cancel = dynamicDeath(target, cause);
    target = stillAlive(*this, target, targetId);
    if (!target)
        return;
    if (cancel) {
        target->health = 1;
        return;
    }

    // Bodies that are not players, or that no client controls, are simply removed.
    clientData* owner = target->playerFlag ? controllerOf(*this, target) : nullptr;
    if (!owner) {
        removeDynamic(target, false);
        return;
    }
    // Any car is released first: all controls off, marked unoccupied and unlinked from the owner.
    if (owner->drivenCar) {
        owner->drivenCar->driveCar(false, false, false, false, false);
        owner->drivenCar->occupied = false;
        owner->drivenCar = nullptr;
    }
    messageAll(std::string(redText) + escapeMarkup(owner->playerName) + " has died.", "death");
    // An owner already waiting to respawn is not queued twice. The function returns here, before
    // the body is removed or the camera is changed.
    if (std::find(respawnQueue.begin(), respawnQueue.end(), owner) != respawnQueue.end())
        return;
    // The head position is read before `removeDynamic`, while the body still exists.
    btVector3 head = target->eyePoint();
    for (int i = 0; i < 3; ++i)
        owner->cameraPosition[i] = static_cast<float>(head[i]);
    removeDynamic(target, false);
    owner->cameraTarget = nullptr;
    owner->cameraBound = false;
    owner->freeLook = true;
    owner->sendCameraDetails();
    // A negative respawn time is clamped to 0. The message rounds up to whole seconds: 1500 ms
    // shows 2 and 0 ms shows 0. The text stays on screen for the delay.
    uint32_t delay = static_cast<uint32_t>(std::max(respawnTimeMs, 0));
    // `respawnQueue` and `respawnDueMs` are parallel and are pushed together, so index i of one
    // matches index i of the other.
    respawnQueue.push_back(owner);
    respawnDueMs.push_back(zun::getTicks() + delay);
    owner->bottomPrint("You will respawn in " + std::to_string((delay + 999) / 1000) + " seconds.",
                       static_cast<int>(delay));
}

void weaponFire(dynamic* shooter, item* firedItem, float startX, float startY, float startZ, float dirX, float dirY,
                float dirZ)
{
    // Works on the world behind `common_lua`, not on a passed world.
    unifiedWorld& world = *common_lua;
    if (!shooter || !firedItem)
        return;
    if (!finite3(startX, startY, startZ) || !finite3(dirX, dirY, dirZ)) {
        zun::error("Weapon fired from or toward a point that is not a number.");
        return;
    }
    uint32_t now = zun::getTicks();
    // Elapsed time, not a compare of instants: wrap-safe for 2^32 ms. A
    // cooldown of 0 or below never holds a shot back.
    if (firedItem->lastFireMs && firedItem->cooldownMs > 0 &&
        zun::msSince(now, *firedItem->lastFireMs) < static_cast<uint32_t>(firedItem->cooldownMs))
        return;
    // Once past the cooldown the clock restarts, even if the shot later stops because the shooter
    // or the item was removed. With no earlier shot recorded, the first shot always passes.
    firedItem->lastFireMs = now;
    // The ids are kept because `raycastHit` may remove either object.
    const int32_t shooterId = shooter->netId, itemId = firedItem->netId;

    btVector3 start(startX, startY, startZ);
    // The direction is not normalised, so its length scales the reach: (0,0,2) ends 100 units
    // away.
    btVector3 end = start + 50.0 * btVector3(dirX, dirY, dirZ);
    if (firedItem->raycastOnFire && world.physicsWorld) {
        btCollisionWorld::AllHitsRayResultCallback hits(start, end);
        world.physicsWorld->rayTest(start, end, hits);
        // The all-hits list is scanned for the smallest distance, skipping the item and the
        // shooter. With no other hit, `end` stays at the full reach.
        int chosen = -1;
        double nearest = 0;
        for (int i = 0; i < hits.m_collisionObjects.size(); ++i) {
            const btCollisionObject* object = hits.m_collisionObjects[i];
            if (object == firedItem || object == shooter)
                continue;
            double distance = (hits.m_hitPointWorld[i] - start).length();
            if (chosen < 0 || distance < nearest) {
                chosen = i;
                nearest = distance;
            }
        }
        if (chosen >= 0) {
            end = hits.m_hitPointWorld[chosen];
            const btCollisionObject* object = hits.m_collisionObjects[chosen];
            float hx = static_cast<float>(end.x()), hy = static_cast<float>(end.y()), hz = static_cast<float>(end.z());
            // Only dynamics and bricks get `raycastHit`. Any other object just shortens the trail.
            if (object->getUserIndex() == dynamicTag)
                raycastHit(shooter, firedItem, static_cast<dynamic*>(object->getUserPointer()), hx, hy, hz);
            else if (object->getUserIndex() == brickTag)
                raycastHit(shooter, firedItem, static_cast<brick*>(object->getUserPointer()), hx, hy, hz);
            shooter = stillAlive(world, shooter, shooterId);
            // The item is revalidated as a dynamic and then cast back. A removed item gives
            // nullptr through both steps.
            firedItem = dynamic_cast<item*>(stillAlive(world, firedItem, itemId));
            if (!shooter || !firedItem)
                return;
        }
    }

    zun::packet fired = namedCommand("itemFired");
    // The packet holds the item id in `dynamicIdBits` bits. With a bullet trail it is followed by
    // six floats: start, then end, where end is the hit point or the full-reach point.
    fired.writeUInt(static_cast<uint32_t>(firedItem->netId), dynamicIdBits);
    if (firedItem->bulletTrail) {
        for (const btVector3* point : {&start, &end})
            for (int i = 0; i < 3; ++i)
                fired.writeFloat(static_cast<float>((*point)[i]));
    }
    // The client whose player holds the item is skipped. When the item has no holder, every client
    // without a player is skipped as well.
    for (clientData* client : world.clients)
        if (client->player != firedItem->holder)
            world.sendToClient(client, fired);
    // The event is raised last. Neither object is used after it.
    weaponFireEvent(shooter, firedItem, startX, startY, startZ, dirX, dirY, dirZ);
}

void unifiedWorld::radiusImpulse(const btVector3& centre, float radius, float power, bool damage)
{
    if (!physicsWorld)
        return;
    // Net ids, not pointers: a death listener may remove any body.
    std::vector<int32_t> pushed;
    for (btCollisionObject* object : sphereOverlaps(*physicsWorld, centre, radius))
        if (object->getUserIndex() == dynamicTag)
            pushed.push_back(static_cast<dynamic*>(object->getUserPointer())->netId);

    for (int32_t id : pushed) {
        dynamic* d = dynamicByNetId(id);
        // Each id is resolved again because an earlier body's death may have removed or replaced
        // this one.
        if (!d || d->getUserIndex() != dynamicTag)
            continue;
        btVector3 away = d->position() - centre;
        double length = away.length();
        d->activate(true);
        refreshPhysicsObject(d);
        // Linear falloff: with radius 10, a body 4 units away gets f = 0.6, adding 0.6·power along
        // the unit direction. A body farther than the radius gets a negative f and is pulled
        // toward the centre.
        float f = 1.0f - static_cast<float>(length / radius);
        // A body at the very centre has no direction to be pushed in.
        if (length > 0 && std::isfinite(length))
            d->setLinearVelocity(d->getLinearVelocity() + (away / length) * f * power);
        bool wasPlayer = d->playerFlag;
        // Damage is |f·power|/2. For example f 0.6 and power 20 gives 6, which is below the
        // hurt-sound threshold of 10.
        if (damage)
            applyDamage(d, std::fabs(f * power * 0.5f), "explosion");
        // `wasPlayer` was read before the damage. The transform is forced only if the same body
        // still exists.
        if (wasPlayer && dynamicByNetId(id) == d)
            for (clientData* client : clients)
                if (client->player == d)
                    client->forceTransformUpdate();
    }
}
