#pragma once
// The brick type catalogue: special brick types, print images, the built-in
// print aliases and the box-shape cache every brick body shares.

#include "brickType.h"
#include "physics.h"

#include <cstdint>
#include <string>
#include <vector>

class brick;
class unifiedWorld;

namespace zun {
class serverClientHandle;
}

inline constexpr unsigned defineSpecialBrickTypesType = 3;
// Type ids travel in 10 bits.
inline constexpr std::size_t maxSentBrickTypes = 1024;

// A print brick's size and face mask under a display name.
struct printAlias {
    int32_t widthStuds = -1;
    int32_t lengthStuds = -1;
    int32_t heightPlates = -1;
    std::string displayName;
    std::string aliasKey;
    int32_t faceMask = 0;
};

// One rotation per angleId about the y axis, for measuring rotated bricks.
struct brickRotation {
    float axis[3];
    float angle;
};
inline constexpr brickRotation rotations[4] = {
    {{0, 1, 0}, 0.0f},
    {{0, 1, 0}, 4.7122f},
    {{0, 1, 0}, 3.1415f},
    {{0, 1, 0}, 1.5708f},
};

// Turns of brick bodies: a box turns by this for an odd angleId; a hull by
// its angleId's entry.
inline constexpr double boxQuarterTurn = 1.57;
inline constexpr double hullTurns[4] = {0.0, 1.5708, 3.1415, 4.7122};

class brickLoader {
public:
    std::vector<std::string> printNames;
    // Full paths, parallel to printNames.
    std::vector<std::string> printFiles;
    boxShapeCache boxShapes{boxShapeCacheSide, nullptr};
    std::vector<printAlias> printAliases;
    // Owned; a type's id is its index.
    std::vector<brickType*> brickTypes;
    int32_t specialCount = 0;

    // Builds the whole catalogue from the types and prints folders; a folder
    // that is missing counts as empty.
    brickLoader(const std::string& typesFolder, const std::string& printsFolder);
    // The process's catalogue lives to the end; this is for short-lived ones
    // (tests), once no body uses the cached boxes any more.
    ~brickLoader();
    brickLoader(const brickLoader&) = delete;
    brickLoader& operator=(const brickLoader&) = delete;

    // The type with this id; null when there is none.
    brickType* typeAt(int32_t id) const
    {
        if (id < 0 || static_cast<std::size_t>(id) >= brickTypes.size())
            return nullptr;
        return brickTypes[static_cast<std::size_t>(id)];
    }

    // Every special type, as type-3 messages, reliably to one client.
    void sendTypesToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
    // Gives a placed brick its static body in the physics world. False, with
    // an error line and no body, for a size the cache cannot hold.
    bool addPhysicsToBrick(brick* target, btDynamicsWorld* world);

private:
    void loadPrints(const std::string& printsFolder);
    bool loadAliases(const std::string& typesFolder);
    void loadBrickFile(const std::string& typesFolder, const std::string& path);
    brickType* findType(const std::string& key) const;
};

// The print name of an image from the text of its folder and its file stem.
// A folder text without a "Print_" component after the trailing prints
// folder is dropped gives the stem alone.
std::string printNameFor(const std::string& folderText, const std::string& stem);
