#include "playerInput.h"

#include "brick.h"
#include "brickCar.h"
#include "buildingMessages.h"
#include "clock.h"
#include "combat.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "logger.h"
#include "messageDispatch.h"
#include "pacedInput.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr uint32_t toolRepeatMs = 200;
// The held item is used only once this much has passed since the last pick-up.
constexpr uint32_t pickUpGraceMs = 250;
constexpr uint32_t honkRepeatMs = 1000;
constexpr int maxSpeedPrintMs = 5000;
constexpr int foreignBrickPrintMs = 4000;

struct inputMessage {
    unsigned keys = 0;
    bool jump = false;
    bool fire = false;
    bool jet = false;
    bool paint = false;
    float paintColour[4] = {0, 0, 0, 0};
    float direction[3] = {0, 0, 0};
    int slot = -1;
    bool typing = false;
};

bool readFinite(zun::packet* message, float* out, int count)
{
    bool finite = true;
    for (int i = 0; i < count; ++i) {
        out[i] = message->readFloat();
        finite = finite && std::isfinite(out[i]);
    }
    return finite;
}

btVector3 vectorOf(const float* v)
{
    return btVector3(v[0], v[1], v[2]);
}

// These return the messages they sent each client: 0 or 1.
std::size_t playAt(unifiedWorld& world, const char* sound, const btVector3& at)
{
    return world.playSound(sound, static_cast<float>(at.x()), static_cast<float>(at.y()), static_cast<float>(at.z()),
                           1.0f, 1.0f);
}

std::size_t burstAt(unifiedWorld& world, const char* emitterName, const btVector3& at)
{
    return world.addEmitter(world.getEmitterType(emitterName), static_cast<float>(at.x()), static_cast<float>(at.y()),
                            static_cast<float>(at.z()), false) != nullptr;
}

// Absent from the shipped data: add-ons define it, or there are no jet and
// spray emitters at all.
constexpr const char* jetEmitterName = "playerJetEmitter";

// A player's emitter of that type that follows one of its nodes. Clients get
// it once at the origin, then attached.
emitter* attachedJetEmitter(unifiedWorld& world, emitterType* type, dynamic* player, const char* node,
                            const float* colour)
{
    emitter* made = world.addEmitter(type, 0, 0, 0, false);
    if (!made)
        return nullptr;
    made->attachedDynamic = player;
    made->nodeName = node;
    made->heldByClient = true;
    if (colour) {
        for (int i = 0; i < 3; ++i)
            made->overrideColor[i] = colour[i];
        made->hasOverrideColor = true;
    }
    for (clientData* client : world.clients)
        made->sendToClient(world, client->handle);
    return made;
}

// What a tool's ray found: the closest body along the normalised aim.
struct toolRay {
    bool hit = false;
    // The hit point, or the ray's end when nothing was hit.
    btVector3 point{0, 0, 0};
    // The eye plus the reach along the normalised aim.
    btVector3 end{0, 0, 0};
    brick* struckBrick = nullptr;
    brickCar* struckCar = nullptr;
};

toolRay castToolRay(unifiedWorld& world, const btVector3& eye, const btVector3& aim)
{
    toolRay ray;
    ray.point = ray.end = eye;
    double length = aim.length();
    if (!(length >= shortestAim))
        return ray;
    ray.point = ray.end = eye + aim / length * toolReach;
    if (!world.physicsWorld)
        return ray;
    btCollisionWorld::ClosestRayResultCallback closest(eye, ray.end);
    world.physicsWorld->rayTest(eye, ray.end, closest);
    if (!closest.hasHit())
        return ray;
    ray.hit = true;
    ray.point = closest.m_hitPointWorld;
    const btCollisionObject* body = closest.m_collisionObject;
    if (body->getUserIndex() == brickTag)
        ray.struckBrick = static_cast<brick*>(body->getUserPointer());
    else if (body->getUserIndex() == chassisTag)
        ray.struckCar = static_cast<brickCar*>(body->getUserPointer());
    return ray;
}

// Guests' bricks (owner 0) are public.
bool mayAlter(const clientData* client, const brick* target)
{
    return target->ownerId == client->accountId || target->ownerId == 0;
}

void drive(unifiedWorld& world, clientData* client, const inputMessage& in)
{
    brickCar* car = client->drivenCar;
    if (!car)
        return;
    uint32_t now = zun::getTicks();
    if (in.fire && zun::msSince(now, car->lastHonkMs) > honkRepeatMs) {
        car->lastHonkMs = now;
        if (car->chassis)
            playAt(world, "Honk", car->chassis->position());
    }
    unsigned k = in.keys;
    if (car->driveCar(k & 1, k & 2, k & 4, k & 8, k & 16))
        client->bottomPrint("You have reached this car's max speed!", maxSpeedPrintMs);
}

// True when the spray painted a brick, which ends the message's handling.
bool spray(unifiedWorld& world, clientData* client, dynamic* player, const inputMessage& in, const btVector3& eye)
{
    if (!in.fire || !in.paint) {
        world.removeEmitter(client->paintEmitter);
        return false;
    }
    if (client->paintEmitter) {
        world.removeEmitter(client->paintEmitter);
        return false;
    }
    uint32_t now = zun::getTicks();
    pacedEffect& toggles = client->paces.emitterToggles;
    // Without the type no emitter is made, and the attempt costs nothing.
    emitterType* type = world.getEmitterType(jetEmitterName);
    if (type && client->paces.ready(toggles, now)) {
        client->paintEmitter = attachedJetEmitter(world, type, player, "Right_Hand", in.paintColour);
        client->paces.charge(toggles, now, client->paintEmitter ? toggles.messages : 0);
    }
    toolRay ray = castToolRay(world, eye, vectorOf(in.direction));
    if (!ray.struckBrick || !mayAlter(client, ray.struckBrick) || !client->paces.take(client->paces.paintedBricks, now))
        return false;
    const float* c = in.paintColour;
    world.setBrickColor(ray.struckBrick, c[0], c[1], c[2], c[3]);
    return true;
}

void jets(unifiedWorld& world, clientData* client, dynamic* player, bool jetKey)
{
    player->jetting = client->canJet && jetKey;
    if (!player->jetting) {
        // Also clears what a withdrawn right to jet left behind.
        world.removeEmitter(client->leftJetEmitter);
        world.removeEmitter(client->rightJetEmitter);
        return;
    }
    if (client->leftJetEmitter || client->rightJetEmitter)
        return;
    // Jetting without the emitters: they come as soon as the pace allows.
    // Without the type none is ever made, and trying costs nothing.
    emitterType* type = world.getEmitterType(jetEmitterName);
    pacedEffect& toggles = client->paces.emitterToggles;
    uint32_t now = zun::getTicks();
    if (!type || !client->paces.ready(toggles, now, 2 * toggles.messages))
        return;
    client->leftJetEmitter = attachedJetEmitter(world, type, player, "Left_Foot", nullptr);
    client->rightJetEmitter = attachedJetEmitter(world, type, player, "Right_Foot", nullptr);
    std::size_t made = (client->leftJetEmitter != nullptr) + (client->rightJetEmitter != nullptr);
    client->paces.charge(toggles, now, made * toggles.messages);
}

// Every carried item is holstered and idle but the one in the slot in hand.
void applyHeldSlot(dynamic* player, int slot)
{
    player->heldSlot = slot;
    for (item* carried : player->inventory)
        if (carried) {
            carried->holstered = true;
            carried->fired = false;
        }
    if (slot >= 0 && player->inventory[slot])
        player->inventory[slot]->holstered = false;
}

// What a hammer or wrench stroke did.
struct strokeResult {
    // It removed a brick or opened a dialog, which ends the message's handling.
    bool done = false;
    // The messages it sent each other client.
    std::size_t sent = 0;
};

strokeResult hammer(unifiedWorld& world, clientData* client, const btVector3& eye, const btVector3& aim)
{
    toolRay ray = castToolRay(world, eye, aim);
    strokeResult stroke;
    stroke.sent = burstAt(world, "hammerExplosionEmitter", ray.point) + burstAt(world, "hammerSparkEmitter", ray.point);
    if (!ray.hit)
        return stroke;
    if (ray.struckBrick && mayAlter(client, ray.struckBrick)) {
        // The removal and its sound.
        world.removeBrick(ray.struckBrick, false);
        return {true, stroke.sent + 2};
    }
    stroke.sent += playAt(world, "HammerHit", ray.point);
    return stroke;
}

strokeResult wrench(unifiedWorld& world, clientData* client, const btVector3& eye, const btVector3& aim)
{
    toolRay ray = castToolRay(world, eye, aim);
    strokeResult stroke;
    stroke.sent = burstAt(world, "wrenchExplosionEmitter", ray.point) + burstAt(world, "wrenchSparkEmitter", ray.point);
    // The dialog and the bottom print go to this client alone.
    if (brick* target = ray.struckBrick) {
        if (mayAlter(client, target) || client->evalAccess) {
            stroke.sent += playAt(world, "WrenchHit", ray.end);
            sendWrenchDialog(world, client, target);
            return {true, stroke.sent};
        }
        client->bottomPrint("This brick was built by ID " + std::to_string(target->ownerId) + "!",
                            foreignBrickPrintMs);
    } else if (ray.struckCar) {
        sendCarWrenchDialog(world, client, ray.struckCar);
        stroke.sent += playAt(world, "WrenchHit", ray.end);
        return {true, stroke.sent};
    }
    stroke.sent += playAt(world, "WrenchMiss", ray.end);
    return stroke;
}

// A shot goes to the item only once its own interval has passed (else it
// would spend the client's pace for nothing) and the client's pace allows.
bool shotDue(clientData* client, const item* held, const btVector3& aim, uint32_t now)
{
    if (held->lastFireMs && held->cooldownMs > 0 &&
        zun::msSince(now, *held->lastFireMs) < static_cast<uint32_t>(held->cooldownMs))
        return false;
    // The shot itself would refuse it, with a line of its own per shot.
    if (!(aim.length() >= shortestFireAim)) {
        logBadInput(client, inputLogLevel::error, "fireNoAim",
                    "Weapon fired along no direction by " + client->playerName + ".");
        return false;
    }
    return client->paces.take(client->paces.shots, now);
}

} // namespace

void handlePlayerInput(unifiedWorld& world, clientData* client, zun::packet* message)
{
    inputMessage in;
    in.keys = static_cast<unsigned>(message->readUInt(6));
    in.jump = message->readBit();
    in.fire = message->readBit();
    in.jet = message->readBit();
    if (message->readBit()) {
        in.paint = readFinite(message, in.paintColour, 4);
        if (!in.paint)
            logBadInput(client, inputLogLevel::debug, "paintColour",
                        "Paint colour from " + client->playerName + " is not a number; no paint.");
    }
    bool aimFinite = readFinite(message, in.direction, 3);
    in.slot = static_cast<int>(message->readUInt(3));
    bool hasCamera = message->readBit();
    float camera[3];
    bool cameraFinite = hasCamera && readFinite(message, camera, 3);
    in.typing = message->readBit();
    bool reportsPosition = message->readBit();
    float reported[6];
    bool reportFinite = reportsPosition && readFinite(message, reported, 6);
    if (endedEarly(client, message, clientMessage::playerInput))
        return;

    if (hasCamera) {
        if (cameraFinite) {
            std::copy(camera, camera + 3, client->cameraPosition);
            if (emitter* orb = client->orbEmitter) {
                for (int i = 0; i < 3; ++i)
                    orb->position[i] = camera[i];
                for (clientData* other : world.clients)
                    orb->sendToClient(world, other->handle);
            }
        } else {
            logBadInput(client, inputLogLevel::debug, "cameraPosition",
                        "Camera position from " + client->playerName + " is not a number; not stored.");
        }
    }

    bool wasTyping = client->typing;
    client->typing = in.typing;

    if (reportsPosition) {
        if (!reportFinite) {
            logBadInput(client, inputLogLevel::debug, "positionReport",
                        "Position report from " + client->playerName + " is not a number; no correction.");
        } else if (dynamic* player = client->player) {
            btVector3 offset = vectorOf(reported) - player->position();
            btVector3 velocity = vectorOf(reported + 3);
            if (offset.length() > maxReportedOffset || velocity.length() > maxReportedSpeed) {
                logBadInput(client, inputLogLevel::debug, "positionReach",
                            "Position report from " + client->playerName + " is out of reach; no correction.");
            } else {
                client->positionCorrection = offset;
                client->correctionTime = client->correctionApplied = zun::getTicks();
                player->setLinearVelocity(velocity);
            }
        }
    }

    if (client->typing != wasTyping)
        sendTypingNews(world, client);
    if (in.slot >= 3)
        in.slot = -1;
    if (!aimFinite)
        return;

    if (dynamic* player = client->player) {
        const btVector3 eye = player->eyePoint();
        const btVector3 aim = vectorOf(in.direction);
        uint32_t now = zun::getTicks();
        // The pace counts the attempt: a missing sound logs a line each time.
        if (in.jump && client->paces.ready(client->paces.jumpSounds, now)) {
            bool sent = world.playSoundExcept("Jump", static_cast<float>(player->position().x()),
                                              static_cast<float>(player->position().y()),
                                              static_cast<float>(player->position().z()), client, 1.0f, 1.0f);
            client->paces.charge(client->paces.jumpSounds, now, sent);
        }
        if (spray(world, client, player, in, eye))
            return;
        jets(world, client, player, in.jet);
        std::copy(in.direction, in.direction + 3, player->lookDirection);
        player->inputKeys = in.keys;
        applyHeldSlot(player, in.slot);

        item* held = in.slot >= 0 ? player->inventory[in.slot] : nullptr;
        if (held && in.fire && zun::msSince(now, player->lastFireMs) > pickUpGraceMs) {
            if (shotDue(client, held, aim, now)) {
                const int32_t clientId = client->netId, playerId = player->netId, heldId = held->netId;
                weaponFire(player, held, static_cast<float>(eye.x()), static_cast<float>(eye.y()),
                           static_cast<float>(eye.z()), in.direction[0], in.direction[1], in.direction[2]);
                // Listeners of the shot may have removed the player or the
                // item, or kicked the client.
                if (world.clientByNetId(clientId) != client)
                    return;
                player = world.dynamicByNetId(playerId) == player && client->player == player ? player : nullptr;
                held = player && world.dynamicByNetId(heldId) == held && player->inventory[in.slot] == held
                           ? held
                           : nullptr;
            }
            if (held) {
                held->fired = true;
                const std::string& tool = held->itemKind->displayName;
                bool isHammer = tool == "Hammer";
                if ((isHammer || tool == "Wrench") && zun::msSince(now, held->lastUseMs) > toolRepeatMs &&
                    client->paces.ready(client->paces.toolStrokes, now)) {
                    held->lastUseMs = now;
                    strokeResult stroke = isHammer ? hammer(world, client, eye, aim) : wrench(world, client, eye, aim);
                    client->paces.charge(client->paces.toolStrokes, now, stroke.sent);
                    if (stroke.done)
                        return;
                }
            }
        }
    }
    drive(world, client, in);
}
