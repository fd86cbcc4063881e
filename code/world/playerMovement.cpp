// One movement step of a player avatar from its client's input.

#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "logger.h"

#include <cmath>
#include <iomanip>
#include <iostream>

namespace {

// Every player casts a score of rays per tick; one callback whose arrays keep
// their storage spares an allocation per ray.
struct reusableAllHits : btCollisionWorld::AllHitsRayResultCallback {
    // Built with an empty ray; reset fills in each cast.
    reusableAllHits() : AllHitsRayResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)) {}
    // resize(0) empties the arrays and keeps their storage. The closest fraction goes back to 1
    // and the last object to null, so no hit from an earlier cast survives into this one.
    void reset(const btVector3& from, const btVector3& to)
    {
        m_rayFromWorld = from;
        m_rayToWorld = to;
        m_closestHitFraction = 1;
        m_collisionObject = nullptr;
        m_collisionObjects.resize(0);
        m_hitNormalWorld.resize(0);
        m_hitPointWorld.resize(0);
        m_hitFractions.resize(0);
    }
};

} // namespace

btRigidBody* getClosestBody(const btVector3& from, const btVector3& to, btDynamicsWorld* world, btRigidBody* ignore,
                            btVector3& hitPoint, btVector3& hitNormal)
{
    if (!world)
        return nullptr;
    // One callback is shared by every call, so its arrays grow once and are then reused.
    static reusableAllHits hits;
    hits.reset(from, to);
    world->rayTest(from, to, hits);
    int best = -1;
    // The nearest hit is chosen by distance from `from`, starting at 100. A hit 100 or more units
    // away is never returned, even when it is the only one.
    float bestDistance = 100.0f;
    for (int i = 0; i < hits.m_collisionObjects.size(); ++i) {
        const btCollisionObject* object = hits.m_collisionObjects[i];
        // Soft bodies (ropes) are no ground to stand on.
        if (object == ignore || !btRigidBody::upcast(object))
            continue;
        float distance = static_cast<float>((hits.m_hitPointWorld[i] - from).length());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    if (best < 0)
        return nullptr;
    hitPoint = hits.m_hitPointWorld[best];
    hitNormal = hits.m_hitNormalWorld[best];
    // upcast of a const object yields a const body, hence the cast back.
    return const_cast<btRigidBody*>(btRigidBody::upcast(hits.m_collisionObjects[best]));
}

// Same search with the hit normal discarded.
btRigidBody* getClosestBody(const btVector3& from, const btVector3& to, btDynamicsWorld* world, btRigidBody* ignore,
                            btVector3& hitPoint)
{
    btVector3 normal;
    return getClosestBody(from, to, world, ignore, hitPoint, normal);
}

void sayVec3(const btVector3& v)
{
    // The fixed four-decimal format is left on the stream for whatever
    // prints next, as the console diagnostics expect.
    std::cout << std::fixed << std::setprecision(4) << v.x() << "," << v.y() << "," << v.z() << "\n";
}

namespace {

constexpr float crouchRampMs = 200;
constexpr double jumpVelocity = 45;

// Adds the unit vector at `angle`, with sin on x and cos on z, as the forward key does with yaw.
void addDirection(double& mx, double& mz, double angle)
{
    mx += std::sin(angle);
    mz += std::cos(angle);
}

} // namespace

// Walks, jumps, crouches, jets and steps up from one tick's input. Early returns for jump and idle
// skip the blending and step-up. The move vector is not normalised: forward plus a side key gives
// length about 1.41, while forward plus back nearly cancel, take the idle branch and stop the
// avatar.
void dynamic::control(float yaw, bool forward, bool backward, bool sideA, bool sideB, bool jump, bool crouchKey,
                      btDynamicsWorld* world, bool rotationControl)
{
    // 1. Input. A seated player neither walks nor jumps.
    double mx = 0, mz = 0;
    bool strafe = false;
    if (seatChassis) {
        jump = false;
    } else {
        if (forward) {
            mx += std::sin(yaw);
            mz += std::cos(yaw);
        }
        if (backward)
            addDirection(mx, mz, double(yaw) + 3.1415);
        if (sideA)
            addDirection(mx, mz, double(yaw) - 1.57);
        if (sideB)
            addDirection(mx, mz, double(yaw) + 1.57);
        strafe = sideA || sideB;
    }

    // 2. Time since the last step, at most 60 ms.
    uint32_t now = zun::getTicks();
    // The unsigned difference is cast to signed, so a clock read before lastControlMs gives 0, and
    // long gaps are clamped to 60 ms.
    int32_t elapsed = static_cast<int32_t>(now - lastControlMs);
    float dt = static_cast<float>(elapsed < 0 ? 0 : (elapsed > 60 ? 60 : elapsed));

    // 3. The ground rays use the basis from before any turn.
    const btMatrix3x3 basis = getWorldTransform().getBasis();
    const btVector3 origin = getWorldTransform().getOrigin();
    btVector3 ignored;

    // 4. Crouch; an avatar cannot stand up under a ceiling.
    if (crouchKey) {
        // Crouch ramps over 200 ms: a 60 ms step adds 0.3, then the value is clamped to 0..1.
        crouch += dt / crouchRampMs;
    } else if (crouch > 0.5f && modelType) {
        btVector3 from(origin.x(), origin.y() + 0.1, origin.z());
        btVector3 to(origin.x(), origin.y() + modelType->halfExtents.y(), origin.z());
        if (!getClosestBody(from, to, world, this, ignored))
            crouch -= dt / crouchRampMs;
    } else {
        crouch -= dt / crouchRampMs;
    }
    crouch = std::clamp(crouch, 0.0f, 1.0f);
    const float c = crouch;

    // 5. Jets push up when standing, toward the look when crouched.
    if (jetting)
        setGravity(btVector3(std::sin(yaw) * 20 * c, (1 - c) * 20, std::cos(yaw) * 20 * c));
    else if (world)
        setGravity(world->getGravity());

    // 6.
    const float speed = ((1 - c) * 0.5f + 0.5f) * 15;

    // 7.
    if (!modelType) {
        zun::error("Tried to control (i.e. like a player) dynamic without a type (i.e. a vehicle)?");
        return;
    }
    const btVector3 h = modelType->halfExtents;

    // 8. Turn to the look; a crouched avatar tips forward.
    if (rotationControl) {
        btTransform turned = getWorldTransform();
        // Faces yaw plus about π, and pitches by about -π/2 times crouch, so a full crouch tips
        // the body about a quarter turn.
        turned.setRotation(btQuaternion(double(yaw) + 3.1415, static_cast<float>(-c * 1.57075), 0));
        setWorldTransform(turned);
    }

    // 9. Ground.
    btRigidBody* ground = nullptr;
    btVector3 hitPoint(0, 0, 0), n(0, 0, 0);
    // Crouched: one short ray spanning 0.1 either side of h.z() below the origin.
    if (c > 0.5f) {
        btVector3 from(origin.x(), origin.y() - h.z() + 0.1, origin.z());
        btVector3 to(origin.x(), origin.y() - h.z() - 0.1, origin.z());
        ground = getClosestBody(from, to, world, this, hitPoint, n);
    } else {
        // Standing: up to nine rays, starting just above the origin, toward offsets of the
        // footprint turned by the basis read before this step's turn. The first ray that hits ends
        // the search.
        for (int i = -1; i <= 1 && !ground; ++i) {
            for (int j = -1; j <= 1 && !ground; ++j) {
                btVector3 o = basis * btVector3(h.x() * i, 0, h.z() * j);
                btVector3 from(origin.x(), origin.y() + 0.1 * h.y() + c, origin.z());
                btVector3 to(origin.x() - o.x(), origin.y() - 0.1 * h.y(), origin.z() - o.z());
                ground = getClosestBody(from, to, world, this, hitPoint, n);
            }
        }
    }

    // 10.
    lastControlMs = now;

    // 11. Jump.
    btVector3 v = getLinearVelocity();
    // A jump needs ground and a vertical speed under 1, so a rising avatar cannot jump again. It
    // sets 45 upward and skips walking this step.
    if (ground && jump && v.y() < 1.0) {
        v.setY(jumpVelocity);
        setLinearVelocity(v);
        return;
    }

    // 12. Idle: friction stops the avatar.
    if (mx * mx + mz * mz < 0.01) {
        walking = false;
        setFriction(1.0);
        return;
    }

    // 13. Target velocity.
    double targetX, targetZ, walkY = 0;
    float blendMs;
    // In the air, jets double the speed and blend over 150 ms instead of 600.
    if (!ground) {
        double airSpeed = jetting ? speed * 2.0 : speed;
        blendMs = jetting ? 150.0f : 600.0f;
        targetX = airSpeed * mx;
        targetZ = airSpeed * mz;
    } else {
        walking = true;
        setFriction(0);
        // d measures how far the move runs along the ground normal. On flat ground, n = (0, 1, 0)
        // gives d = 0, so w is the move itself and walkY is 0. The target is then speed times the
        // move's unit direction. walkY enters only the length and the diagnostic print.
        float d = std::fabs(static_cast<float>(mx * n.x() + mz * n.z()));
        double wx = (n.x() + mx) * 0.5 * d + mx * (1 - d);
        double wz = (n.z() + mz) * 0.5 * d + mz * (1 - d);
        walkY = -0.5 * d * n.y();
        double length = std::sqrt(wx * wx + walkY * walkY + wz * wz);
        targetX = speed * wx / length;
        targetZ = speed * wz / length;
        walkY *= speed;
        blendMs = 50;
    }

    // 14. Blend; the vertical velocity is never changed here.
    float t = dt / blendMs;
    btVector3 blended((1 - t) * v.x() + t * targetX, v.y(), (1 - t) * v.z() + t * targetZ);

    // 15. Never store a velocity that is not a number.
    if (!std::isfinite(blended.x()) || !std::isfinite(blended.y()) || !std::isfinite(blended.z())) {
        std::cout << "Player walking bad result...\nNormal ";
        sayVec3(n);
        std::cout << "Walk vel ";
        sayVec3(btVector3(targetX, walkY, targetZ));
        std::cout << "End ";
        sayVec3(blended);
        std::cout << "\n";
        std::cout.flush();
    } else {
        setLinearVelocity(blended);
    }

    // 16. Step up onto a low ledge in the walking direction.
    if (!ground || c > 0.5f)
        return;
    // u is the unit move direction and p the horizontal perpendicular. When strafing, the reach
    // and spread extents swap, since the avatar moves sideways.
    double moveLength = std::sqrt(mx * mx + mz * mz);
    btVector3 u(mx / moveLength, 0, mz / moveLength);
    btVector3 p(-u.z(), 0, u.x());
    double reach = h.z();
    double spread = static_cast<float>(h.x());
    if (strafe)
        std::swap(reach, spread);
    float height = 0;
    // Four levels, at 0, 0.3, 0.6 and 0.9 above the origin. Each level casts three rays across the
    // spread, reaching twice the reach ahead.
    for (int level = 0; level < 4; ++level, height += 0.3f) {
        for (int j = -1; j <= 1; ++j) {
            btVector3 wallPoint, wallNormal;
            btVector3 to = origin + 2 * reach * u + j * spread * p + btVector3(0, height, 0);
            btRigidBody* wall = getClosestBody(origin, to, world, this, wallPoint, wallNormal);
            // A wall must be steep (normal y under 0.15) and hit above the origin's height.
            if (!wall || wallNormal.y() >= 0.15 || wallPoint.y() <= origin.y())
                continue;
            btVector3 top;
            btVector3 above = wallPoint + 0.1 * u + btVector3(0, 2 * h.y(), 0);
            // A ray from twice the half height above, 0.1 past the hit, down to the wall must land
            // on the same body. A rise strictly between 0 and 1.75 lifts the origin to 0.4 above
            // that top.
            if (getClosestBody(above, wallPoint, world, this, top) == wall) {
                float rise = static_cast<float>(top.y() - origin.y());
                if (rise > 0 && rise < 1.75f) {
                    btTransform lifted = getWorldTransform();
                    lifted.getOrigin().setY(origin.y() + rise + 0.4);
                    setWorldTransform(lifted);
                }
            }
            // The first wall that qualifies ends the search, whether or not it lifted the avatar.
            return;
        }
    }
}
