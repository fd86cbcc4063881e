#pragma once
// Loading a saved brick car. The client sends it in parts (type 11): a
// header, the lights, the wheels and the bricks, in any order. The parts are
// collected on the client's record until the car is complete; then it is
// compiled into a vehicle or its bricks are placed in the world.

#include "brickCar.h"

#include <cstddef>
#include <cstdint>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

// Bricks one load may count (received plus still expected): the slice limit.
inline constexpr int32_t maxLoadedCarBricks = 10000;
// Wheel records one load may carry: a car's wheel count travels in 5 bits.
inline constexpr std::size_t maxLoadedCarWheels = 31;
// Car bricks may be 1..254 on each axis.
inline constexpr int maxCarBrickSize = 254;
inline constexpr uint32_t carLoadIntervalMs = 5000;
// Car-local coordinates of a loaded car's bricks and wheels lie within this
// of the car's origin, as a sliced car's do: it spans at most maxCarSpan
// about its centre, and its height fix moves it by less than that again.
inline constexpr float maxCarLocalOffset = 2 * maxCarSpan;
// Cars loaded as vehicles that one address may have in the world at once,
// for each connection it has; cars stay when their driver or loader leaves.
inline constexpr std::size_t maxLoadedCarsPerClient = 3;
// A partial load without a message for longer than this is dropped.
inline constexpr uint32_t stalledCarLoadMs = 10000;

void handleLoadCar(unifiedWorld& world, clientData* client, zun::packet* message);

// Frees the client's partial load: the pending car with its bricks, and its
// lights through the world's light list. None of it was ever sent.
void dropPendingCar(unifiedWorld& world, clientData* client);
// Drops the client's load when it has had no message for more than 10,000 ms.
void dropStalledCarLoad(unifiedWorld& world, clientData* client);
