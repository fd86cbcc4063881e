#pragma once
// A physics rigid body with the game's state: a player, projectile, prop,
// item or brick-car chassis.

#include "physics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class dynamicType;
class item;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr int dynamicTag = 99;
inline constexpr int itemTag = 77;
inline constexpr int brickTag = 55;
inline constexpr int chassisTag = 66;
inline constexpr int groundTag = 88;

inline constexpr unsigned addOrRemoveDynamicType = 1;
inline constexpr unsigned dynamicShapeNameType = 16;
inline constexpr unsigned nodeColorsType = 28;
// The node-colour count travels in 7 bits, and the full message must stay
// within one datagram.
inline constexpr std::size_t maxNodeColors = 127;
inline constexpr std::size_t nodeColorsBudgetBits = 1400 * 8;

ATTRIBUTE_ALIGNED16(class) dynamic : public btRigidBody {
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    float crouch = 0;
    float health = 100;
    bool canTakeDamage = false;
    std::string projectileTag;
    bool projectileFlag = false;
    bool inWater = false;
    // Empty until the first splash: "never" must not depend on the clock.
    std::optional<uint32_t> lastSplashMs;
    bool jetting = false;
    uint32_t lastControlMs = 0;
    int32_t typeId;
    int32_t netId;
    dynamicType* modelType;
    std::vector<std::string> nodeNames;
    std::vector<btVector3> nodeColorValues;
    int32_t appearance = 0;
    bool playerFlag = false;
    float lookDirection[3] = {1, 0, 0};
    int32_t heldSlot = 0;
    uint32_t lastFireMs = 0;
    uint32_t inputKeys = 0;
    float tintColor[3] = {1, 1, 1};
    float nameColor[3] = {1, 1, 1};
    std::string shapeName;
    item* inventory[3] = {nullptr, nullptr, nullptr};
    bool walking = false;
    dynamic* seatChassis = nullptr;
    int32_t savedCollisionFlags = -1;

    // A body of a type, added to `world`; it starts where the type's shared
    // motion state stands.
    dynamic(dynamicType* type, btDynamicsWorld* world, int netId, int typeId);
    // A body without a type (a brick car's chassis).
    dynamic(double mass, btMotionState* motionState, btCollisionShape* shape, const btVector3& inertia, int netId,
            btDynamicsWorld* world);
    ~dynamic() override = default;

    // Position of the body's origin.
    btVector3 position() const { return getWorldTransform().getOrigin(); }
    // Where the body sees from, shoots from and is hurt: its origin plus its
    // type's hit offset.
    btVector3 eyePoint() const;

    // Never sleeps, cannot be turned by contacts: an avatar.
    void makePlayer();
    virtual void writeAdd(zun::packet& p) const;
    virtual void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle);
    // The snapshot entry and its size in bits.
    virtual void addToPacket(zun::packet* p) const;
    virtual int getPacketBits() const;
    // A complete node-colours message with every node; nothing without nodes.
    void nodeColorsPacket(zun::packet* p) const;
    // Bits of the full node-colours message.
    std::size_t nodeColorsBits() const;
    // Sets one node's colour; with a world, tells every client about that
    // node. False for an empty name or when no more nodes fit.
    bool setNodeColor(const std::string& name, const btVector3& color, unifiedWorld* world);

    // One movement step from the client's input.
    void control(float yaw, bool forward, bool backward, bool sideA, bool sideB, bool jump, bool crouchKey,
                 btDynamicsWorld* world, bool rotationControl);
};

// The nearest hit of a ray that is not `ignore`, within 100 units; null when
// none. The out-arguments are left alone without a hit.
btRigidBody* getClosestBody(const btVector3& from, const btVector3& to, btDynamicsWorld* world, btRigidBody* ignore,
                            btVector3& hitPoint, btVector3& hitNormal);
btRigidBody* getClosestBody(const btVector3& from, const btVector3& to, btDynamicsWorld* world, btRigidBody* ignore,
                            btVector3& hitPoint);
void sayVec3(const btVector3& v);

// `dynamicShapeName` with the dynamic's floating name and its colour.
zun::packet shapeNameMessage(const dynamic& d);
