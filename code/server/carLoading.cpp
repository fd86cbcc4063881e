/*
 * Builds a car from a series of loadCar messages: one header, a lights message, a wheels message
 * and any number of basic and special brick messages. Each message is read whole into a carPart
 * before any of it takes effect. The client's pending car, counters and pending lights carry the
 * load from one message to the next. Parts may arrive in any order, because the counts of bricks
 * left can go below zero until the header adds to them. Once the header, lights and wheels are in
 * and no bricks are owed, the load is checked. It is then either compiled as a vehicle or planted
 * as loose bricks. An unusable number, an oversized load or a stall drops everything gathered so
 * far.
 */
#include "carLoading.h"

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "brickType.h"
#include "buildingMessages.h"
#include "clock.h"
#include "events.h"
#include "light.h"
#include "logger.h"
#include "messageDispatch.h"
#include "pacedInput.h"
#include "protocol.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Zero is out of range, as is any size above maxCarBrickSize.
bool carSizeInRange(int size)
{
    return size >= 1 && size <= maxCarBrickSize;
}

// Class 1 adds 1000, class 2 adds 2000, and any other class leaves the value as it is. So class 2,
// value 5 gives 2005, while class 3, value 5 gives 5.
int32_t materialOf(unsigned materialClass, unsigned value)
{
    if (materialClass == 1)
        return static_cast<int32_t>(value) + 1000;
    if (materialClass == 2)
        return static_cast<int32_t>(value) + 2000;
    return static_cast<int32_t>(value);
}

// Within the car's reach of its origin, and so a number.
bool carLocal(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::fabs(v) <= maxCarLocalOffset; });
}

// f32 x, f32 y, u10 height in plates, bit half plate, f32 z.
bool readCarPlace(zun::packet* message, brick* b)
{
    // All fields are read before the check, so the read position stays right whatever the result;
    // the caller decides what an unusable place means.
    float x = message->readFloat();
    float y = message->readFloat();
    b->carHeight = static_cast<int32_t>(message->readUInt(10));
    b->halfY = message->readBit();
    float z = message->readFloat();
    b->carPosition[0] = x;
    b->carPosition[1] = y;
    b->carPosition[2] = z;
    return carLocal({x, y, z});
}

// u2 angle, u4 material class, u4 material value, four colour bytes.
void readCarLooks(zun::packet* message, brick* b)
{
    b->angleId = static_cast<int32_t>(message->readUInt(2));
    unsigned materialClass = static_cast<unsigned>(message->readUInt(4));
    unsigned value = static_cast<unsigned>(message->readUInt(4));
    b->material = materialOf(materialClass, value);
    // Each colour byte becomes a fraction of 255: 255 gives 1.0 and 51 gives 0.2.
    for (float& c : b->color)
        c = static_cast<float>(message->readUInt(8)) / 255.0f;
}

// The lights still in the world's list: a script may remove any light.
std::vector<light*> livePendingLights(unifiedWorld& world, clientData* client)
{
    std::vector<light*> live;
    for (light* l : client->pendingLights)
        if (std::find(world.lights.begin(), world.lights.end(), l) != world.lights.end())
            live.push_back(l);
    // The pending list is emptied whether or not its lights were live, so the caller takes over
    // every light returned.
    client->pendingLights.clear();
    return live;
}

// Pending lights were never sent: removing one tells nobody, or a client
// repeating lights messages would flood every other with removals.
void removePendingLights(unifiedWorld& world, clientData* client)
{
    for (light* l : livePendingLights(world, client))
        world.removeLight(l, false);
}

void resetProgress(clientData* client)
{
    // Only progress is cleared. completeIfReady calls this before it reads pendingAsVehicle and
    // pendingPosition, which are left alone, as are the pending car and its lights.
    client->pendingHeaderDone = false;
    client->pendingWheelsDone = false;
    client->pendingLightsDone = false;
    client->pendingBasicLeft = 0;
    client->pendingSpecialLeft = 0;
    client->pendingBricksReceived = 0;
}

struct carLight {
    float colour[3] = {0, 0, 0};
    float offset[3] = {0, 0, 0};
    bool spotlight = false;
    float direction[3] = {0, 0, 0};
    // All defaults are finite, so a light that is not a spot passes the finite check on the fields
    // it never read.
    float cosine = 1;
};

struct carWheel {
    wheelData wheel;
    // Kept as read; it is checked against the world's types only when the wheels are applied.
    int32_t typeId = 0;
};

// One loadCar message as read. Nothing of it has taken effect, so that a
// message cut short is dropped whole.
struct carPart {
    unsigned subType = 0;
    // A number in it is not usable: the whole load is dropped.
    bool badNumber = false;
    int32_t basicCount = 0;
    int32_t specialCount = 0;
    bool asVehicle = false;
    btVector3 position{0, 0, 0};
    std::vector<carLight> lights;
    std::vector<carWheel> wheels;
    // A brick message's count, which the pending count drops by whatever is
    // kept, and its bricks up to where the reading stopped.
    int32_t brickCount = 0;
    std::vector<std::unique_ptr<brick>> bricks;
    // Wheel bricks made, the last perhaps not kept: each takes a number.
    int32_t wheelBricksMade = 0;
    // A special type id that names no type, which ended the reading.
    std::optional<int32_t> unknownTypeId;
};

// Keeps a car brick just read and tells whether to read on: a size outside
// 1..254 ignores the rest of the message, a place that is not a number or
// out of the car's reach drops the load.
bool keepCarBrick(brick* b, bool placeUsable, carPart& part)
{
    // Ownership is taken first, so each early return frees the brick, and only kept bricks reach
    // the part.
    std::unique_ptr<brick> owned(b);
    if (!carSizeInRange(b->widthStuds) || !carSizeInRange(b->heightPlates) || !carSizeInRange(b->lengthStuds))
        return false;
    if (!placeUsable) {
        part.badNumber = true;
        return false;
    }
    part.bricks.push_back(std::move(owned));
    return true;
}

void readHeader(zun::packet* message, carPart& part)
{
    part.basicCount = static_cast<int32_t>(message->readUInt(10));
    part.specialCount = static_cast<int32_t>(message->readUInt(10));
    // Two 6-bit fields are read and discarded, only to keep the read position.
    message->readUInt(6);
    message->readUInt(6);
    part.asVehicle = message->readBit();
    float x = message->readFloat();
    float y = message->readFloat();
    float z = message->readFloat();
    // The car's world position is only checked to be finite; unlike brick places, it has no reach
    // limit.
    part.badNumber = !allFinite({x, y, z});
    part.position = btVector3(x, y, z);
}

void readLights(zun::packet* message, carPart& part)
{
    // The 8-bit count allows up to 255 lights. Reading stops at the first light with an unusable
    // number, and the load is then dropped.
    unsigned count = static_cast<unsigned>(message->readUInt(8));
    for (unsigned i = 0; i < count; ++i) {
        carLight l;
        for (float& c : l.colour)
            c = message->readFloat();
        for (float& o : l.offset)
            o = message->readFloat();
        l.spotlight = message->readBit();
        if (l.spotlight) {
            for (float& d : l.direction)
                d = message->readFloat();
            l.cosine = message->readFloat();
        }
        if (!allFinite({l.colour[0], l.colour[1], l.colour[2], l.offset[0], l.offset[1], l.offset[2], l.direction[0],
                        l.direction[1], l.direction[2], l.cosine})) {
            part.badNumber = true;
            return;
        }
        part.lights.push_back(l);
    }
}

void readWheels(zun::packet* message, carPart& part)
{
    // The 5-bit count allows up to 31 wheels in one message.
    unsigned count = static_cast<unsigned>(message->readUInt(5));
    for (unsigned i = 0; i < count; ++i) {
        float radius = message->readFloat();
        float at[3];
        for (float& a : at)
            a = message->readFloat();
        carWheel read;
        wheelData& wheel = read.wheel;
        for (float* setting : {&wheel.brake, &wheel.steer, &wheel.engine, &wheel.suspensionRestLength,
                               &wheel.suspensionStiffness, &wheel.dampingCompression, &wheel.dampingRelaxation,
                               &wheel.frictionSlip, &wheel.rollInfluence})
            *setting = message->readFloat();
        read.typeId = static_cast<int32_t>(message->readUInt(10));
        // A wheel mounted out of reach, with a setting or radius that is not finite, or with a
        // radius of zero or less drops the whole load.
        if (!carLocal({at[0], at[1], at[2]}) ||
            !allFinite({radius, wheel.brake, wheel.steer, wheel.engine, wheel.suspensionRestLength,
                        wheel.suspensionStiffness, wheel.dampingCompression, wheel.dampingRelaxation,
                        wheel.frictionSlip, wheel.rollInfluence}) ||
            radius <= 0) {
            part.badNumber = true;
            return;
        }
        // Clamping comes after the finite check, so only real numbers are pulled into the wrench's
        // ranges.
        clampWheelSettings(wheel);
        for (int k = 0; k < 3; ++k) {
            wheel.connectionPoint[k] = at[k];
            // The one radius fills all three half extents.
            wheel.halfExtents[k] = radius;
            wheel.carPosition[k] = at[k];
        }
        wheel.axle[0] = -1;
        part.wheels.push_back(read);
    }
}

void readBasicBricks(zun::packet* message, carPart& part)
{
    // The 6-bit count allows up to 63 bricks in one message.
    part.brickCount = static_cast<int32_t>(message->readUInt(6));
    for (int32_t i = 0; i < part.brickCount; ++i) {
        brick* b = new brick();
        bool usable = readCarPlace(message, b);
        // Sizes are 8 bits, so zero and sizes above the limit can arrive and are caught by
        // keepCarBrick.
        b->widthStuds = static_cast<int32_t>(message->readUInt(8));
        b->heightPlates = static_cast<int32_t>(message->readUInt(8));
        b->lengthStuds = static_cast<int32_t>(message->readUInt(8));
        readCarLooks(message, b);
        if (!keepCarBrick(b, usable, part))
            return;
    }
}

// The kind of brick a loaded special type makes: steering wins over wheel.
brick* carBrickOfType(const brickType* type, carPart& part)
{
    // Only wheel bricks are counted in wheelBricksMade; a steering brick is not, even if its type
    // is also a wheel.
    if (type->alias.find("steering") != std::string::npos)
        return new steeringBrick();
    if (type->isWheel) {
        ++part.wheelBricksMade;
        return new wheelBrick();
    }
    return new brick();
}

void readSpecialBricks(unifiedWorld& world, zun::packet* message, carPart& part)
{
    part.brickCount = static_cast<int32_t>(message->readUInt(6));
    for (int32_t i = 0; i < part.brickCount; ++i) {
        // An unknown id stops the reading, but bricks read before it are still kept; the id is
        // logged when the part is applied.
        int32_t typeId = static_cast<int32_t>(message->readUInt(10));
        brickType* type = world.specialType(typeId);
        if (!type) {
            part.unknownTypeId = typeId;
            return;
        }
        brick* b = carBrickOfType(type, part);
        b->special = true;
        b->specialTypeId = typeId;
        // Sizes come from the type rather than the message, so the size check fails only if the
        // type's own size is out of range.
        b->widthStuds = type->widthStuds;
        b->heightPlates = type->heightPlates;
        b->lengthStuds = type->lengthStuds;
        bool usable = readCarPlace(message, b);
        readCarLooks(message, b);
        if (!keepCarBrick(b, usable, part))
            return;
    }
}

carPart readPart(unifiedWorld& world, zun::packet* message)
{
    carPart part;
    part.subType = static_cast<unsigned>(message->readUInt(3));
    // A sub-type matching none of these cases reads nothing more, and applyPart's switch does
    // nothing for it either.
    switch (static_cast<zun::loadCarPart>(part.subType)) {
    case zun::loadCarPart::header:
        readHeader(message, part);
        break;
    case zun::loadCarPart::lights:
        readLights(message, part);
        break;
    case zun::loadCarPart::wheels:
        readWheels(message, part);
        break;
    case zun::loadCarPart::basicBricks:
        readBasicBricks(message, part);
        break;
    case zun::loadCarPart::specialBricks:
        readSpecialBricks(world, message, part);
        break;
    }
    return part;
}

void applyLights(unifiedWorld& world, clientData* client, const carPart& part)
{
    // Lights of an earlier lights message are in the world's list too.
    removePendingLights(world, client);
    // Because earlier lights are removed first, a later lights message replaces this set rather
    // than adding to it.
    client->pendingLightsDone = true;
    for (const carLight& l : part.lights) {
        // Each light is added at the origin, with its place on the car kept as carOffset.
        light* made = world.addLight(btVector3(l.colour[0], l.colour[1], l.colour[2]), btVector3(0, 0, 0), true);
        for (int k = 0; k < 3; ++k)
            made->carOffset[k] = l.offset[k];
        made->spotlight = l.spotlight;
        if (l.spotlight) {
            for (int k = 0; k < 3; ++k)
                made->spotDirection[k] = l.direction[k];
            // The cone is stored as an angle. The cosine is clamped so acos gives a number: 0.5
            // gives about 1.047 radians, and 1.3 is taken as 1, giving 0.
            made->spotDirection[3] = std::acos(std::clamp(l.cosine, -1.0f, 1.0f));
        }
        client->pendingLights.push_back(made);
    }
}

void logUnknownType(clientData* client, int32_t typeId)
{
    logBadInput(client, inputLogLevel::error, "carTypeId",
                "Invalid typeID " + std::to_string(typeId) + " on special brick carPlant request.");
}

void applyWheels(unifiedWorld& world, clientData* client, const carPart& part)
{
    client->pendingWheelsDone = true;
    for (carWheel read : part.wheels) {
        // Every wheel takes the next number, even one whose type is then found wrong, so numbers
        // stay in step with the wheels read.
        read.wheel.wheelNumber = client->nextWheelNumber++;
        brickType* type = world.specialType(read.typeId);
        if (!type)
            logUnknownType(client, read.typeId);
        else if (!type->isWheel)
            logBadInput(client, inputLogLevel::error, "carWheelType",
                        "Wheel brick data type " + std::to_string(read.typeId) + "/" + type->alias +
                            " from loaded car is not wheel?");
        else
            read.wheel.wheelTypeId = read.typeId;
        client->pendingCar->wheels.push_back(read.wheel);
    }
}

// The count drops by the message's full count, whatever is kept.
void applyBricks(clientData* client, carPart& part, int32_t& left)
{
    left -= part.brickCount;
    client->pendingBricksReceived += part.brickCount;
    // The counter advances by every wheel brick made, kept or not. With the counter at 4 and three
    // made, the last rejected, the kept two get 4 and 5 and the counter ends at 7.
    int32_t wheelNumber = client->nextWheelBrickNumber;
    client->nextWheelBrickNumber += part.wheelBricksMade;
    for (std::unique_ptr<brick>& b : part.bricks) {
        if (b->isWheel)
            static_cast<wheelBrick*>(b.get())->wheelNumber = wheelNumber++;
        b->ownerId = client->accountId;
        // release passes each brick from the part to the pending car.
        client->pendingCar->carBricks.push_back(b.release());
    }
    if (part.unknownTypeId)
        logUnknownType(client, *part.unknownTypeId);
}

void applyPart(unifiedWorld& world, clientData* client, carPart& part)
{
    switch (static_cast<zun::loadCarPart>(part.subType)) {
    case zun::loadCarPart::header:
        // Counts add rather than replace, so bricks that came before the header are set against
        // them: 10 bricks first leave -10, and a header of 10 brings it to 0.
        client->pendingBasicLeft += part.basicCount;
        client->pendingSpecialLeft += part.specialCount;
        client->pendingAsVehicle = part.asVehicle;
        client->pendingPosition = part.position;
        client->pendingHeaderDone = true;
        return;
    case zun::loadCarPart::lights:
        applyLights(world, client, part);
        return;
    case zun::loadCarPart::wheels:
        applyWheels(world, client, part);
        return;
    case zun::loadCarPart::basicBricks:
        applyBricks(client, part, client->pendingBasicLeft);
        return;
    case zun::loadCarPart::specialBricks:
        applyBricks(client, part, client->pendingSpecialLeft);
        return;
    }
}

bool tooLarge(const clientData* client)
{
    // A count below zero adds nothing owed, since those bricks are already in
    // pendingBricksReceived.
    int64_t expected = std::max(client->pendingBasicLeft, 0) + std::max(client->pendingSpecialLeft, 0);
    return client->pendingBricksReceived + expected > maxLoadedCarBricks ||
           client->pendingCar->wheels.size() > maxLoadedCarWheels;
}

uint32_t loaderHost(const clientData* client)
{
    // A client with no handle counts as host 0.
    return client->handle ? client->handle->clientAddress.host : 0;
}

void placeAsVehicle(unifiedWorld& world, clientData* client, brickCar* car)
{
    float heightShift = 0;
    double position[3] = {client->pendingPosition.x(), client->pendingPosition.y(), client->pendingPosition.z()};
    std::vector<light*> lamps = livePendingLights(world, client);
    // The lights are taken first so that a failed compile can remove them along with deleting the
    // car.
    if (!world.compileBrickCar(car, heightShift, true, position)) {
        for (light* l : lamps)
            world.removeLight(l, false);
        delete car;
        return;
    }
    car->loaderHost = loaderHost(client);
    for (light* l : lamps) {
        l->attachedCar = car;
        // Each light's height offset is moved by the shift the compile reports.
        l->carOffset[1] -= heightShift;
        car->lights.push_back(l);
        // Each light is sent only here, once it belongs to a placed car.
        world.tellLight(*l);
    }
}

void placeAsBricks(unifiedWorld& world, clientData* client, brickCar* car)
{
    for (brick* b : car->carBricks) {
        if (!b->isWheel)
            continue;
        auto* wheeled = static_cast<wheelBrick*>(b);
        // Settings come from the wheels record whose wheelNumber matches the brick's; a brick with
        // no match keeps its own.
        for (const wheelData& record : car->wheels) {
            if (record.wheelNumber != wheeled->wheelNumber)
                continue;
            wheelData& target = wheeled->wheel;
            target.brake = record.brake;
            target.steer = record.steer;
            target.engine = record.engine;
            target.suspensionRestLength = record.suspensionRestLength;
            target.suspensionStiffness = record.suspensionStiffness;
            target.dampingCompression = record.dampingCompression;
            target.dampingRelaxation = record.dampingRelaxation;
            target.frictionSlip = record.frictionSlip;
            target.rollInfluence = record.rollInfluence;
            break;
        }
    }
    // Room is made for the whole car at once, before any brick is added.
    const std::size_t count = world.makeRoomForBricks(car->carBricks.size());
    makeRoom(world.newBricks, count);
    for (brick* b : car->carBricks) {
        // Announced with the tick's batch, as planted bricks are.
        if (!b->calcGridFromCarPos(client->pendingPosition) || !world.addBrick(b, true, true, false)) {
            // A brick that cannot be put on the grid or added is freed and skipped, and the rest
            // of the car is still planted.
            delete b;
            continue;
        }
        world.announceLater(b);
        client->ownBricks.push_back(b);
        // Each planted brick joins the client's own list and undo list by its network id.
        client->undoList.push_back(b->netId);
    }
    // Emptied before the car is deleted, as its bricks are now in the world or already freed.
    car->carBricks.clear();
    // Loose bricks carry no lights, so the pending ones are removed without being announced.
    removePendingLights(world, client);
    delete car;
}

// Loaded cars stay when their loader leaves, so they count against the
// address they came from: a client that reconnects finds its earlier cars
// counted, and players who share an address have an allowance each.
bool carAllowanceSpent(const unifiedWorld& world, const clientData* client)
{
    const uint32_t host = loaderHost(client);
    auto fromHost = [host](const clientData* c) { return loaderHost(c) == host; };
    auto loadedFromHost = [host](const brickCar* car) { return car->loaderHost == host; };
    // Counts the clients at the loader's address, at least 1. Two players sharing an address may
    // have twice maxLoadedCarsPerClient cars between them.
    std::size_t connections = std::max<std::size_t>(1, std::ranges::count_if(world.clients, fromHost));
    return static_cast<std::size_t>(std::ranges::count_if(world.brickCars, loadedFromHost)) >=
           maxLoadedCarsPerClient * connections;
}

void completeIfReady(unifiedWorld& world, clientData* client)
{
    if (client->pendingBasicLeft > 0 || client->pendingSpecialLeft > 0 || !client->pendingLightsDone ||
        !client->pendingWheelsDone)
        return;
    resetProgress(client);
    brickCar* car = client->pendingCar;
    uint32_t now = zun::getTicks();
    // Every check runs and each refusal prints its own message, rather than stopping at the first.
    bool refused = false;
    // A car of one brick is refused with the same message as an empty one.
    if (car->carBricks.size() < 2) {
        client->bottomPrint("There were no bricks in your car to load!", 5000);
        refused = true;
    }
    // A client that has not had a car accepted yet need not wait.
    if (client->lastCarLoadMs != 0 && zun::msSince(now, client->lastCarLoadMs) < carLoadIntervalMs) {
        client->bottomPrint("Please wait a bit longer before planting another car!", 5000);
        refused = true;
    }
    if (!client->canBuild) {
        client->bottomPrint("You cannot build!", 5000);
        refused = true;
    }
    if (client->pendingAsVehicle && carAllowanceSpent(world, client)) {
        client->bottomPrint("You already have " + std::to_string(maxLoadedCarsPerClient) + " cars in the world!",
                            5000);
        refused = true;
    }
    // The net id is kept so the client can be looked up again after the event.
    int32_t netId = client->netId;
    // The event fires even for a load already refused, while the car is still pending.
    bool cancelled = clientTryLoadCarEvent(client, car, client->pendingAsVehicle);
    // A listener may have kicked the client; its disconnect freed the load.
    if (world.clientByNetId(netId) != client)
        return;
    if (refused || cancelled) {
        dropPendingCar(world, client);
        return;
    }
    // Only an accepted load sets the interval clock. pendingCar is cleared because the car now
    // belongs to the placing function.
    client->lastCarLoadMs = now;
    client->pendingCar = nullptr;
    if (client->pendingAsVehicle)
        placeAsVehicle(world, client, car);
    else
        placeAsBricks(world, client, car);
}

} // namespace

void handleLoadCar(unifiedWorld& world, clientData* client, zun::packet* message)
{
    // The part is read in full before the length check, so a message cut short leaves no trace.
    carPart part = readPart(world, message);
    if (endedEarly(client, message, clientMessage::loadCar))
        return;
    // The first message of any kind starts the pending car.
    if (!client->pendingCar)
        client->pendingCar = new brickCar();
    // Every message, even one about to be dropped, resets the clock that dropStalledCarLoad
    // checks.
    client->lastCarPacketMs = zun::getTicks();
    client->pendingCar->ownerId = client->accountId;
    if (part.badNumber) {
        logBadInput(client, inputLogLevel::error, "carBadNumber",
                    "Car load from " + client->playerName + " dropped: a number in it is not usable.");
        dropPendingCar(world, client);
        return;
    }
    applyPart(world, client, part);
    // The check comes after applying, so the part that crosses a limit is what drops the load.
    if (tooLarge(client)) {
        logBadInput(client, inputLogLevel::error, "carTooLarge",
                    "Car load from " + client->playerName + " dropped: too large.");
        dropPendingCar(world, client);
        return;
    }
    // Without a header, no completion is tried, even if lights and wheels are done and no bricks
    // are owed.
    if (client->pendingHeaderDone)
        completeIfReady(world, client);
}

void dropPendingCar(unifiedWorld& world, clientData* client)
{
    // Lights are removed before the car they were meant for is deleted; resetProgress then makes
    // the next message start a new load.
    removePendingLights(world, client);
    delete client->pendingCar;
    client->pendingCar = nullptr;
    resetProgress(client);
}

void dropStalledCarLoad(unifiedWorld& world, clientData* client)
{
    // Only a load idle for more than stalledCarLoadMs since its last message is dropped; a load
    // still arriving, or no load at all, is left alone.
    if (!client->pendingCar || zun::msSince(zun::getTicks(), client->lastCarPacketMs) <= stalledCarLoadMs)
        return;
    zun::info("User: " + client->playerName + " has a partially loaded car that will now be deleted.");
    dropPendingCar(world, client);
}
