#pragma once
// A vehicle compiled from bricks: one chassis body on a raycast vehicle.

#include "physics.h"
#include "protocol.h"

#include <cstdint>
#include <cstddef>
#include <optional>
#include <vector>

class brick;
class dynamic;
class light;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned defineBrickCarType = 10;
inline constexpr unsigned removeCarType = 15;
inline constexpr std::size_t bricksPerDescription = 30;
// Wheels a car may have: its wheel count travels in 5 bits.
inline constexpr std::size_t maxCarWheels = 31;
// A car's first description message (its wheel table) must fit one datagram.
inline constexpr std::size_t carDescriptionBudgetBits = zun::defaultMaxReliablePayloadBits;

// A body's rotation in the packed 30-bit form.
void writeRotation(zun::packet* p, const btTransform& transform);
// The origin's three floats, then the rotation.
void writeTransform(zun::packet* p, const btTransform& transform);
// The axis-angle matrix with which rotated bricks are measured; the result
// holds R's rows as its columns.
btTransform makeRotateMatrix(const btVector3& axis, float angle);

struct wheelData {
    bool inWater = false;
    std::optional<uint32_t> lastSplashMs; // empty until the first splash
    int32_t wheelNumber = 0;
    bool skidding = false;
    double connectionPoint[3] = {0, 0, 0};
    double halfExtents[3] = {0, 0, 0};
    double axle[3] = {0, 0, 0};
    float brake = 400;
    float steer = 0.5f;
    float engine = 200;
    float suspensionRestLength = 0.7f;
    float suspensionStiffness = 100;
    float dampingCompression = 6;
    float dampingRelaxation = 10;
    float frictionSlip = 1.2f;
    float rollInfluence = 0.6f;
    int32_t wheelTypeId = 0;
    float carPosition[3] = {0, 0, 0};
};

// A car sliced from the world spans at most this many units on each axis.
inline constexpr float maxCarSpan = 40;

// Above this speed the engine pushes no more.
inline constexpr double maxDrivingSpeed = 200;

class brickCar {
public:
    uint32_t lastHonkMs = 0;
    int32_t engineLoopId = -1;
    int32_t engineSound = 0;
    float enginePitch = 1.0f;
    float angularDamping = 0.03f;
    bool steeringOrBraking = false;
    std::vector<brick*> carBricks;
    std::vector<light*> lights;
    int32_t carId = 0;
    int32_t ownerId = 0;
    // The address of the client that loaded it as a vehicle; none for a car
    // made in the world.
    std::optional<uint32_t> loaderHost;
    btDefaultVehicleRaycaster* vehicleRaycaster = nullptr;
    btRaycastVehicle* vehicle = nullptr;
    btRaycastVehicle::btVehicleTuning tuning;
    double halfExtents[3] = {0, 0, 0};
    std::vector<wheelData> wheels;
    double steeringPosition[3] = {0, 0, 0};
    bool reversed = false;
    bool occupied = false;
    dynamic* chassis = nullptr;
    float mass = 1.0f;

    brickCar() = default;
    // Deletes the car's bricks.
    ~brickCar();
    brickCar(const brickCar&) = delete;
    brickCar& operator=(const brickCar&) = delete;

    // One driving input to every wheel; true when the car is faster than 200.
    bool driveCar(bool forward, bool backward, bool left, bool right, bool brakeKey);
    // `defineBrickCar` messages: the wheel table, then the bricks in chunks.
    std::vector<zun::packet> descriptionMessages() const;
    void sendBricksToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
    // The car's snapshot entry and its size.
    void addToPacket(zun::packet* p) const;
    int getPacketBits() const;
};
