/*
 * Handles clients' plant, undo and wrench messages. Plants and undos go through build, which
 * applies them at once when none are waiting and the pace allows. Otherwise it queues them in
 * heldBackBuilds, up to maxHeldBackBuilds, and applyHeldBackBuilds drains those queues later as
 * the pace allows. sendWrenchDialog and sendCarWrenchDialog remember the target in wrenchBrick and
 * write a wheel, steering or plain-brick form. handleSubmitWrench reads the answer in the same
 * layout and applies it, charging what a plain-brick form sent everyone against the client's pace.
 */
#include "buildingMessages.h"

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "brickType.h"
#include "events.h"
#include "light.h"
#include "clock.h"
#include "messageDispatch.h"
#include "pacedInput.h"
#include "physicsWorld.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>

namespace {

zun::packet dialogHeader()
{
    zun::packet p;
    // Every wrench dialog begins with this 5-bit type. The form bits written after it are read
    // back by handleSubmitWrench in the same order.
    p.writeUInt(wrenchDialogType, 5);
    return p;
}

// One client's bad plant or wrench data, as a limited error line.
void refuse(clientData* client, const char* line)
{
    // The same text is passed both as the tag and as the message.
    logBadInput(client, inputLogLevel::error, line, line);
}

buildRequest readPlant(zun::packet* message)
{
    buildRequest plant;
    // The layout is x and z in 14 bits and y in 16, each followed by its half-step bit. Then come
    // four colour floats, a 2-bit angle, a 16-bit material, and a bit that chooses between a
    // 10-bit special type id and three 8-bit dimensions.
    plant.x = static_cast<uint32_t>(message->readUInt(14));
    plant.halfX = message->readBit();
    plant.y = static_cast<uint32_t>(message->readUInt(16));
    plant.halfY = message->readBit();
    plant.z = static_cast<uint32_t>(message->readUInt(14));
    plant.halfZ = message->readBit();
    for (float& c : plant.color)
        c = message->readFloat();
    plant.angle = static_cast<int>(message->readUInt(2));
    plant.material = static_cast<int>(message->readUInt(16));
    plant.basic = message->readBit();
    if (!plant.basic) {
        plant.typeId = static_cast<uint32_t>(message->readUInt(10));
    } else {
        plant.width = static_cast<int>(message->readUInt(8));
        plant.height = static_cast<int>(message->readUInt(8));
        plant.length = static_cast<int>(message->readUInt(8));
    }
    return plant;
}

// The brick the plant asks for, not yet in the world; null after its
// refusal.
brick* plantedBrick(unifiedWorld& world, clientData* client, const buildRequest& plant)
{
    brick* planted = nullptr;
    if (!plant.basic) {
        // Ten bits allow ids up to 1023 whatever the loader holds, so the id is checked against
        // the type list before it is indexed.
        if (!world.loader || plant.typeId >= world.loader->brickTypes.size()) {
            refuse(client, "Invalid type ID for client planted special brick!");
            return nullptr;
        }
        brickType* type = world.loader->brickTypes[plant.typeId];
        if (!type->special) {
            refuse(client, "Client somehow planted non-special brick as special.");
            return nullptr;
        }
        // A wheel type makes a wheelBrick and an alias containing "steering" makes a
        // steeringBrick. Any other special type makes a plain brick.
        if (type->isWheel)
            planted = new wheelBrick();
        else if (type->alias.find("steering") != std::string::npos)
            planted = new steeringBrick();
        else
            planted = new brick();
        planted->specialTypeId = static_cast<int32_t>(plant.typeId);
    } else {
        // Zero is refused on each side; the 8-bit fields already cap each side at 255.
        if (plant.width < 1 || plant.height < 1 || plant.length < 1) {
            refuse(client, "Client planted brick with invalid dims.");
            return nullptr;
        }
        planted = new brick();
        planted->widthStuds = plant.width;
        planted->heightPlates = plant.height;
        planted->lengthStuds = plant.length;
    }
    const float* color = plant.color;
    // This check runs after the brick is allocated, so each refusal from here on deletes it.
    if (!allFinite({color[0], color[1], color[2], color[3]})) {
        refuse(client, "Client planted a brick whose colour is not a number.");
        delete planted;
        return nullptr;
    }
    if (!validMaterial(plant.material)) {
        logBadInput(client, inputLogLevel::error, "plantMaterial",
                    "Client planted a brick of material " + std::to_string(plant.material) +
                        ", which is no material.");
        delete planted;
        return nullptr;
    }
    planted->ownerId = client->accountId;
    // The 14-bit fields are shifted to centre on zero. x = 0 gives grid -8192, 8192 gives 0, and
    // 16383 gives 8191. y is not shifted and stays unsigned.
    planted->gridX = static_cast<int16_t>(static_cast<int32_t>(plant.x) - 8192);
    planted->gridY = static_cast<uint16_t>(plant.y);
    planted->gridZ = static_cast<int16_t>(static_cast<int32_t>(plant.z) - 8192);
    planted->halfX = plant.halfX;
    planted->halfY = plant.halfY;
    planted->halfZ = plant.halfZ;
    std::copy(color, color + 4, planted->color);
    planted->angleId = plant.angle;
    planted->material = plant.material;
    planted->special = !plant.basic;
    return planted;
}

void applyPlant(unifiedWorld& world, clientData* client, const buildRequest& plant)
{
    // A right to build taken away while the plant waited holds for it too.
    if (!client->canBuild) {
        client->bottomPrint("You cannot build!", 5000);
        return;
    }
    brick* planted = plantedBrick(world, client, plant);
    if (!planted)
        return;
    // Nothing else holds a brick the world refused, so it is deleted here.
    if (!world.addBrick(planted, true, true, false)) {
        client->bottomPrint("Could not plant brick!", 4000);
        delete planted;
        return;
    }
    // The brick goes out with the tick's others, and its part is charged then.
    world.announceLater(planted, client);
    client->ownBricks.push_back(planted);
    decorationSound(world, client, "ClickPlant", planted->worldCentre());
    // The undo list keeps the net id, not the pointer, so a later undo looks the brick up again.
    client->undoList.push_back(planted->netId);
    clientPlantBrickEvent(client, planted);
}

void applyUndo(unifiedWorld& world, clientData* client)
{
    if (client->undoList.empty())
        return;
    // The newest entry is popped even when it no longer names the player's brick. A stale entry
    // therefore uses up one undo, and the next press reaches the entry before it.
    int32_t id = client->undoList.back();
    client->undoList.pop_back();
    // A brick gone by other means leaves the player's list but not its undo
    // entries: the brick named is undone only while still the player's.
    brick* b = world.brickByNetId(static_cast<uint32_t>(id));
    if (!b || !client->ownBricks.contains(b))
        return;
    // The centre is taken before removal, for the sound played afterwards.
    btVector3 centre = b->worldCentre();
    world.removeBrickBy(b, client);
    decorationSound(world, client, "BrickBreak", centre);
}

// The build pace and the player's part of the share allow one more.
bool buildFits(clientData* client, uint32_t now)
{
    // Both the build pace's own readiness and the player's action share, for a change costing
    // brickChangeEstimate, must allow it.
    return client->paces.builds.ready(now) && client->paces.actionFits(now, brickChangeEstimate);
}

// Counts the attempt against the build pace, then applies it. May run
// script listeners, which may remove any object or client.
void applyBuild(unifiedWorld& world, clientData* client, const buildRequest& request, uint32_t now)
{
    // The pace is taken before applying, so a plant refused later still counts against it.
    client->paces.builds.take(now);
    if (request.undo)
        applyUndo(world, client);
    else
        applyPlant(world, client, request);
}

// At once when nothing waits before it and the pace allows; else in line
// while the line has room; else refused with a line to the player.
void build(unifiedWorld& world, clientData* client, const buildRequest& request)
{
    uint32_t now = zun::getTicks();
    // A request goes straight through only while the queue is empty, which keeps arrival order: a
    // new plant never overtakes one that is waiting.
    if (client->paces.heldBackBuilds.empty() && buildFits(client, now)) {
        applyBuild(world, client, request, now);
        return;
    }
    // With maxHeldBackBuilds already waiting, the request is dropped rather than queued.
    if (client->paces.heldBackBuilds.size() < maxHeldBackBuilds) {
        client->paces.heldBackBuilds.push_back(request);
        return;
    }
    const std::string line = "Building too fast: a plant or undo was refused.";
    // The bottom print goes out only when buildRefusalLines admits it; logBadInput is called on
    // every refusal.
    if (client->buildRefusalLines.admit(now, line))
        client->bottomPrint(line, 3000);
    logBadInput(client, inputLogLevel::debug, "buildPace",
                "Refusing a plant or undo from " + client->playerName + ": " + std::to_string(maxHeldBackBuilds) +
                    " already wait for its pace.");
}

} // namespace

void handlePlantBrick(unifiedWorld& world, clientData* client, zun::packet* message)
{
    // This is checked before the packet is read. applyPlant checks again when the plant is
    // applied, which may be later.
    if (!client->canBuild) {
        client->bottomPrint("You cannot build!", 5000);
        return;
    }
    buildRequest plant = readPlant(message);
    // A packet too short for every field is refused before anything is queued.
    if (endedEarly(client, message, clientMessage::plantBrick))
        return;
    build(world, client, plant);
}

void handleUndoBrick(unifiedWorld& world, clientData* client)
{
    // A waiting plant may yet give it something to undo.
    if (client->undoList.empty() && client->paces.heldBackBuilds.empty())
        return;
    build(world, client, buildRequest{.undo = true});
}

void applyHeldBackBuilds(unifiedWorld& world)
{
    // By net id: a plant's listeners may remove any client.
    std::vector<worldRef<clientData>> waiting;
    // The waiting clients are gathered before any build applies, so the walk below does not depend
    // on world.clients staying unchanged.
    for (clientData* client : world.clients)
        if (!client->paces.heldBackBuilds.empty())
            waiting.push_back({client, client->netId});
    uint32_t now = zun::getTicks();
    for (const worldRef<clientData>& ref : waiting) {
        for (;;) {
            // The same net id must still name the same client. Once it is gone or replaced, the
            // rest of that queue is left.
            clientData* client = world.clientByNetId(ref.id);
            if (client != ref.at)
                break;
            inputPaces& paces = client->paces;
            // Each queue is drained in order until it is empty or its pace stops it. One now
            // serves the whole pass.
            if (paces.heldBackBuilds.empty() || !buildFits(client, now))
                break;
            // The request is copied before the pop, since applying it may remove the client and
            // its queue with it.
            buildRequest next = paces.heldBackBuilds.front();
            paces.heldBackBuilds.pop_front();
            applyBuild(world, client, next, now);
        }
    }
}

void clampWheelSettings(wheelData& wheel)
{
    // Each setting is held to a fixed range. For example, an engine of 5000 becomes 2000 and a
    // steer of -4 becomes -3.1415.
    wheel.brake = std::clamp(wheel.brake, 0.0f, 2000.0f);
    wheel.steer = std::clamp(wheel.steer, -3.1415f, 3.1415f);
    wheel.engine = std::clamp(wheel.engine, -2000.0f, 2000.0f);
    wheel.suspensionRestLength = std::clamp(wheel.suspensionRestLength, 0.1f, 5.0f);
    wheel.suspensionStiffness = std::clamp(wheel.suspensionStiffness, 1.0f, 1000.0f);
    wheel.frictionSlip = std::clamp(wheel.frictionSlip, 0.1f, 10.0f);
    wheel.rollInfluence = std::clamp(wheel.rollInfluence, 0.1f, 10.0f);
    wheel.dampingCompression = std::clamp(wheel.dampingCompression, 1.0f, 100.0f);
    wheel.dampingRelaxation = std::clamp(wheel.dampingRelaxation, 1.0f, 100.0f);
}

namespace {

void applyWheelSettings(clientData* client, const float (&v)[9], wheelData& wheel)
{
    // All nine must be finite before any is stored: std::clamp returns a NaN unchanged, so the
    // clamp alone would let it reach the wheel.
    if (!allFinite({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]})) {
        refuse(client, "Client submitted wheel wrench data that is not a number.");
        return;
    }
    // The order matches the nine floats sendWrenchDialog writes for a wheel.
    wheel.brake = v[0];
    wheel.steer = v[1];
    wheel.engine = v[2];
    wheel.suspensionRestLength = v[3];
    wheel.suspensionStiffness = v[4];
    wheel.frictionSlip = v[5];
    wheel.rollInfluence = v[6];
    wheel.dampingCompression = v[7];
    wheel.dampingRelaxation = v[8];
    clampWheelSettings(wheel);
}

// Each returns the messages it sent everyone.
std::size_t restartBrickLoop(unifiedWorld& world, brick* target, int sound)
{
    std::size_t sent = 0;
    // -1 marks no loop. Stopping a loop is one message to everyone and starting one is another, so
    // replacing a loop counts 2.
    if (target->loopId != -1) {
        world.stopSoundLoop(target->loopId);
        target->loopId = -1;
        ++sent;
    }
    // Sound 0 asks for no loop, so the old one is only stopped.
    if (sound == 0)
        return sent;
    btVector3 at = target->worldCentre();
    target->loopId = world.startSoundLoop(sound, static_cast<float>(at.x()), static_cast<float>(at.y()),
                                          static_cast<float>(at.z()), target->loopPitch);
    // A start that returns -1 is not counted.
    return sent + (target->loopId != -1);
}

std::size_t restartCarLoop(unifiedWorld& world, brickCar* car, int sound, float pitch)
{
    std::size_t sent = 0;
    // The car keeps the asked sound and pitch even when sound 0 leaves it silent, and
    // sendCarWrenchDialog shows them again.
    car->engineSound = sound;
    car->enginePitch = pitch;
    if (car->engineLoopId != -1) {
        world.stopSoundLoop(car->engineLoopId);
        car->engineLoopId = -1;
        ++sent;
    }
    if (sound != 0)
        car->engineLoopId = world.startSoundLoop(sound, car, pitch);
    return sent + (car->engineLoopId != -1);
}

// Returns the messages it sent everyone.
std::size_t submitBrickForm(unifiedWorld& world, clientData* client, brick* target, zun::packet* message)
{
    // The fields come in the order sendWrenchDialog writes for a plain brick: collision bit, six
    // face bits, sound id, pitch and name. After them comes an optional light with an optional
    // spotlight cone, yaw and pitch.
    bool collides = message->readBit();
    int faces = static_cast<int>(message->readUInt(6));
    int sound = static_cast<int>(message->readUInt(10));
    float pitch = message->readFloat();
    std::string name = message->readString();
    bool wantsLight = message->readBit();
    float color[3] = {0, 0, 0};
    bool spotlight = false;
    float cone = 0, yaw = 0, pitchAngle = 0;
    if (wantsLight) {
        for (float& c : color)
            c = message->readFloat();
        spotlight = message->readBit();
        if (spotlight) {
            cone = message->readFloat();
            yaw = message->readFloat();
            pitchAngle = message->readFloat();
        }
    }
    // Everything is read and checked before anything changes: a refused
    // submission leaves the brick as it was.
    if (endedEarly(client, message, clientMessage::submitWrench))
        return 0;
    if (!std::isfinite(pitch)) {
        refuse(client, "Client submitted a loop pitch that is not a number.");
        return 0;
    }
    if (!allFinite({color[0], color[1], color[2], cone, yaw, pitchAngle})) {
        refuse(client, "Client submitted light settings that are not numbers.");
        return 0;
    }
    std::size_t sent = 0;
    // Only the low six bits of printFaces are replaced and higher bits are kept. For example, 65
    // (1000001) with faces 2 becomes 66 (1000010).
    target->printFaces = (target->printFaces & ~63) | faces;
    // The pitch is held to 0.25..4, so a submitted 10 is stored as 4. This clamped value also
    // drives the car's loop below.
    target->loopPitch = std::clamp(pitch, 0.25f, 4.0f);

    if (!wantsLight) {
        if (target->attachedLight) {
            world.removeLight(target->attachedLight);
            ++sent;
        }
    } else {
        light* lamp = target->attachedLight;
        btVector3 clamped(std::clamp(color[0], -10000.0f, 10000.0f), std::clamp(color[1], -10000.0f, 10000.0f),
                          std::clamp(color[2], -10000.0f, 10000.0f));
        if (lamp) {
            for (int i = 0; i < 3; ++i)
                lamp->color[i] = clamped[i];
        } else {
            // Making a new light may fail; then nothing is told and nothing is counted.
            lamp = world.addLight(clamped, target, true);
        }
        if (lamp) {
            lamp->spotlight = spotlight;
            if (spotlight) {
                lamp->spotDirection[3] = cone;
                // Yaw and pitch become a unit direction: yaw 0 and pitch 0 give (0, 0, 1), along
                // +z. The cone goes in the fourth slot. sendWrenchDialog turns this back into
                // angles with atan2 and asin.
                lamp->spotDirection[0] = std::sin(yaw) * std::cos(pitchAngle);
                lamp->spotDirection[1] = std::sin(pitchAngle);
                lamp->spotDirection[2] = std::cos(yaw) * std::cos(pitchAngle);
            }
            world.tellLight(*lamp);
            ++sent;
        }
    }

    // On a car's brick, the sound and pitch set the car's engine loop, and the name and collision
    // are left alone.
    if (target->parentCar) {
        sent += restartCarLoop(world, target->parentCar, sound, target->loopPitch);
    } else {
        world.setBrickName(target, name);
        target->loopSound = sound;
        sent += restartBrickLoop(world, target, sound);
        // The rigid body changes collision groups by being removed and added back, and colliding
        // changes only when both the body and the physics world exist.
        if (collides != target->colliding) {
            if (target->rigidBody && world.physicsWorld) {
                target->colliding = collides;
                world.physicsWorld->removeRigidBody(target->rigidBody);
                if (collides)
                    world.physicsWorld->addRigidBody(target->rigidBody);
                else
                    world.physicsWorld->addRigidBody(target->rigidBody, nonCollidingGroup, nonCollidingMask);
            }
            if (world.sendBrickUpdate(target))
                ++sent;
        }
    }
    client->closeWrenchDialog();
    return sent;
}

} // namespace

void handleSubmitWrench(unifiedWorld& world, clientData* client, zun::packet* message)
{
    // Only a brick that a dialog was sent for is answered. With none remembered, the message is
    // ignored unread.
    brick* target = client->wrenchBrick;
    if (!target)
        return;
    const uint32_t now = zun::getTicks();
    const bool wheelForm = message->readBit();
    // The second form bit is present only when the first is clear, matching the dialog's layout.
    const bool steeringForm = !wheelForm && message->readBit();
    // A wheel's or a steering's answer sends the others nothing and leaves
    // the dialog open, but ends the room it kept: an answer to it after
    // this one is weighed as any action.
    if (wheelForm || steeringForm)
        client->paces.spendOnAnswer(now, 0);
    // Each form is read whole and its end checked before a word of it is
    // judged: bits past the end decide no line.
    if (wheelForm) {
        float v[9];
        for (float& f : v)
            f = message->readFloat();
        if (endedEarly(client, message, clientMessage::submitWrench))
            return;
        if (!target->isWheel) {
            refuse(client, "Client submitted wheel wrench data for non-wheel brick!");
            return;
        }
        applyWheelSettings(client, v, static_cast<wheelBrick*>(target)->wheel);
        return;
    }
    if (steeringForm) {
        float mass = message->readFloat();
        float damping = message->readFloat();
        bool heightFix = message->readBit();
        if (endedEarly(client, message, clientMessage::submitWrench))
            return;
        if (!target->isSteering) {
            refuse(client, "Client submitted steering wrench data for non-steering brick!");
            return;
        }
        auto* steering = static_cast<steeringBrick*>(target);
        if (!allFinite({mass, damping})) {
            refuse(client, "Client submitted steering wrench data that is not a number.");
            return;
        }
        // Mass per brick is held to 1.5..30 and damping to 0..1. The bit arrives as height fix on
        // and is stored inverted in noHeightFix.
        steering->massPerBrick = std::clamp(mass, 1.5f, 30.0f);
        steering->angularDamping = std::clamp(damping, 0.0f, 1.0f);
        steering->noHeightFix = !heightFix;
        return;
    }
    // The answer to a dialog its stroke opened within the player's part
    // cannot wait: the dialog kept room for it, so it always applies, and
    // what it sent holds the player's next actions back. Any other must fit
    // as an action that sends the most an answer sends.
    if (!client->paces.answerFits(now)) {
        tellRefused(client, now, "a wrench answer");
        return;
    }
    // The count of messages submitBrickForm sent everyone becomes the cost spent; a refused form
    // returns 0.
    client->paces.spendOnAnswer(now, messageCost(submitBrickForm(world, client, target, message)));
}

void sendWrenchDialog(unifiedWorld& world, clientData* client, brick* target)
{
    if (!target)
        return;
    // The brick is remembered so that the answer in handleSubmitWrench applies to it.
    client->wrenchBrick = target;
    zun::packet dialog = dialogHeader();
    if (target->isWheel) {
        const wheelData& w = static_cast<wheelBrick*>(target)->wheel;
        dialog.writeBit(true);
        for (float v : {w.brake, w.steer, w.engine, w.suspensionRestLength, w.suspensionStiffness, w.frictionSlip,
                        w.rollInfluence, w.dampingCompression, w.dampingRelaxation})
            dialog.writeFloat(v);
    } else if (target->isSteering) {
        const auto* s = static_cast<steeringBrick*>(target);
        dialog.writeBit(false);
        dialog.writeBit(true);
        dialog.writeFloat(s->massPerBrick);
        dialog.writeFloat(s->angularDamping);
        dialog.writeBit(!s->noHeightFix);
    } else {
        dialog.writeBit(false);
        dialog.writeBit(false);
        dialog.writeBit(target->rigidBody != nullptr);
        dialog.writeUInt(static_cast<uint32_t>(target->printFaces), 6);
        dialog.writeUInt(static_cast<uint32_t>(target->loopSound), soundIdBits);
        dialog.writeFloat(target->loopPitch);
        dialog.writeString(target->brickName);
        light* lamp = target->attachedLight;
        dialog.writeBit(lamp != nullptr);
        if (lamp) {
            for (double c : lamp->color)
                dialog.writeFloat(static_cast<float>(c));
            dialog.writeBit(lamp->spotlight);
            if (lamp->spotlight) {
                // Negative angles are raised by 6.28, so yaw -1 is sent as 5.28. submitBrickForm
                // feeds them to sin and cos, where that shift is close to a full turn.
                float yaw = std::atan2(static_cast<float>(lamp->spotDirection[0]),
                                       static_cast<float>(lamp->spotDirection[2]));
                float pitch = std::asin(static_cast<float>(lamp->spotDirection[1]));
                if (yaw < 0)
                    yaw += 6.28f;
                if (pitch < 0)
                    pitch += 6.28f;
                dialog.writeFloat(static_cast<float>(lamp->spotDirection[3]));
                dialog.writeFloat(yaw);
                dialog.writeFloat(pitch);
            }
        }
    }
    world.sendToClient(client, dialog);
}

void sendCarWrenchDialog(unifiedWorld& world, clientData* client, brickCar* car)
{
    if (!car || car->carBricks.empty())
        return;
    brick* chosen = car->carBricks[0];
    // A car whose first brick is steering offers its second brick instead, if it has one; a car of
    // one steering brick still offers that one.
    if (chosen->isSteering && car->carBricks.size() > 1)
        chosen = car->carBricks[1];
    client->wrenchBrick = chosen;
    zun::packet dialog = dialogHeader();
    // The car gets the plain-brick form with the collision bit set and a blank name, and no light
    // part follows. Its answer therefore goes through submitBrickForm, where the parent car takes
    // the sound and pitch.
    dialog.writeBit(false);
    dialog.writeBit(false);
    dialog.writeBit(true);
    dialog.writeUInt(static_cast<uint32_t>(chosen->printFaces), 6);
    dialog.writeUInt(static_cast<uint32_t>(car->engineSound), soundIdBits);
    dialog.writeFloat(car->enginePitch);
    dialog.writeString(" ");
    world.sendToClient(client, dialog);
}
