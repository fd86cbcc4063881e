#pragma once
// A model-based kind of physics body: the player, tools, guns, props.

#include "physics.h"

#include <string>
#include <vector>

namespace zun {
class serverClientHandle;
}

struct animation {
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    float animationSpeed = 0;
    std::string animationName;
};

class dynamicType {
public:
    int32_t typeIndex = 0;
    std::string descriptionPath;
    int32_t modelParam = 0;
    std::vector<animation> animations;
    float hitOffset[3] = {0, 0, 0};
    btVector3 modelScale{1, 1, 1};
    btVector3 halfExtents{0, 0, 0};
    btVector3 boxCentre{0, 0, 0};
    btVector3 boundsMin{0, 0, 0};
    btVector3 boundsMax{0, 0, 0};
    btDefaultMotionState* motionState = nullptr;
    btCompoundShape* shape = nullptr;
    float mass = 0;
    btVector3 inertia{0, 0, 0};

    // A type with no model yet; `setCollisionBox` gives it its body.
    dynamicType(int typeIndex, const btVector3& scale);
    ~dynamicType();
    dynamicType(const dynamicType&) = delete;
    dynamicType& operator=(const dynamicType&) = delete;

    // Builds the shared compound shape (one box at `boxCentre`), the inertia
    // for mass 1 and the motion state at (0, 200, 0) from the collision
    // box's raw bounds, which are scaled by `modelScale`.
    void setCollisionBox(const btVector3& rawMin, const btVector3& rawMax);
    bool hasModel() const { return shape != nullptr; }
};
