#pragma once
// A physics rigid body with the game's state: a player, projectile, prop,
// item or brick-car chassis.

#include "physics.h"

#include <cstdint>
#include <string>
#include <vector>

class dynamicType;
class item;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr int dynamicTag = 99;
inline constexpr int itemTag = 77;
inline constexpr int brickTag = 55;
inline constexpr int chassisTag = 66;
inline constexpr int groundTag = 88;

ATTRIBUTE_ALIGNED16(class) dynamic : public btRigidBody {
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    float crouch = 0;
    float health = 100;
    bool canTakeDamage = false;
    std::string projectileTag;
    bool projectileFlag = false;
    bool inWater = false;
    uint32_t lastSplashMs = 0;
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
};
