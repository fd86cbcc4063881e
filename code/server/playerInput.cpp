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

// Absent from the shipped data: add-ons define it, or there are no jet and
// spray emitters at all.
constexpr const char* jetEmitterName = "playerJetEmitter";

// A player's emitter of that type that follows one of its nodes, as
// decoration. Clients get it once at the origin, then attached.
emitter* attachedJetEmitter(unifiedWorld& world, emitterType* type, dynamic* player, const char* node,
                            const float* colour)
{
    emitter* made = world.addDecorationEmitter(type, 0, 0, 0);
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
    world.resendEmitter(made);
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
        if (car->chassis) {
            btVector3 at = car->chassis->position();
            world.playSound("Honk", static_cast<float>(at.x()), static_cast<float>(at.y()),
                            static_cast<float>(at.z()), 1.0f, 1.0f);
        }
    }
    unsigned k = in.keys;
    if (car->driveCar(k & 1, k & 2, k & 4, k & 8, k & 16))
        client->bottomPrint("You have reached this car's max speed!", maxSpeedPrintMs);
}

// Each jet or spray emitter is sent made, attached and later removed.
constexpr messageUnits emitterCost = messageCost(3);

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
    inputPaces& paces = client->paces;
    // Without the type no emitter is made, and the attempt costs nothing.
    emitterType* type = world.getEmitterType(jetEmitterName);
    if (type && paces.emitterToggles.take(now) && paces.decorationFits(now, emitterCost)) {
        client->paintEmitter = attachedJetEmitter(world, type, player, "Right_Hand", in.paintColour);
        if (client->paintEmitter)
            paces.spendOnDecoration(now, emitterCost);
    }
    toolRay ray = castToolRay(world, eye, vectorOf(in.direction));
    if (!ray.struckBrick || !mayAlter(client, ray.struckBrick))
        return false;
    const float* c = in.paintColour;
    // A stroke that changes nothing sends nothing.
    if (std::equal(c, c + 4, ray.struckBrick->color))
        return true;
    if (!paces.paintedBricks.take(now)) {
        tellRefused(client, now, "a paint stroke");
        return false;
    }
    if (!actionFits(client, now, unitsPerMessage, "a paint stroke"))
        return false;
    // A brick not yet announced takes the paint into its add, which its
    // planter pays for.
    if (world.setBrickColor(ray.struckBrick, c[0], c[1], c[2], c[3]))
        paces.spendOnAction(now, unitsPerMessage);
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
    // Jetting without the emitters: they come as soon as the pace and the
    // player's decoration allow. Without the type none is ever made, and
    // trying costs nothing.
    emitterType* type = world.getEmitterType(jetEmitterName);
    inputPaces& paces = client->paces;
    uint32_t now = zun::getTicks();
    if (!type || !paces.emitterToggles.take(now) || !paces.decorationFits(now, 2 * emitterCost))
        return;
    client->leftJetEmitter = attachedJetEmitter(world, type, player, "Left_Foot", nullptr);
    client->rightJetEmitter = attachedJetEmitter(world, type, player, "Right_Foot", nullptr);
    std::size_t made = (client->leftJetEmitter != nullptr) + (client->rightJetEmitter != nullptr);
    paces.spendOnDecoration(now, made * emitterCost);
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

// A hammer or wrench stroke: its sparks and sound are the player's
// decoration; what it changes is an action. True when it removed a brick or
// opened a dialog, which ends the message's handling.
bool hammer(unifiedWorld& world, clientData* client, const btVector3& eye, const btVector3& aim, uint32_t now)
{
    toolRay ray = castToolRay(world, eye, aim);
    decorationBurst(world, client, "hammerExplosionEmitter", ray.point);
    decorationBurst(world, client, "hammerSparkEmitter", ray.point);
    if (!ray.hit)
        return false;
    if (ray.struckBrick && mayAlter(client, ray.struckBrick)) {
        if (!actionFits(client, now, brickChangeEstimate, "a hammer stroke"))
            return false;
        btVector3 centre = ray.struckBrick->worldCentre();
        world.removeBrickBy(ray.struckBrick, client);
        decorationSound(world, client, "BrickBreak", centre);
        return true;
    }
    decorationSound(world, client, "HammerHit", ray.point);
    return false;
}

bool wrench(unifiedWorld& world, clientData* client, const btVector3& eye, const btVector3& aim, uint32_t now)
{
    toolRay ray = castToolRay(world, eye, aim);
    decorationBurst(world, client, "wrenchExplosionEmitter", ray.point);
    decorationBurst(world, client, "wrenchSparkEmitter", ray.point);
    // The dialog and the bottom print go to this client alone, but the
    // answer to a dialog reaches everyone and cannot wait: a stroke opens
    // one as any action begun within the player's part, the dialog keeps
    // room in the part for its answer however late it comes, and the
    // answer spends what it sent.
    auto answerFits = [&] { return actionBegins(client, now, "a wrench stroke"); };
    auto keepRoom = [&] {
        if (client->wrenchBrick)
            client->paces.holdAnswerRoom(now);
    };
    if (brick* target = ray.struckBrick) {
        if (mayAlter(client, target) || client->evalAccess) {
            if (!answerFits())
                return false;
            decorationSound(world, client, "WrenchHit", ray.end);
            sendWrenchDialog(world, client, target);
            keepRoom();
            return true;
        }
        client->bottomPrint("This brick was built by ID " + std::to_string(target->ownerId) + "!",
                            foreignBrickPrintMs);
    } else if (ray.struckCar) {
        if (!answerFits())
            return false;
        sendCarWrenchDialog(world, client, ray.struckCar);
        keepRoom();
        decorationSound(world, client, "WrenchHit", ray.end);
        return true;
    }
    decorationSound(world, client, "WrenchMiss", ray.end);
    return false;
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
    inputPaces& paces = client->paces;
    if (!paces.shots.ready(now) || !paces.actionFits(now, unitsPerMessage))
        return false;
    paces.shots.take(now);
    paces.spendOnAction(now, unitsPerMessage);
    return true;
}

} // namespace

void handlePlayerInput(unifiedWorld& world, clientData* client, zun::packet* message)
{
    inputMessage in;
    in.keys = static_cast<unsigned>(message->readUInt(6));
    in.jump = message->readBit();
    in.fire = message->readBit();
    in.jet = message->readBit();
    bool paintNotANumber = false;
    if (message->readBit()) {
        in.paint = readFinite(message, in.paintColour, 4);
        paintNotANumber = !in.paint;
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
    if (paintNotANumber)
        logBadInput(client, inputLogLevel::debug, "paintColour",
                    "Paint colour from " + client->playerName + " is not a number; no paint.");

    if (hasCamera) {
        if (cameraFinite) {
            std::copy(camera, camera + 3, client->cameraPosition);
            if (emitter* orb = client->orbEmitter) {
                for (int i = 0; i < 3; ++i)
                    orb->position[i] = camera[i];
                world.resendEmitter(orb);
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
        if (in.jump && client->paces.jumpSounds.take(now))
            decorationSound(world, client, "Jump", player->position(), client);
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
                if ((isHammer || tool == "Wrench") && zun::msSince(now, held->lastUseMs) > toolRepeatMs) {
                    held->lastUseMs = now;
                    if (!client->paces.toolStrokes.take(now)) {
                        tellRefused(client, now, isHammer ? "a hammer stroke" : "a wrench stroke");
                    } else if (isHammer ? hammer(world, client, eye, aim, now) : wrench(world, client, eye, aim, now)) {
                        return;
                    }
                }
            }
        }
    }
    drive(world, client, in);
}
