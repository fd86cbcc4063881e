#pragma once
// One entry of the brick type catalogue: a special type's size, its shared
// box and, for terrain bricks, a convex hull.

#include "octree.h"
#include "physics.h"

#include <cstdint>
#include <string>

struct aiScene;

// Sizes are keys of this cache, so each axis must lie in 0..255.
typedef Octree<btBoxShape*> boxShapeCache;
inline constexpr int boxShapeCacheSide = 256;

// The shared box for a brick size, made and cached on first use. A size the
// cache cannot hold gives null and an error line.
btBoxShape* cachedBoxShape(boxShapeCache& cache, int width, int height, int length);

// True when each size lies within 1..255; otherwise an error line naming the
// type, and false.
bool brickTypeSizeFits(const std::string& alias, int width, int height, int length);

class brickType {
public:
    // Owned by the cache, never by the type.
    btBoxShape* shape = nullptr;
    int32_t widthStuds = 0;
    int32_t heightPlates = 0;
    int32_t lengthStuds = 0;
    std::string alias;
    std::string typeName;
    bool special = false;
    bool hasHull = false;
    bool isWheel = false;
    // Owned by the type.
    btConvexHullShape* hull = nullptr;

    brickType() = default;
    ~brickType();
    brickType(const brickType&) = delete;
    brickType& operator=(const brickType&) = delete;

    // Takes the cached box for the size. A type that already has a shape
    // keeps it and its size (true); a size outside 1..255 on any axis leaves
    // the type without a shape (false, error line).
    bool init(int width, int height, int length, boxShapeCache& cache);
    // Builds the hull from a terrain brick file's quads; false when the file
    // cannot be opened.
    bool initModTerrain(const std::string& path);
    // Builds the hull from every vertex of the scene's first mesh; false
    // (nothing changed) for a null scene or one without meshes.
    bool initModTerrain(const aiScene* scene);

private:
    void replaceHull();
};
