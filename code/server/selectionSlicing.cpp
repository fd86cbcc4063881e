/*
 * Turns a box a player draws into a brick car made of their own bricks inside it.
 * handleSelectionBox checks and paces the box, then clientDrewSelection runs scanSelection,
 * buildSlicedCar and removeSlicedBricks in that order, and a failed step stops the rest. Each
 * source is kept with its net id, so steps that run after script events only touch bricks still in
 * the world under the same id. Lights move from sources to their copies while the car is built,
 * and giveUp puts them back when the car is abandoned.
 */
#include "selectionSlicing.h"

#include "brick.h"
#include "brickCar.h"
#include "clock.h"
#include "dynamic.h"
#include "events.h"
#include "light.h"
#include "inputLogLimit.h"
#include "messageDispatch.h"
#include "unifiedWorld.h"

#include <iostream>
#include <string>

namespace {

// A copy of a world brick for a car: its place, looks, kind and size, and
// the settings of a wheel or steering brick; nothing else.
brick* copyForCar(const brick& source)
{
    brick* copy = nullptr;
    // A brick flagged as both wheel and steering is copied as a wheel, since the wheel test comes
    // first. Fields not set below keep whatever a newly constructed brick holds.
    if (source.isWheel) {
        auto* wheel = new wheelBrick();
        wheel->wheel = static_cast<const wheelBrick&>(source).wheel;
        copy = wheel;
    } else if (source.isSteering) {
        const auto& from = static_cast<const steeringBrick&>(source);
        auto* steering = new steeringBrick();
        steering->noHeightFix = from.noHeightFix;
        steering->angularDamping = from.angularDamping;
        steering->massPerBrick = from.massPerBrick;
        copy = steering;
    } else {
        copy = new brick();
    }
    copy->gridX = source.gridX;
    copy->gridY = source.gridY;
    copy->gridZ = source.gridZ;
    copy->halfX = source.halfX;
    copy->halfY = source.halfY;
    copy->halfZ = source.halfZ;
    copy->angleId = source.angleId;
    for (int i = 0; i < 4; ++i)
        copy->color[i] = source.color[i];
    copy->material = source.material;
    copy->special = source.special;
    copy->specialTypeId = source.specialTypeId;
    copy->widthStuds = source.widthStuds;
    copy->heightPlates = source.heightPlates;
    copy->lengthStuds = source.lengthStuds;
    return copy;
}

// A light a copy took over from its source brick.
struct movedLight {
    slicedSource from;
    light* lamp;
    // Looked up again in giveUp, so a lamp that a script removed in the meantime is left alone.
    int32_t lightId;
};

// The world as it was: each light back on its source (or gone with it),
// then the copies and the car deleted.
void giveUp(unifiedWorld& world, brickCar* car, const std::vector<movedLight>& moved)
{
    for (const movedLight& m : moved) {
        if (world.lightByLightId(m.lightId) != m.lamp)
            continue;
        if (m.lamp->attachedBrick)
            m.lamp->attachedBrick->attachedLight = nullptr;
        m.lamp->attachedBrick = nullptr;
        brick* source = world.brickByNetId(m.from.netId);
        // The lamp goes back only when the same source is still in the world under its id and has
        // gained no light of its own; otherwise there is no brick for it to sit on, and it is
        // removed.
        if (source == m.from.source && !source->attachedLight) {
            m.lamp->attachedBrick = source;
            source->attachedLight = m.lamp;
        } else {
            world.removeLight(m.lamp);
        }
    }
    delete car;
}

} // namespace

bool AllButMeAabbResultCallback::process(const btBroadphaseProxy* proxy)
{
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    // Returning true lets the test visit every overlapping proxy; only the slicer's own avatar is
    // left out.
    if (object != excludedObject)
        collisionObjects.push_back(object);
    return true;
}

sliceSelection scanSelection(const btVector3& cornerA, const btVector3& cornerB, unifiedWorld& world,
                             clientData* client)
{
    sliceSelection selection;
    if (!client->player || !world.physicsWorld)
        return selection;
    AllButMeAabbResultCallback found;
    found.excludedObject = client->player;
    world.physicsWorld->getBroadphase()->aabbTest(cornerA, cornerB, found);
    if (found.collisionObjects.empty())
        return selection;
    // The logged count covers every object the box touched, including foreign bricks and other
    // bodies.
    logBadInput(client, inputLogLevel::info, "slicing",
                client->playerName + " is slicing: " + std::to_string(found.collisionObjects.size()) + " bricks");
    bool toldForeign = false;
    for (const btCollisionObject* object : found.collisionObjects) {
        if (object->getUserIndex() != brickTag)
            continue;
        auto* b = static_cast<brick*>(object->getUserPointer());
        // Only bricks owned by the slicer's account are taken. The first foreign brick prints a
        // notice once per box, and later ones print nothing.
        if (b->ownerId == client->accountId) {
            selection.own.push_back({b, b->netId});
        } else if (!toldForeign) {
            client->bottomPrint("You can only slice your own bricks!", 7000);
            toldForeign = true;
        }
    }
    // Over the limit nothing is taken: 10,001 own bricks leave `own` empty and `proceed` false. A
    // box with no own bricks at all still returns `proceed` true, and buildSlicedCar then gives it
    // up.
    if (selection.own.size() > maxSlicedBricks) {
        std::string count = std::to_string(selection.own.size());
        logBadInput(client, inputLogLevel::info, "sliceLimit", count + " of those bricks were theirs.");
        client->bottomPrint("Car brick limit reached: [colour='FFFF0000']" + count + "[colour='FFFFFFFF']/" +
                                std::to_string(maxSlicedBricks),
                            7000);
        selection.own.clear();
        return selection;
    }
    selection.proceed = true;
    return selection;
}

brickCar* buildSlicedCar(unifiedWorld& world, clientData* client, const sliceSelection& selection)
{
    auto* car = new brickCar();
    car->ownerId = client->accountId;
    std::vector<movedLight> moved;
    bool anyPlain = false;
    for (const slicedSource& from : selection.own) {
        brick* copy = copyForCar(*from.source);
        // A car needs at least one brick that is neither wheel nor steering, so a box holding two
        // wheels and one steering brick is given up below.
        anyPlain = anyPlain || (!copy->isWheel && !copy->isSteering);
        // The compiler turns the lights of a car's bricks into car lights,
        // but deletes wheel bricks as it makes them wheels: a wheel's light
        // stays on its source and leaves with it.
        if (light* lamp = from.source->attachedLight; lamp && !copy->isWheel) {
            lamp->attachedBrick = copy;
            copy->attachedLight = lamp;
            from.source->attachedLight = nullptr;
            moved.push_back({from, lamp, lamp->lightId});
            std::cout << "Car in slice has attached light!\n" << std::flush;
        }
        car->carBricks.push_back(copy);
    }
    if (car->carBricks.empty() || !anyPlain) {
        giveUp(world, car, moved);
        return nullptr;
    }
    // The id is taken before the event, so a client record that was freed or reused at that id
    // during the event is not taken for the slicer.
    int32_t netId = client->netId;
    bool cancelled = clientTryLoadCarEvent(client, car, true);
    // A listener that kicked the slicer leaves nobody to give the car to.
    if (cancelled || world.clientByNetId(netId) != client) {
        giveUp(world, car, moved);
        return nullptr;
    }
    float heightShift = 0;
    double unused[3] = {0, 0, 0};
    // After a failure giveUp leaves the world as it was; on success this car is returned and
    // handed to removeSlicedBricks.
    if (!world.compileBrickCar(car, heightShift, false, unused)) {
        client->bottomPrint("Wheels must face the same direction, and you need *one* steering wheel!", 5000);
        giveUp(world, car, moved);
        return nullptr;
    }
    return car;
}

void removeSlicedBricks(unifiedWorld& world, const sliceSelection& selection, brickCar* car)
{
    std::vector<brick*> gone;
    gone.reserve(selection.own.size());
    // A source that a script removed, or whose id now holds another brick, is left out so it is
    // not removed twice.
    for (const slicedSource& from : selection.own)
        if (world.brickByNetId(from.netId) == from.source)
            gone.push_back(from.source);
    // The new chassis overlaps every source brick, and the broadphase forgets
    // a removed body's pairs by walking all pairs. Out of the physics world
    // while the sources leave, the chassis's pairs go in one walk rather than
    // one walk per brick.
    btRigidBody* chassis = car ? car->chassis : nullptr;
    btBroadphaseProxy* proxy = chassis ? chassis->getBroadphaseHandle() : nullptr;
    // With no car, no chassis proxy or no physics world, the bricks go in one batch without taking
    // the chassis out.
    if (!proxy || !world.physicsWorld) {
        world.removeBrickBatch(gone);
        return;
    }
    // Group and mask are read before the removal because re-adding the chassis needs them to keep
    // its collision filtering.
    int group = proxy->m_collisionFilterGroup;
    int mask = proxy->m_collisionFilterMask;
    world.physicsWorld->removeRigidBody(chassis);
    world.removeBrickBatch(gone);
    world.physicsWorld->addRigidBody(chassis, group, mask);
}

void clientDrewSelection(const btVector3& cornerA, const btVector3& cornerB, unifiedWorld& world,
                         clientData* client)
{
    sliceSelection selection = scanSelection(cornerA, cornerB, world, client);
    if (!selection.proceed)
        return;
    if (brickCar* car = buildSlicedCar(world, client, selection))
        removeSlicedBricks(world, selection, car);
}

void handleSelectionBox(unifiedWorld& world, clientData* client, zun::packet* message)
{
    float v[6];
    for (float& f : v)
        f = message->readFloat();
    if (endedEarly(client, message, clientMessage::selectionBox))
        return;
    if (!allFinite({v[0], v[1], v[2], v[3], v[4], v[5]})) {
        logBadInput(client, inputLogLevel::debug, "sliceNotANumber",
                    "Ignoring a selection box from " + client->playerName + " that is not a number");
        return;
    }
    uint32_t now = zun::getTicks();
    // A client's first box always passes. The time is stored only for boxes that pass every check,
    // so a dropped box does not restart the wait: with boxes at 0, 600 and 1000 ms, the second is
    // dropped and the third accepted, because 1000 is not below the interval.
    if (client->lastSelectionMs && zun::msSince(now, *client->lastSelectionMs) < selectionIntervalMs) {
        logBadInput(client, inputLogLevel::debug, "slicePace",
                    "Dropping a selection box from " + client->playerName + " within a second of the last");
        return;
    }
    client->lastSelectionMs = now;
    clientDrewSelection(btVector3(v[0], v[1], v[2]), btVector3(v[3], v[4], v[5]), world, client);
}
