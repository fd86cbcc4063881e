#pragma once
// One brick: planted in the world, or one brick of a brick car (its position
// then relative to the car), and its wire forms.

#include "brickCar.h"
#include "brickList.h"
#include "physics.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

class brickCar;
class light;

namespace zun {
class packet;
}

inline constexpr unsigned addBricksType = 5;
inline constexpr unsigned removeBricksType = 9;
// A removeBricks message counts its ids in 8 bits.
inline constexpr std::size_t maxIdsPerRemoveBricks = 255;
inline constexpr unsigned updateBrickType = 24;
// Bits of bricks one add-bricks message may hold: 1,400 bytes less its header.
inline constexpr int addBricksBudgetBits = 1400 * 8 - 13;
// It counts its bricks in 8 bits (the budget fills first for every brick form).
inline constexpr std::size_t maxBricksPerAddMessage = 255;
// World-form print names must fit the one-byte wire-string prefix.
inline constexpr std::size_t maxWorldPrintName = 63;
// Sizes a brick may have on each axis (studs, plates, studs).
inline constexpr int minBrickSize = 1;
inline constexpr int maxBrickSize = 255;
// The world takes a brick only while its centre plus (and, for x and z, minus)
// its whole extent stays within this many steps of the origin; the save
// reader accepts the same range.
inline constexpr int gridEdge = 32766;

inline bool brickSizeInRange(int size)
{
    return size >= minBrickSize && size <= maxBrickSize;
}

// Materials come in three classes of sixteen: 0..15, 1000..1015 and
// 2000..2015. The wire and the save files carry no other.
inline bool validMaterial(int64_t material)
{
    return material >= 0 && material <= 2015 && material % 1000 <= 15;
}

class brick {
public:
    light* attachedLight = nullptr;
    std::string brickName;
    int32_t ownerId = -1;
    int32_t netId = 0;
    bool colliding = true;
    int32_t material = 0;
    int16_t gridX = 0;
    int16_t gridZ = 0;
    bool halfX = false;
    bool halfZ = false;
    uint16_t gridY = 0;
    bool halfY = false;
    float carPosition[3] = {0, 0, 0};
    int32_t carHeight = 0;
    int32_t angleId = 0;
    float color[4] = {0, 0, 0, 0};
    bool special = false;
    int32_t specialTypeId = 0;
    bool isSteering = false;
    bool isWheel = false;
    brickCar* parentCar = nullptr;
    int32_t widthStuds = 0;
    int32_t heightPlates = 0;
    int32_t lengthStuds = 0;
    int32_t printFaces = 0;
    int32_t printId = -1;
    std::string printName;
    int32_t loopId = -1;
    int32_t loopSound = 0;
    float loopPitch = 1.0f;
    btRigidBody* rigidBody = nullptr;

    // The box under which the brick sits in the world's R-tree; removal is
    // guided by it even after the brick's grid fields have changed.
    bool inTree = false;
    double treeMin[3] = {0, 0, 0};
    double treeMax[3] = {0, 0, 0};
    // When it came into the world, rising with every brick that comes: the
    // world's list of bricks is in this order.
    uint64_t worldOrder = 0;
    // On the world's list of bricks still to announce: clients hear of it
    // first from its add, which carries it as it is then.
    bool unannounced = false;
    // Its places on the world's list and on its owner's list.
    brickListPlace worldPlace;
    brickListPlace ownerPlace;

    brick() = default;
    // Wheel and steering bricks are deleted through brick pointers. A brick
    // deleted leaves the lists it is on.
    virtual ~brick();

    // Extents along x and z for the brick's angle.
    int extentX() const { return angleId % 2 == 0 ? widthStuds : lengthStuds; }
    int extentZ() const { return angleId % 2 == 0 ? lengthStuds : widthStuds; }
    // Centre in world units, computed in single precision as clients do.
    btVector3 worldCentre() const;

    void addToPacket(zun::packet* packet, bool carForm) const;
    int getPacketBits(bool carForm) const;
    // A complete update message (type 24).
    void createUpdatePacket(zun::packet* packet) const;
    // The grid place of a car brick at the car origin; false, with the brick
    // unchanged but for its half flags, when it lies outside the grid.
    bool calcGridFromCarPos(const btVector3& carOrigin);

    bool hasPrint() const { return printFaces != 0 && printId != -1 && !printName.empty(); }
};

class wheelBrick : public brick {
public:
    wheelData wheel;
    int32_t wheelNumber = 0;
    wheelBrick() { isWheel = true; }
};

class steeringBrick : public brick {
public:
    bool noHeightFix = false;
    float angularDamping = 0.03f;
    float massPerBrick = 1.5f;
    steeringBrick() { isSteering = true; }
};

// One named-brick group of the world.
struct brickNameVector {
    std::string groupName;
    std::vector<brick*> members;
};

// Writes every brick, in order, into as many add-bricks messages as needed.
// The caller sends and deletes the new packets.
void addBrickPacketsFromVector(const std::vector<brick*>& bricks, std::vector<zun::packet*>& packets);
// Writes one add-bricks message of as many bricks from the front of `bricks`
// as fit (one at least, when there is any) and returns how many it took: the
// messages above, one at a time.
std::size_t writeAddBricksMessage(std::span<brick* const> bricks, zun::packet& message);

// A float colour component (0..1) as the byte clients get: the low 8 bits of
// component x 255, truncated; NaN and out-of-range values saturate first.
uint8_t colorByte(float component);
// Float to integer without undefined behaviour: NaN gives 0, the rest
// saturates to the target's range.
int32_t saturatingInt(double value);
// Double to float without undefined behaviour: values beyond the float range
// become infinities, as the hardware would make them.
float saturatingFloat(double value);
bool allFinite(std::initializer_list<float> values);
