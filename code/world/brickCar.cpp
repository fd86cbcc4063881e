/*
 * Drives a brick car from key input, describes a car and its bricks to a client, writes the car's
 * per-tick state, and takes a car out of the world. descriptionMessages sends a first message
 * carrying the wheels and the total brick count but no bricks, then chunks of at most
 * bricksPerDescription car-form bricks, each repeating the header with a wheel count of zero and
 * marked as continuing the car's topic. removeBrickCar works in a set order: it stops the engine
 * sound, removes lights, unseats riders, returns drivers to their players, unlists the car,
 * removes it from physics, tells the clients that hold it, and only then frees it.
 */
#include "brickCar.h"

#include "brick.h"
#include "dynamic.h"
#include "packet.h"
#include "quaternion.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>

void writeRotation(zun::packet* p, const btTransform& transform)
{
    btQuaternion q;
    transform.getBasis().getRotation(q);
    zun::quaternion plain;
    plain.x = q.x();
    plain.y = q.y();
    plain.z = q.z();
    plain.w = q.w();
    // Bullet's quaternion is copied component by component into the type writeQuat takes.
    zun::writeQuat(plain, p);
}

void writeTransform(zun::packet* p, const btTransform& transform)
{
    // The origin is narrowed from btScalar to float, three components, before the rotation.
    for (int i = 0; i < 3; ++i)
        p->writeFloat(static_cast<float>(transform.getOrigin()[i]));
    writeRotation(p, transform);
}

bool brickCar::driveCar(bool forward, bool backward, bool left, bool right, bool brakeKey)
{
    // steeringOrBraking is set even when there is no vehicle to drive.
    steeringOrBraking = brakeKey || left || right;
    // Right wins when both are held, backward wins over forward, and a reversed car flips the
    // engine's sign.
    float steering = right ? 1.0f : (left ? -1.0f : 0.0f);
    float engineFactor = backward ? -1.0f : (forward ? 1.0f : 0.0f);
    if (reversed)
        engineFactor = -engineFactor;
    double speed = chassis ? chassis->getLinearVelocity().length() : 0.0;
    // With no vehicle, only the speed check is returned.
    if (!vehicle)
        return speed > maxDrivingSpeed;
    // Runs over the wheels both lists have, so a mismatch between them cannot index past either.
    for (std::size_t i = 0; i < wheels.size() && static_cast<int>(i) < vehicle->getNumWheels(); ++i) {
        const wheelData& wheel = wheels[i];
        int index = static_cast<int>(i);
        // Brake and steering are set only on wheels whose brake or steer value exceeds 0.01, so
        // the other wheels keep theirs.
        if (std::fabs(wheel.brake) > 0.01f)
            vehicle->setBrake(brakeKey ? wheel.brake : 0, index);
        if (std::fabs(wheel.steer) > 0.01f)
            vehicle->setSteeringValue(wheel.steer * steering, index);
        // At or above maxDrivingSpeed the engine force drops to zero until the car slows.
        vehicle->applyEngineForce(speed < maxDrivingSpeed ? wheel.engine * engineFactor : 0, index);
    }
    return speed > maxDrivingSpeed;
}

std::vector<zun::packet> brickCar::descriptionMessages() const
{
    std::vector<zun::packet> messages;
    // Each message opens with a 5-bit type, 10-bit car id and 5-bit wheel count.
    auto header = [&](std::size_t wheelCount) {
        zun::packet p;
        p.writeUInt(defineBrickCarType, 5);
        p.writeUInt(static_cast<uint32_t>(carId), 10);
        p.writeUInt(wheelCount, 5);
        return p;
    };
    zun::packet first = header(wheels.size());
    first.topic = creationOf(topicKind::car, carId);
    // Per wheel: four floats of size and place, nine floats of tuning, then a 20-bit type id.
    for (const wheelData& wheel : wheels) {
        for (double v : {wheel.halfExtents[1], double(wheel.carPosition[0]), double(wheel.carPosition[1]),
                         double(wheel.carPosition[2])})
            first.writeFloat(static_cast<float>(v));
        for (float v : {wheel.brake, wheel.steer, wheel.engine, wheel.suspensionRestLength, wheel.suspensionStiffness,
                        wheel.dampingCompression, wheel.dampingRelaxation, wheel.frictionSlip, wheel.rollInfluence})
            first.writeFloat(v);
        first.writeUInt(static_cast<uint32_t>(wheel.wheelTypeId), 20);
    }
    // The first message states the total brick count with zero bricks of its own.
    first.writeUInt(carBricks.size(), 16);
    first.writeUInt(0, 8);
    messages.push_back(first);
    // The rest go in chunks; each repeats the total, and the last one holds whatever is left.
    for (std::size_t next = 0; next < carBricks.size(); next += bricksPerDescription) {
        std::size_t count = std::min(bricksPerDescription, carBricks.size() - next);
        zun::packet chunk = header(0);
        chunk.topic = topicAbout(topicKind::car, carId);
        chunk.topic.continues = true;
        chunk.writeUInt(carBricks.size(), 16);
        chunk.writeUInt(count, 8);
        for (std::size_t i = next; i < next + count; ++i)
            carBricks[i]->addToPacket(&chunk, true);
        messages.push_back(chunk);
    }
    return messages;
}

void brickCar::sendBricksToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    // Description messages go to the one handle, in order.
    for (zun::packet& message : descriptionMessages())
        world.sendToHandle(handle, message);
}

int brickCar::getPacketBits() const
{
    // Must equal the bits addToPacket writes: 10 + 96 + 32 + 5 = 143 and, per wheel, 96 + 1 = 97,
    // with a rotation counted as 30 bits in both constants.
    return 173 + 127 * static_cast<int>(wheels.size());
}

void brickCar::addToPacket(zun::packet* p) const
{
    p->writeUInt(static_cast<uint32_t>(carId), 10);
    // The chassis is used unchecked: a car must have one when this is called.
    const btTransform& body = chassis->getWorldTransform();
    for (int i = 0; i < 3; ++i)
        p->writeFloat(static_cast<float>(body.getOrigin()[i]));
    p->writeFloat(static_cast<float>(chassis->getLinearVelocity().length()));
    writeRotation(p, body);
    p->writeUInt(wheels.size(), 5);
    for (std::size_t i = 0; i < wheels.size(); ++i) {
        int index = static_cast<int>(i);
        btTransform wheelTransform;
        wheelTransform.setIdentity();
        // A wheel the vehicle lacks goes out as an identity transform, so the count of 5 bits
        // written above stays true.
        if (vehicle && index < vehicle->getNumWheels()) {
            // The wheel's transform is refreshed before it is read.
            vehicle->updateWheelTransform(index, false);
            wheelTransform = vehicle->getWheelInfo(index).m_worldTransform;
        }
        writeTransform(p, wheelTransform);
        p->writeBit(wheels[i].skidding);
    }
}

brickCar::~brickCar()
{
    // The car owns its bricks; the virtual destructor frees wheel and steering bricks whole and
    // takes each brick off its lists.
    for (brick* b : carBricks)
        delete b;
}

void unifiedWorld::removeBrickCar(brickCar* car)
{
    if (!car)
        return;
    if (car->engineLoopId != -1) {
        stopSoundLoop(car->engineLoopId);
        car->engineLoopId = -1;
    }
    // Runs until the list is empty, so each removeLight call must take its light off car->lights.
    while (!car->lights.empty())
        removeLight(car->lights.front());
    // The car's wrench form lights one of its bricks, not the car: that
    // light would outlive the brick it points at.
    for (brick* b : car->carBricks)
        if (b->attachedLight)
            removeLight(b->attachedLight);
    // Everyone seated in the car is lifted out of it, players or not.
    for (dynamic* d : dynamics) {
        // Without the chassis check, a car with none would match every unseated dynamic, whose
        // seatChassis is null.
        if (!car->chassis || d->seatChassis != car->chassis)
            continue;
        // Riders are lifted 10 units clear and keep the car's velocity.
        btTransform lifted = d->getWorldTransform();
        lifted.getOrigin() += btVector3(0, 10, 0);
        d->setWorldTransform(lifted);
        d->setLinearVelocity(car->chassis->getLinearVelocity());
        d->seatChassis = nullptr;
        for (clientData* client : clients)
            if (client->player == d)
                client->sendCameraDetails();
    }
    for (clientData* client : clients) {
        // A driver gets control of its player back, and its saved collision flags, where any were
        // saved, -1 meaning none.
        if (client->drivenCar == car) {
            client->drivenCar = nullptr;
            if (client->player) {
                client->setControlling(client->player);
                client->forceTransformUpdate();
                if (client->player->savedCollisionFlags != -1) {
                    client->player->setCollisionFlags(client->player->savedCollisionFlags);
                    refreshPhysicsObject(client->player);
                }
            }
        }
        // Any wrench dialog open on one of the car's bricks is closed, since those bricks are
        // freed below.
        for (brick* b : car->carBricks)
            if (client->wrenchBrick == b)
                client->closeWrenchDialog();
    }
    auto listed = std::find(brickCars.begin(), brickCars.end(), car);
    if (listed != brickCars.end())
        brickCars.erase(listed);
    const uint32_t carId = static_cast<uint32_t>(car->carId);
    // The id is unmapped only if it still names this car, so another car holding it is left alone.
    if (carIds.find(carId) == car)
        carIds.remove(carId);
    // The bodies leave the physics world before they are deleted below.
    if (physicsWorld) {
        if (car->chassis)
            physicsWorld->removeRigidBody(car->chassis);
        if (car->vehicle)
            physicsWorld->removeVehicle(car->vehicle);
    }
    zun::packet removal;
    removal.topic = removalOf(topicKind::car, car->carId);
    removal.writeUInt(removeCarType, 5);
    removal.writeUInt(static_cast<uint32_t>(car->carId), 10);
    // Only clients holding the car's topic are told.
    sendToHolders(topicKind::car, car->carId, removal);

    // Freed last, after nothing in the world refers to them; deleting the car then frees its
    // bricks.
    delete car->vehicle;
    delete car->vehicleRaycaster;
    if (car->chassis) {
        delete car->chassis->getMotionState();
        delete car->chassis->getCollisionShape();
        delete car->chassis;
    }
    delete car;
}
