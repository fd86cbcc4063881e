#pragma once
// A model-based kind of physics body: the player, tools, guns, props.

#include "physics.h"

#include <assimp/matrix4x4.h>

#include <string>
#include <vector>

class unifiedWorld;
struct aiNode;
struct aiScene;

namespace zun {
class serverClientHandle;
}

inline constexpr unsigned defineDynamicTypeType = 2;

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

    // Loads the model named by `path` (a description file ending in "txt"
    // whose "filepath" names the model, or the model itself). A failure is
    // logged and leaves the type without a model.
    dynamicType(const std::string& path, int typeIndex, const btVector3& scale);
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

    // `defineDynamicType` to one client, reliably.
    void sendTypeToClient(unifiedWorld& world, zun::serverClientHandle* handle, int id) const;
};

// The folder part of a path, ending in its last separator; empty without "/".
std::string getFolderFromPath(const std::string& path);
// The transform of the node that holds the collision mesh; `found` tells
// whether there is one.
aiMatrix4x4 getCollisionTransformMatrix(const aiScene* scene, aiNode* node, aiMatrix4x4 parent, bool& found);
