// Turning a set of bricks into a vehicle: one compound body on a raycast
// vehicle, with a wheel for each wheel brick and the steering brick's
// settings.

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "brickType.h"
#include "dynamic.h"
#include "light.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace {

// Defaults for when no steering brick supplies settings, which can only happen on the loaded path.
struct carSettings {
    float massPerBrick = 1.5f;
    float angularDamping = 0.03f;
    bool noHeightFix = false;
    brick* steering = nullptr;
};

// The cast assumes a steering brick, and both callers pass only bricks with isSteering set.
void takeSettings(carSettings& settings, brick* b)
{
    auto* s = static_cast<steeringBrick*>(b);
    settings.noHeightFix = s->noHeightFix;
    settings.angularDamping = s->angularDamping;
    settings.massPerBrick = s->massPerBrick;
    settings.steering = b;
}

struct gridCentre {
    float x, y, z;
};

// The car is measured in single precision.
gridCentre centreOf(const brick& b)
{
    btVector3 c = b.worldCentre();
    return {static_cast<float>(c.x()), static_cast<float>(c.y()), static_cast<float>(c.z())};
}

bool finite3(double x, double y, double z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Bits of the first description message: its header and the wheel table.
std::size_t wheelTableBits(std::size_t wheels)
{
    return 5 + 10 + 5 + wheels * (13 * 32 + 20) + 16 + 8;
}

void printTriple(const char* label, float x, float y, float z)
{
    std::cout << label << x << "," << y << "," << z << "\n";
}

} // namespace

// Rodrigues' axis-angle rotation. btMatrix3x3 takes its nine arguments row by row, so passing r's
// columns stores the transpose of R.
btTransform makeRotateMatrix(const btVector3& axis, float angle)
{
    btVector3 n = axis.normalized();
    float x = static_cast<float>(n.x()), y = static_cast<float>(n.y()), z = static_cast<float>(n.z());
    float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    // Rows of R; the 4x4 result holds them as its columns.
    float r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                     {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                     {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    btMatrix3x3 m(r[0][0], r[1][0], r[2][0], r[0][1], r[1][1], r[2][1], r[0][2], r[1][2], r[2][2]);
    return btTransform(m);
}

// Two paths. A loaded car only drops its wheel bricks and reads the first steering brick. A fresh
// car is measured from the world positions of its bricks: wheel bricks become wheelData, and every
// position is made relative to the car's box centre. Both paths then pass the same refusals, set
// the height shift, and build the compound body and the raycast vehicle. False means the car was
// refused.
bool unifiedWorld::compileBrickCar(brickCar* car, float& heightShift, bool loaded, double position[3])
{
    car->carId = static_cast<int32_t>(carIds.take(nextBrickCarId));
    carSettings settings;
    double centre[3] = {position[0], position[1], position[2]};

    if (loaded) {
        for (brick*& b : car->carBricks) {
            b->parentCar = car;
            // Wheel bricks are deleted on load and leave null slots, which the erase below
            // removes.
            if (b->special && b->isWheel) {
                delete b;
                b = nullptr;
            } else if (b->special && b->isSteering && !settings.steering) {
                takeSettings(settings, b);
            }
        }
        std::erase(car->carBricks, nullptr);
    } else {
        if (car->carBricks.empty())
            return false;
        float lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            lo[i] = 999999;
            hi[i] = -999999;
        }
        // Stays -1 until the first wheel. Every wheel must share the parity of its angleId, or the
        // car is refused.
        int parity = -1;
        for (brick*& b : car->carBricks) {
            gridCentre at = centreOf(*b);
            if (b->special && b->isSteering) {
                if (settings.steering) {
                    std::printf("Too many steering wheels.\n");
                    std::fflush(stdout);
                    return false;
                }
                takeSettings(settings, b);
            } else if (b->special && b->isWheel) {
                auto* w = static_cast<wheelBrick*>(b);
                wheelData wheel = w->wheel;
                wheel.connectionPoint[0] = at.x;
                // The connection point sits one suspension rest length above the wheel brick's
                // centre.
                wheel.connectionPoint[1] = at.y + wheel.suspensionRestLength;
                wheel.connectionPoint[2] = at.z;
                for (int i = 0; i < 3; ++i)
                    wheel.carPosition[i] = static_cast<float>(wheel.connectionPoint[i]);
                if (brickType* type = specialType(b->specialTypeId)) {
                    // Same half extent formula as the shared boxes. The height half extent later
                    // serves as the wheel radius.
                    wheel.halfExtents[0] = type->widthStuds * 0.5;
                    wheel.halfExtents[1] = type->heightPlates / 5.0;
                    wheel.halfExtents[2] = type->lengthStuds * 0.5;
                }
                wheel.wheelTypeId = b->specialTypeId;
                int odd = b->angleId % 2;
                // Odd angles give the axle (0, 0, -1), even angles give (-1, 0, 0).
                wheel.axle[0] = odd ? 0 : -1;
                wheel.axle[1] = 0;
                wheel.axle[2] = odd ? -1 : 0;
                if (parity != -1 && parity != odd)
                    return false;
                parity = odd;
                car->wheels.push_back(wheel);
                delete b;
                b = nullptr;
                continue;
            }
            b->parentCar = car;
            // ex and ez are the rotated full extents along x and z, and may be negative. Taking
            // min and max over both ends handles the sign. A rotation that swaps axes turns width
            // 2 and length 4 into ex = ±4.
            const brickRotation& turn = rotations[b->angleId & 3];
            btMatrix3x3 r = makeRotateMatrix(btVector3(turn.axis[0], turn.axis[1], turn.axis[2]), turn.angle).getBasis();
            float w = static_cast<float>(b->widthStuds), h = static_cast<float>(b->heightPlates),
                  l = static_cast<float>(b->lengthStuds);
            // R as the 4x4 holds it: element (row i, column j) is r[j][i].
            float ex = static_cast<float>(r[0][0] * w + r[0][1] * h + r[0][2] * l);
            float ez = static_cast<float>(r[2][0] * w + r[2][1] * h + r[2][2] * l);
            float ends[3][2] = {{at.x - ex / 2, at.x + ex / 2}, {at.y - h / 5, at.y + h / 5}, {at.z - ez / 2, at.z + ez / 2}};
            for (int i = 0; i < 3; ++i)
                for (float e : ends[i]) {
                    lo[i] = std::min(lo[i], e);
                    hi[i] = std::max(hi[i], e);
                }
        }
        if (!settings.steering)
            return false;
        if (car->wheels.size() > 24) {
            zun::error("More than 2 dozen wheels on car!");
            return false;
        }
        int steeringOdd = settings.steering->angleId % 2;
        // The steering brick's angle parity must differ from the wheels'. Wheels at angle 0 need
        // steering at angle 1 or 3.
        if (parity != -1 && parity == steeringOdd)
            return false;
        if (settings.steering->angleId == 1)
            car->reversed = true;
        std::erase(car->carBricks, nullptr);

        // mid is the centre of the bricks' bounding box, and every car position below is taken
        // relative to it.
        float size[3], mid[3];
        for (int i = 0; i < 3; ++i) {
            size[i] = hi[i] - lo[i];
            mid[i] = lo[i] + size[i] * 0.5f;
        }
        printTriple("Min: ", lo[0], lo[1], lo[2]);
        printTriple("Max: ", hi[0], hi[1], hi[2]);
        printTriple("Size: ", size[0], size[1], size[2]);
        printTriple("Center: ", mid[0], mid[1], mid[2]);
        std::cout.flush();
        const char axes[3] = {'X', 'Y', 'Z'};
        for (int i = 0; i < 3; ++i)
            if (size[i] < 0) {
                zun::error(std::string("Size") + axes[i] + " of car < 0 what happened?");
                return false;
            }
        for (int i = 0; i < 3; ++i)
            if (size[i] > maxCarSpan) {
                zun::error(std::string("Size") + axes[i] + " of car > 40");
                return false;
            }
        for (wheelData& wheel : car->wheels)
            for (int i = 0; i < 3; ++i)
                wheel.carPosition[i] -= mid[i];
        for (brick* b : car->carBricks) {
            gridCentre at = centreOf(*b);
            b->carPosition[0] = at.x - mid[0];
            b->carPosition[1] = at.y - mid[1];
            b->carPosition[2] = at.z - mid[2];
        }
        for (int i = 0; i < 3; ++i)
            centre[i] = mid[i];
    }

    // Refusals that keep bad numbers and oversized messages out of the world.
    if (car->carBricks.empty() || car->wheels.empty()) {
        zun::error("A car needs bricks and wheels.");
        return false;
    }
    if (car->wheels.size() > maxCarWheels || wheelTableBits(car->wheels.size()) > carDescriptionBudgetBits ||
        car->carBricks.size() > 0xFFFF) {
        zun::error("Car has too many wheels or bricks to describe.");
        return false;
    }
    if (!finite3(centre[0], centre[1], centre[2])) {
        zun::error("Car position is not a number.");
        return false;
    }
    for (const brick* b : car->carBricks)
        if (!finite3(b->carPosition[0], b->carPosition[1], b->carPosition[2])) {
            zun::error("Car brick position is not a number.");
            return false;
        }
    // An upload can carry sizes the shared box cache cannot hold; a null
    // box would crash the compound below.
    for (const brick* b : car->carBricks)
        if (!loader || !loader->boxShapes.contains(b->widthStuds, b->heightPlates, b->lengthStuds)) {
            zun::error("Car brick size has no box shape.");
            return false;
        }
    for (const wheelData& wheel : car->wheels)
        if (!finite3(wheel.connectionPoint[0], wheel.connectionPoint[1], wheel.connectionPoint[2]) ||
            !finite3(wheel.carPosition[0], wheel.carPosition[1], wheel.carPosition[2]) ||
            !std::isfinite(wheel.halfExtents[1])) {
            zun::error("Car wheel position is not a number.");
            return false;
        }

    // Car lights: the lights of the sliced bricks move onto the car.
    std::vector<light*> carLights;
    // Only a fresh car moves lights. Colour and spot settings are copied onto a car light at the
    // brick's car position, and the old light is removed.
    if (!loaded) {
        for (brick* b : car->carBricks) {
            light* old = b->attachedLight;
            if (!old)
                continue;
            light* moved = addLight(btVector3(old->color[0], old->color[1], old->color[2]), car,
                                    btVector3(b->carPosition[0], b->carPosition[1], b->carPosition[2]), true);
            for (int i = 0; i < 4; ++i)
                moved->spotDirection[i] = old->spotDirection[i];
            moved->spotlight = old->spotlight;
            carLights.push_back(moved);
            removeLight(old);
            b->attachedLight = nullptr;
        }
        // carHeight counts grid steps above the lowest brick of the car.
        int bottom = std::numeric_limits<int>::max();
        for (const brick* b : car->carBricks)
            bottom = std::min(bottom, static_cast<int>(b->gridY));
        for (brick* b : car->carBricks)
            b->carHeight = b->gridY - bottom;
    }
    if (settings.steering)
        for (int i = 0; i < 3; ++i)
            car->steeringPosition[i] = settings.steering->carPosition[i];

    // The shift is the average wheel height minus the average brick height, plus 0.4. For example,
    // wheels at -1 and bricks at 0.5 give -1.1. Every car position is lowered by the shift and the
    // start origin is raised by it, so positions in the world stay the same.
    double wheelHeight = 0, brickHeight = 0;
    for (const wheelData& wheel : car->wheels) {
        std::cout << "Wheel offset: " << wheel.connectionPoint[0] << "," << wheel.connectionPoint[1] << ","
                  << wheel.connectionPoint[2] << "\n";
        wheelHeight += wheel.carPosition[1];
    }
    std::cout.flush();
    for (const brick* b : car->carBricks)
        brickHeight += b->carPosition[1];
    wheelHeight /= static_cast<double>(car->wheels.size());
    brickHeight /= static_cast<double>(car->carBricks.size());
    car->angularDamping = settings.angularDamping;
    float shift = settings.noHeightFix ? 0.0f : static_cast<float>(wheelHeight - brickHeight + 0.4);
    heightShift = shift;

    // Lights get the same shift and are then sent out again.
    for (light* l : carLights) {
        l->carOffset[1] -= shift;
        tellLight(*l);
    }
    for (brick* b : car->carBricks)
        b->carPosition[1] -= shift;
    for (wheelData& wheel : car->wheels) {
        wheel.carPosition[1] -= shift;
        wheel.connectionPoint[1] -= shift;
    }
    car->steeringPosition[1] -= shift;

    // The body: one compound of the bricks' cached boxes.
    btCompoundShape* compound = new btCompoundShape(true, 0);
    btAlignedObjectArray<btScalar> masses;
    for (brick* b : car->carBricks) {
        btTransform local;
        local.setIdentity();
        if (b->angleId % 2 != 0)
            local.setRotation(btQuaternion(btVector3(0, 1, 0), boxQuarterTurn));
        local.setOrigin(btVector3(b->carPosition[0], b->carPosition[1], b->carPosition[2]));
        compound->addChildShape(local, cachedBoxShape(loader->boxShapes, b->widthStuds, b->heightPlates,
                                                      b->lengthStuds));
        masses.push_back(settings.massPerBrick);
    }
    btVector3 inertia;
    btTransform principal;
    compound->calculatePrincipalAxisTransform(&masses[0], principal, inertia);
    btTransform identity;
    identity.setIdentity();
    btVector3 lo, hi;
    // The AABB under the identity transform gives the car's half extents in its own frame.
    compound->getAabb(identity, lo, hi);
    btVector3 half = (hi - lo) * 0.5;
    for (int i = 0; i < 3; ++i)
        car->halfExtents[i] = half[i];

    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(centre[0], centre[1] + shift, centre[2]));
    car->mass = static_cast<float>(car->carBricks.size());
    // The chassis takes its id from the dynamics' counter but is no dynamic
    // of the world: no handle can name it.
    int chassisId = static_cast<int>(dynamicIds.take(nextDynamicId));
    car->chassis = new dynamic(car->mass, new btDefaultMotionState(start), compound, inertia, chassisId, physicsWorld);
    car->chassis->setUserPointer(car);
    car->chassis->setUserIndex(chassisTag);
    car->chassis->setFriction(0.9);

    car->vehicleRaycaster = new btDefaultVehicleRaycaster(physicsWorld);
    car->vehicle = new btRaycastVehicle(car->tuning, car->chassis, car->vehicleRaycaster);
    // Bullet's axis order is right, up, forward, here x, y, z. The upward starting velocity is set
    // before the vehicle is added to the world.
    car->vehicle->setCoordinateSystem(0, 1, 2);
    car->chassis->setLinearVelocity(btVector3(0, 20, 0));
    car->chassis->setDamping(0, car->angularDamping);
    physicsWorld->addVehicle(car->vehicle);

    for (std::size_t k = 0; k < car->wheels.size(); ++k) {
        wheelData& wheel = car->wheels[k];
        // Only a fresh car's connection points are moved into the body frame here.
        if (!loaded)
            for (int i = 0; i < 3; ++i)
                wheel.connectionPoint[i] -= centre[i];
        // The last argument marks wheels from the third one on as front wheels. The radius is the
        // wheel's height half extent.
        btWheelInfo& info = car->vehicle->addWheel(
            btVector3(wheel.connectionPoint[0], wheel.connectionPoint[1], wheel.connectionPoint[2]),
            btVector3(0, -1, 0), btVector3(wheel.axle[0], wheel.axle[1], wheel.axle[2]), wheel.suspensionRestLength,
            static_cast<float>(wheel.halfExtents[1]), car->tuning, k > 1);
        info.m_suspensionStiffness = wheel.suspensionStiffness;
        info.m_wheelsDampingCompression = wheel.dampingCompression;
        info.m_wheelsDampingRelaxation = wheel.dampingRelaxation;
        info.m_frictionSlip = wheel.frictionSlip;
        info.m_rollInfluence = wheel.rollInfluence;
        wheel.inWater = true;
    }

    brickCars.push_back(car);
    carIds.add(static_cast<uint32_t>(car->carId), car);
    // Once the car is registered, each connected client receives its bricks. The engine loop uses
    // the first sound named "Engine", if any.
    for (clientData* client : clients)
        car->sendBricksToClient(*this, client->handle);
    for (std::size_t i = 0; i < soundNames.size(); ++i) {
        if (soundNames[i] == "Engine") {
            car->engineSound = static_cast<int32_t>(i);
            car->enginePitch = 1.0f;
            car->engineLoopId = startSoundLoop(static_cast<int>(i), car, 1.0f);
            break;
        }
    }
    return true;
}
