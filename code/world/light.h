#pragma once
// A point light or spotlight: free, on a brick, or riding on a brick car.

#include "physics.h"

#include <cstdint>

class brick;
class brickCar;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned addOrRemoveLightType = 8;

class light {
public:
    int32_t lightId = 0;
    double position[3] = {0, 0, 0};
    double carOffset[3] = {0, 0, 0};
    double color[3] = {0, 0, 0};
    // x, y, z and the cone angle phi.
    double spotDirection[4] = {0, 0, 0, 0};
    double blinkSpeeds[3] = {0, 0, 0};
    float yawVel = 0;
    bool spotlight = false;
    brick* attachedBrick = nullptr;
    brickCar* attachedCar = nullptr;
    // A light may be made untold (a car's, until the car is placed): its
    // first form is its making at the clients there then, those that
    // connected as `toldUpTo` or before; a later one hears of it from the
    // join transfer.
    bool told = false;
    uint64_t toldUpTo = 0;

    void writeAdd(zun::packet& p) const;
    void writeRemove(zun::packet& p) const;
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
    void removeFromClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
};
