// Dynamic types: one collision box taken from a model's "Collision" mesh,
// the body parts every dynamic of the type shares, and the type's message.

#include "dynamicType.h"

#include "logger.h"
#include "packet.h"
#include "preference.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

constexpr const char* collisionName = "Collision";
// Animation count and frames travel in 8 bits.
constexpr std::size_t maxSentAnimations = 255;

struct corners {
    aiVector3D low;
    aiVector3D high;
};

// The model a path names: a description file (ending in "txt") names it in
// its "filepath" preference, relative to the description's own folder.
std::optional<std::string> modelPathFor(const std::string& path)
{
    if (path.size() < 3 || path.compare(path.size() - 3, 3, "txt") != 0)
        return path;
    preferenceFile description;
    description.importFromFile(path);
    preference* file = description.getPreference("filepath");
    if (!file) {
        zun::error("Dynamic description file lacked filepath preference.");
        return std::nullopt;
    }
    return getFolderFromPath(path) + file->toString();
}

// The first mesh whose name holds "Collision". A mesh without vertices has no
// bounds to give, so it is passed over.
const aiMesh* findCollisionMesh(const aiScene* scene)
{
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        if (mesh && mesh->mNumVertices > 0 && mesh->mVertices && std::strstr(mesh->mName.C_Str(), collisionName))
            return mesh;
    }
    return nullptr;
}

corners rawBounds(const aiMesh* mesh)
{
    corners box{mesh->mVertices[0], mesh->mVertices[0]};
    for (unsigned i = 1; i < mesh->mNumVertices; ++i) {
        const aiVector3D& v = mesh->mVertices[i];
        box.low = {std::min(box.low.x, v.x), std::min(box.low.y, v.y), std::min(box.low.z, v.z)};
        box.high = {std::max(box.high.x, v.x), std::max(box.high.y, v.y), std::max(box.high.z, v.z)};
    }
    return box;
}

bool isFinite(const aiVector3D& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The collision box of a model after its node transform, before scaling.
// Only the two corners are transformed, so a turned box keeps the extent
// its corners span rather than the extent of all eight.
std::optional<corners> loadCollisionBox(const std::string& modelPath)
{
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    try {
        scene = importer.ReadFile(modelPath, 0);
    } catch (...) {
        scene = nullptr;
    }
    if (!scene) {
        zun::error("Could not load model " + modelPath);
        return std::nullopt;
    }
    const aiMesh* mesh = findCollisionMesh(scene);
    if (!mesh) {
        zun::error("Could not find collision mesh on model!");
        return std::nullopt;
    }
    corners raw = rawBounds(mesh);
    bool found = false;
    aiMatrix4x4 transform = getCollisionTransformMatrix(scene, scene->mRootNode, aiMatrix4x4(), found);
    if (!found) {
        zun::error("No collision node found on model!");
        return std::nullopt;
    }
    aiVector3D a = transform * raw.low;
    aiVector3D b = transform * raw.high;
    // A box that is not finite would poison the broadphase of every body
    // made from it.
    if (!isFinite(a) || !isFinite(b)) {
        zun::error("Collision box of model " + modelPath + " is not finite");
        return std::nullopt;
    }
    return corners{{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
                   {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}};
}

btVector3 toBullet(const aiVector3D& v)
{
    return btVector3(v.x, v.y, v.z);
}

} // namespace

dynamicType::dynamicType(const std::string& path, int index, const btVector3& scale)
    : typeIndex(index), modelScale(scale)
{
    std::optional<std::string> modelPath = modelPathFor(path);
    if (!modelPath)
        return;
    if (std::optional<corners> box = loadCollisionBox(*modelPath))
        setCollisionBox(toBullet(box->low), toBullet(box->high));
}

dynamicType::dynamicType(int index, const btVector3& scale) : typeIndex(index), modelScale(scale) {}

dynamicType::~dynamicType()
{
    if (shape) {
        for (int i = shape->getNumChildShapes() - 1; i >= 0; --i)
            delete shape->getChildShape(i);
    }
    delete shape;
    delete motionState;
}

void dynamicType::setCollisionBox(const btVector3& rawMin, const btVector3& rawMax)
{
    boundsMin = rawMin;
    boundsMax = rawMax;
    halfExtents = (boundsMax - boundsMin) * 0.5 * modelScale;
    boxCentre = modelScale * boundsMin + halfExtents;

    shape = new btCompoundShape(true, 0);
    btTransform local;
    local.setIdentity();
    local.setOrigin(boxCentre);
    shape->addChildShape(local, new btBoxShape(halfExtents));

    // The principal transform is not applied: the model's origin stays the
    // body's origin.
    btScalar masses[1] = {1.0};
    btTransform principal;
    shape->calculatePrincipalAxisTransform(masses, principal, inertia);

    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(0, 200, 0));
    motionState = new btDefaultMotionState(start);
    mass = 1.0f;
}

void dynamicType::sendTypeToClient(unifiedWorld& world, zun::serverClientHandle* handle, int id) const
{
    if (!handle)
        return;
    // A wider id would arrive cut to 10 bits and redefine another type.
    if (id < 0 || id >= (1 << typeIdBits)) {
        zun::error("Dynamic type id " + std::to_string(id) + " does not fit its 10 bits; not sent");
        return;
    }
    std::size_t count = std::min(animations.size(), maxSentAnimations);
    if (count < animations.size())
        zun::error("Dynamic type " + std::to_string(id) + " has more than 255 animations; the rest are not sent");

    zun::packet message;
    message.writeUInt(defineDynamicTypeType, 5);
    message.writeUInt(static_cast<uint32_t>(id), typeIdBits);
    message.writeString(descriptionPath);
    message.writeUInt(static_cast<uint8_t>(modelParam), 8);
    for (float offset : hitOffset)
        message.writeFloat(offset);
    for (int axis = 0; axis < 3; ++axis)
        message.writeFloat(static_cast<float>(modelScale[axis]));
    message.writeUInt(count, 8);
    for (std::size_t i = 0; i < count; ++i) {
        message.writeUInt(static_cast<uint8_t>(animations[i].startFrame), 8);
        message.writeUInt(static_cast<uint8_t>(animations[i].endFrame), 8);
        message.writeFloat(animations[i].animationSpeed);
    }
    world.sendToHandle(handle, message, true);
}

std::string getFolderFromPath(const std::string& path)
{
    if (path.find('/') == std::string::npos)
        return "";
    return path.substr(0, path.size() - zun::getFileFromPath(path).size());
}

aiMatrix4x4 getCollisionTransformMatrix(const aiScene* scene, aiNode* node, aiMatrix4x4 parent, bool& found)
{
    if (!scene || !node)
        return aiMatrix4x4();
    aiMatrix4x4 accumulated = parent * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        unsigned index = node->mMeshes[i];
        const aiMesh* mesh = index < scene->mNumMeshes ? scene->mMeshes[index] : nullptr;
        if (mesh && std::strcmp(mesh->mName.C_Str(), collisionName) == 0) {
            found = true;
            return accumulated;
        }
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
        bool inChild = false;
        aiMatrix4x4 result = getCollisionTransformMatrix(scene, node->mChildren[i], accumulated, inChild);
        if (inChild) {
            found = true;
            return result;
        }
    }
    return aiMatrix4x4();
}
