/*
 * Per-tick upkeep of the physics world: turns projectiles to face their flight, removes runaway
 * cars and sets wheel skids, applies water lift, damping and splashes, spreads player corrections
 * and applies controls, respawns players, scans contacts for projectile hits and impact sounds,
 * and sends pings and camera details. The functions share only the world and the clock.
 * scanContacts returns the ids that removeHitProjectiles then takes out, so those two run in that
 * order.
 */
#include "worldUpkeep.h"

#include "brick.h"
#include "brickCar.h"
#include "carLoading.h"
#include "clock.h"
#include "dynamic.h"
#include "emitter.h"
#include "events.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <string>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t correctionSpreadMs = 200;
constexpr double positionLimit = 10000;

bool positionGoneBad(const btVector3& p)
{
    // Any coordinate that is NaN, infinite or larger than 10000 in size counts as bad.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p[i]) || std::fabs(p[i]) > positionLimit)
            return true;
    return false;
}

std::string sixDecimals(double v)
{
    char text[64];
    // "%f" prints six decimals; snprintf cuts longer text, such as a huge coordinate, to 63
    // characters.
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

void splash(unifiedWorld& world, float x, float z)
{
    // The sound and bubbles appear at the water surface above x, z, not at the body. No bubbles
    // are added when the emitter type is not defined.
    float level = world.waterLevel;
    world.playSound("Splash", x, level, z, 1.0f, 1.0f);
    if (emitterType* bubbles = world.getEmitterType("playerBubbleEmitter"))
        world.addEmitter(bubbles, x, level, z, false);
}

// The splash rule of bodies and wheels: once below L - 1, again only after
// rising above L + 2, never twice within a second.
void splashRule(unifiedWorld& world, bool& inWater, std::optional<uint32_t>& lastSplashMs, float x, float y,
                float z)
{
    float level = world.waterLevel;
    // With the level at 10, a body splashes on going below 9, and it can splash again only after
    // rising above 12 and then sinking, at least a second after the last splash.
    if (inWater) {
        if (y > level + 2.0f)
            inWater = false;
        return;
    }
    uint32_t now = zun::getTicks();
    // Elapsed time, not a compare of instants: wrap-safe for 2^32 ms.
    if (y < level - 1.0f && (!lastSplashMs || zun::msSince(now, *lastSplashMs) > 1000)) {
        lastSplashMs = now;
        inWater = true;
        splash(world, x, z);
    }
}

void holdInSeat(dynamic* d, const brickCar* car)
{
    const btTransform& chassis = car->chassis->getWorldTransform();
    double sx = car->steeringPosition[0], sy = car->steeringPosition[1] - 1, sz = car->steeringPosition[2];
    // The seat sits one unit below the steering brick and two units along the car's z axis, on the
    // side chosen by `reversed`; an unreversed car also turns the seat about half a turn around y.
    sz += car->reversed ? 2 : -2;
    btTransform seat;
    seat.setOrigin(chassis * btVector3(sx, sy, sz));
    btQuaternion rotation = chassis.getRotation();
    if (!car->reversed)
        rotation = rotation * btQuaternion(btVector3(0, 1, 0), 3.1415);
    seat.setRotation(rotation);
    d->setWorldTransform(seat);
}

} // namespace

void faceProjectiles(unifiedWorld& world)
{
    for (std::size_t i = 0; i < world.projectiles.size(); ++i) {
        dynamic* d = world.projectiles[i];
        if (!d)
            continue;
        btVector3 velocity = d->getLinearVelocity();
        double speed = velocity.length();
        // Projectiles slower than 8 units a second keep their orientation.
        if (speed < 8)
            continue;
        btTransform transform = d->getWorldTransform();
        btVector3 up = transform.getBasis() * btVector3(0, 1, 0);
        btVector3 along = velocity / speed;
        float d32 = static_cast<float>(up.dot(along));
        // If up already points along or against the flight there is nothing to turn, and against
        // it the cross product would be zero.
        if (d32 > 0.99999f || d32 < -0.99999f)
            continue;
        // Components (x, y, z, w): the (axis, angle) constructor would take
        // 1 + d as an angle.
        btVector3 axis = up.cross(along);
        // For unit vectors u and v, normalizing (u × v, 1 + u·v) gives the shortest rotation
        // taking u onto v, so the projectile's up axis turns onto its flight direction.
        btQuaternion turn(axis.x(), axis.y(), axis.z(), 1 + d32);
        turn.normalize();
        transform.setRotation(turn * transform.getRotation());
        d->setWorldTransform(transform);
    }
}

void removeRunawayCar(unifiedWorld& world)
{
    // At most one car is removed per call: the first one over a limit, after which the loop stops,
    // so cars after it keep the skid flags from the last call.
    for (std::size_t i = 0; i < world.brickCars.size(); ++i) {
        brickCar* car = world.brickCars[i];
        if (!car || !car->chassis)
            continue;
        const char* reason = nullptr;
        btVector3 position = car->chassis->getWorldTransform().getOrigin();
        double distance = position.length();
        if (car->chassis->getLinearVelocity().length() > 1000)
            reason = "Remove car: lin vel > 1000";
        else if (car->chassis->getAngularVelocity().length() > 300)
            reason = "Remove car: ang vel > 300";
        else if (distance > 10000)
            reason = "Remove car: dist > 10000";
        else if (!std::isfinite(distance) || !std::isfinite(position.x()))
            reason = "Remove car: nan position";
        if (reason) {
            zun::error(reason);
            world.removeBrickCar(car);
            return;
        }
        if (!car->vehicle)
            continue;
        // A wheel skids only while the car moves faster than 50 km/h in either direction, is
        // steering or braking, and that wheel touches something. Wheels beyond the vehicle's wheel
        // count never skid.
        bool fast = std::fabs(car->vehicle->getCurrentSpeedKmHour()) > 50;
        for (std::size_t w = 0; w < car->wheels.size(); ++w) {
            int index = static_cast<int>(w);
            bool touching = index < car->vehicle->getNumWheels() &&
                            car->vehicle->getWheelInfo(index).m_raycastInfo.m_isInContact;
            car->wheels[w].skidding = fast && car->steeringOrBraking && touching;
        }
    }
}

void upkeepWaterForCars(unifiedWorld& world)
{
    float level = world.waterLevel;
    // With the level at or below zero, cars get no lift, splashes or water damping.
    if (level <= 0)
        return;
    float top = level + 2.0f;
    for (std::size_t i = 0; i < world.brickCars.size(); ++i) {
        brickCar* car = world.brickCars[i];
        if (!car || !car->chassis || !car->vehicle)
            continue;
        btVector3 chassisAt = car->chassis->getWorldTransform().getOrigin();
        for (std::size_t w = 0; w < car->wheels.size(); ++w) {
            int index = static_cast<int>(w);
            if (index >= car->vehicle->getNumWheels())
                break;
            btVector3 p = car->vehicle->getWheelInfo(index).m_worldTransform.getOrigin();
            if (p.y() < top) {
                // Lift grows with depth and pushes at the wheel's offset from the chassis. With
                // the level at 10, a wheel at y 8 gets (10 − 8) × 0.7 + 2 = 3.4, one at 11.5 gets
                // 0.95, and any wheel more than about 7.1 below the level gets the cap of 7.
                float lift = std::clamp(static_cast<float>((level - p.y()) * 0.7 + 2), 0.0f, 7.0f);
                car->chassis->applyImpulse(btVector3(0, lift, 0), p - chassisAt);
            }
            wheelData& wheel = car->wheels[w];
            splashRule(world, wheel.inWater, wheel.lastSplashMs, static_cast<float>(p.x()),
                       static_cast<float>(p.y()), static_cast<float>(p.z()));
        }
        // When the chassis centre is below the level, water damping applies; otherwise linear
        // damping is off and the car's own angular damping returns.
        if (chassisAt.y() < level)
            car->chassis->setDamping(0.3, 0.2);
        else
            car->chassis->setDamping(0, car->angularDamping);
    }
}

void upkeepPlayers(unifiedWorld& world)
{
    for (std::size_t i = 0; i < world.clients.size(); ++i) {
        clientData* client = world.clients[i];
        dropStalledCarLoad(world, client);
        dynamic* player = client->player;
        if (!player)
            continue;
        uint32_t now = zun::getTicks();
        // Within 200 ms of correctionTime, the player moves by the share of the window that has
        // passed since the last application: 40 ms since correctionApplied moves them 0.2 of
        // positionCorrection.
        if (zun::msSince(now, client->correctionTime) < correctionSpreadMs) {
            double f = zun::msSince(now, client->correctionApplied) / double(correctionSpreadMs);
            btTransform moved = player->getWorldTransform();
            moved.setOrigin(moved.getOrigin() + f * client->positionCorrection);
            player->setWorldTransform(moved);
            client->correctionApplied = now;
        }
        float yaw = std::atan2(player->lookDirection[0], player->lookDirection[2]);
        uint32_t keys = player->inputKeys;
        // The low six bits of inputKeys go to control as six separate flags, in bit order.
        player->control(yaw, keys & 1, keys & 2, keys & 4, keys & 8, keys & 16, keys & 32, world.physicsWorld,
                        !client->noRotationControl);
        btVector3 p = player->position();
        if (positionGoneBad(p)) {
            zun::error("Player position messed up: " + sixDecimals(p.x()) + "," + sixDecimals(p.y()) + "," +
                       sixDecimals(p.z()));
            world.spawnPlayer(client, 5, 15, 5);
        }
    }
}

void upkeepWaterForDynamics(unifiedWorld& world)
{
    float level = world.waterLevel;
    // Without a physics world, the gravity used is (0, −70, 0).
    btVector3 gravity = world.physicsWorld ? world.physicsWorld->getGravity() : btVector3(0, -70, 0);
    for (std::size_t i = 0; i < world.dynamics.size(); ++i) {
        dynamic* d = world.dynamics[i];
        btVector3 p = d->position();
        float y = static_cast<float>(p.y());
        // Jetting dynamics keep their damping and gravity. Others fall into three bands: more than
        // 2 below the level, gravity is reversed and halved, so with gravity −70 they rise at 35;
        // between there and the level they are weightless; above the level, gravity is normal.
        if (!d->jetting) {
            if (y < level - 2.0f) {
                d->setDamping(0.4, 0);
                d->setGravity(btVector3(0, -0.5 * gravity.y(), 0));
            } else if (y < level) {
                d->setDamping(0.4, 0);
                d->setGravity(btVector3(0, 0, 0));
            } else {
                d->setDamping(0, 0);
                d->setGravity(gravity);
            }
        }
        // A dynamic seated in a car with a chassis is held in its seat and makes no splash, but
        // the water damping and gravity above still apply to it.
        if (d->seatChassis) {
            brickCar* car = static_cast<brickCar*>(d->seatChassis->getUserPointer());
            if (car && car->chassis) {
                holdInSeat(d, car);
                continue;
            }
        }
        splashRule(world, d->inWater, d->lastSplashMs, static_cast<float>(p.x()), y, static_cast<float>(p.z()));
    }
}

void respawnDuePlayer(unifiedWorld& world)
{
    uint32_t now = zun::getTicks();
    // At most one player respawns per call: the first one due in queue order, removed at the same
    // index from both parallel lists.
    for (std::size_t i = 0; i < world.respawnQueue.size(); ++i) {
        if (!zun::msAfter(now, world.respawnDueMs[i]))
            continue;
        clientData* client = world.respawnQueue[i];
        world.respawnQueue.erase(world.respawnQueue.begin() + static_cast<std::ptrdiff_t>(i));
        world.respawnDueMs.erase(world.respawnDueMs.begin() + static_cast<std::ptrdiff_t>(i));
        world.spawnPlayer(client, 0, 10, 0);
        return;
    }
}

namespace {

struct projectileHitRecord {
    int32_t projectileId;
    bool onBrick;
    int32_t targetId;
    float x, y, z;
    std::string tag;
};

bool impactTimedOut(const btCollisionObject* body, uint32_t now)
{
    // The second user index holds the clock reading at the body's last impact sound, cast to int.
    int last = body->getUserIndex2();
    // -1 (never) counts as long ago; so does an impact over 24.9 days old,
    // which a half-range comparison would take for one yet to come.
    return last == -1 || zun::msSince(now, static_cast<uint32_t>(last)) >= 1000;
}

} // namespace

std::vector<int32_t> scanContacts(unifiedWorld& world)
{
    std::vector<int32_t> hit;
    if (!world.physicsWorld)
        return hit;
    btDispatcher* dispatcher = world.physicsWorld->getDispatcher();
    int manifolds = dispatcher->getNumManifolds();
    uint32_t now = zun::getTicks();
    std::vector<projectileHitRecord> reports;
    for (int m = 0; m < manifolds; ++m) {
        btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        const btCollisionObject* b0 = manifold->getBody0();
        const btCollisionObject* b1 = manifold->getBody1();
        int t0 = b0->getUserIndex(), t1 = b1->getUserIndex();
        // Pairs that touch the ground are ignored entirely, projectiles included.
        if (b0 == b1 || t0 == groundTag || t1 == groundTag)
            continue;
        const btCollisionObject* projectile = nullptr;
        const btCollisionObject* other = nullptr;
        // When both bodies are projectiles, body 1 is the one reported.
        if (t1 == dynamicTag && static_cast<dynamic*>(b1->getUserPointer())->projectileFlag) {
            projectile = b1;
            other = b0;
        } else if (t0 == dynamicTag && static_cast<dynamic*>(b0->getUserPointer())->projectileFlag) {
            projectile = b0;
            other = b1;
        }
        if (projectile) {
            const dynamic* shot = static_cast<const dynamic*>(projectile->getUserPointer());
            // Each projectile reports once per call, however many manifolds it appears in.
            if (std::find(hit.begin(), hit.end(), shot->netId) != hit.end())
                continue;
            int kind = other->getUserIndex();
            btVector3 at = shot->position();
            if (kind == brickTag)
                reports.push_back({shot->netId, true, static_cast<brick*>(other->getUserPointer())->netId,
                                   static_cast<float>(at.x()), static_cast<float>(at.y()),
                                   static_cast<float>(at.z()), shot->projectileTag});
            else if (kind == dynamicTag)
                reports.push_back({shot->netId, false, static_cast<dynamic*>(other->getUserPointer())->netId,
                                   static_cast<float>(at.x()), static_cast<float>(at.y()),
                                   static_cast<float>(at.z()), shot->projectileTag});
            // The projectile counts as hit even when the other body is neither brick nor dynamic;
            // that body gets no report.
            hit.push_back(shot->netId);
            continue;
        }
        if (t0 != chassisTag && t1 != chassisTag)
            continue;
        // Both bodies must be at least a second past their last impact sound.
        if (!impactTimedOut(b0, now) || !impactTimedOut(b1, now))
            continue;
        auto seatedIn = [](const btCollisionObject* seat, const btCollisionObject* body) {
            return body->getUserIndex() == dynamicTag &&
                   static_cast<const dynamic*>(body->getUserPointer())->seatChassis == seat;
        };
        // A player seated in a chassis never makes an impact sound against that chassis.
        if ((t0 == chassisTag && t1 != chassisTag && seatedIn(b0, b1)) ||
            (t1 == chassisTag && t0 != chassisTag && seatedIn(b1, b0)))
            continue;
        const btRigidBody* r0 = btRigidBody::upcast(b0);
        const btRigidBody* r1 = btRigidBody::upcast(b1);
        btVector3 v0 = r0 ? r0->getLinearVelocity() : btVector3(0, 0, 0);
        btVector3 v1 = r1 ? r1->getLinearVelocity() : btVector3(0, 0, 0);
        // A relative speed over 30 stamps both bodies and plays one sound at body 0's origin.
        // Bodies that are not rigid count as standing still.
        if ((v0 - v1).length() > 30) {
            const_cast<btCollisionObject*>(b0)->setUserIndex2(static_cast<int>(now));
            const_cast<btCollisionObject*>(b1)->setUserIndex2(static_cast<int>(now));
            btVector3 at = b0->getWorldTransform().getOrigin();
            world.playSound("FastImpact", static_cast<float>(at.x()), static_cast<float>(at.y()),
                            static_cast<float>(at.z()), 1.0f, 1.0f);
        }
    }
    // Listeners may remove any body: every object is looked up by id.
    for (const projectileHitRecord& report : reports) {
        if (report.onBrick) {
            if (brick* target = world.brickByNetId(report.targetId))
                projectileHit(target, report.x, report.y, report.z, report.tag);
        } else if (dynamic* target = world.dynamicByNetId(report.targetId)) {
            projectileHit(target, report.x, report.y, report.z, report.tag);
        }
    }
    return hit;
}

void removeHitProjectiles(unifiedWorld& world, const std::vector<int32_t>& hit)
{
    for (int32_t id : hit)
        if (dynamic* shot = world.dynamicByNetId(id); shot && shot->projectileFlag)
            world.removeDynamic(shot, false);
}

void pingsAndCameras(unifiedWorld& world)
{
    for (std::size_t i = 0; i < world.clients.size(); ++i) {
        clientData* client = world.clients[i];
        uint32_t now = zun::getTicks();
        // The signed difference stays correct across clock wrap. A send time ahead of now gives a
        // negative difference, so no ping is sent.
        if (static_cast<int32_t>(now - client->pingSentMs) > 1000)
            client->sendPing();
        if (client->cameraDirty) {
            client->sendCameraDetails();
            // Camera details go out once per change.
            client->cameraDirty = false;
        }
    }
}
