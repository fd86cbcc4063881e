#pragma once
// A vehicle compiled from bricks: one chassis body on a raycast vehicle.

#include "physics.h"

#include <cstdint>
#include <vector>

class brick;
class dynamic;
class light;

struct wheelData {
    bool inWater = false;
    uint32_t lastSplashMs = 0;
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
};
