// Weapon fire and area impulses. Fire raises script events, whose listeners
// may remove any object or kick any client, so every object is looked up
// again after a raise.

#include "combat.h"

#include "brick.h"
#include "clock.h"
#include "dynamic.h"
#include "item.h"
#include "logger.h"
#include "physicsWorld.h"
#include "scriptEvents.h"
#include "unifiedWorld.h"

#include <cmath>

namespace {

dynamic* stillAlive(unifiedWorld& world, dynamic* d, int32_t netId)
{
    return world.dynamicByNetId(netId) == d ? d : nullptr;
}

} // namespace

void weaponFire(dynamic* shooter, item* firedItem, float startX, float startY, float startZ, float dirX, float dirY,
                float dirZ)
{
    unifiedWorld& world = *common_lua;
    if (!shooter || !firedItem)
        return;
    if (!allFinite({startX, startY, startZ, dirX, dirY, dirZ})) {
        zun::error("Weapon fired from or toward a point that is not a number.");
        return;
    }
    uint32_t now = zun::getTicks();
    // Elapsed time, not a compare of instants: wrap-safe for 2^32 ms. A
    // cooldown of 0 or below never holds a shot back.
    if (firedItem->lastFireMs && firedItem->cooldownMs > 0 &&
        zun::msSince(now, *firedItem->lastFireMs) < static_cast<uint32_t>(firedItem->cooldownMs))
        return;
    // A unit aim: the trail and the ray reach 50 units whatever length was
    // sent, and a huge one cannot make them infinite.
    btVector3 aim(dirX, dirY, dirZ);
    double aimLength = aim.length();
    if (!(aimLength >= shortestFireAim)) {
        zun::error("Weapon fired along no direction.");
        return;
    }
    firedItem->lastFireMs = now;
    const int32_t shooterId = shooter->netId, itemId = firedItem->netId;

    btVector3 start(startX, startY, startZ);
    btVector3 end = start + fireReach * (aim / aimLength);
    if (firedItem->raycastOnFire && world.physicsWorld) {
        btCollisionWorld::AllHitsRayResultCallback hits(start, end);
        world.physicsWorld->rayTest(start, end, hits);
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
            void* struck = object->getUserPointer();
            if (object->getUserIndex() == dynamicTag)
                world.events->raycastHit(shooter, firedItem, static_cast<dynamic*>(struck), hx, hy, hz);
            else if (object->getUserIndex() == brickTag)
                world.events->raycastHit(shooter, firedItem, static_cast<brick*>(struck), hx, hy, hz);
            shooter = stillAlive(world, shooter, shooterId);
            firedItem = dynamic_cast<item*>(stillAlive(world, firedItem, itemId));
            if (!shooter || !firedItem)
                return;
        }
    }

    zun::packet fired = namedCommand("itemFired");
    fired.writeUInt(static_cast<uint32_t>(firedItem->netId), dynamicIdBits);
    if (firedItem->bulletTrail) {
        for (const btVector3* point : {&start, &end})
            for (int i = 0; i < 3; ++i)
                fired.writeFloat(static_cast<float>((*point)[i]));
    }
    // The firing animation and the trail only show the shot: decoration,
    // which a client that lags goes without.
    for (clientData* client : world.clients)
        if (client->player != firedItem->holder && world.takesDecoration(client))
            world.sendToClient(client, fired);
    world.events->weaponFire(shooter, firedItem, startX, startY, startZ, dirX, dirY, dirZ);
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
        if (!d || d->getUserIndex() != dynamicTag)
            continue;
        btVector3 away = d->position() - centre;
        double length = away.length();
        d->activate(true);
        refreshPhysicsObject(d);
        float f = 1.0f - static_cast<float>(length / radius);
        // A body at the very centre has no direction to be pushed in.
        if (length > 0 && std::isfinite(length))
            d->setLinearVelocity(d->getLinearVelocity() + (away / length) * f * power);
        bool wasPlayer = d->playerFlag;
        if (damage)
            applyDamage(d, std::fabs(f * power * 0.5f), "explosion");
        if (wasPlayer && dynamicByNetId(id) == d)
            for (clientData* client : clients)
                if (client->player == d)
                    client->forceTransformUpdate();
    }
}
