/*
 * Handles client messages that click into the world, drop a held item, set the avatar's appearance
 * and answer a ping. Each handler reads every field and then checks endedEarly before acting, so a
 * short message changes nothing. A click ray is checked and cast through the physics world. The
 * nearest hit that is not the clicker's own player or camera target goes, by its user index, to a
 * brick event, an item pick-up or a car click. Pick-ups, mounts and drops are paced through the
 * client's paces.
 */
#include "clicksAndItems.h"

#include "brick.h"
#include "brickCar.h"
#include "clock.h"
#include "events.h"
#include "globals.h"
#include "item.h"
#include "messageDispatch.h"
#include "pacedInput.h"
#include "unifiedWorld.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// This Bullet flag keeps contacts detected but gives them no collision response; a seated player
// gets it in place of its own flags.
constexpr int noContactResponse = btCollisionObject::CF_NO_CONTACT_RESPONSE;

// The nearest of every hit along the ray, passing through the clicker's own
// player and camera target; the first found wins a tie.
const btCollisionObject* nearestClicked(btDynamicsWorld* physics, const btVector3& from, const btVector3& to,
                                        const clientData* client, btVector3& hitPoint)
{
    if (!physics)
        return nullptr;
    btCollisionWorld::AllHitsRayResultCallback hits(from, to);
    physics->rayTest(from, to, hits);
    // -1 means no candidate yet, so nearest is only compared once a hit has been chosen.
    int chosen = -1;
    double nearest = 0;
    for (int i = 0; i < hits.m_collisionObjects.size(); ++i) {
        const btCollisionObject* object = hits.m_collisionObjects[i];
        if (object == client->player || object == client->cameraTarget)
            continue;
        // The distance is measured from the ray's start in world units, not as a hit fraction.
        double distance = (hits.m_hitPointWorld[i] - from).length();
        if (chosen < 0 || distance < nearest) {
            chosen = i;
            nearest = distance;
        }
    }
    if (chosen < 0)
        return nullptr;
    hitPoint = hits.m_hitPointWorld[chosen];
    return hits.m_collisionObjects[chosen];
}

void getOut(clientData* client)
{
    brickCar* car = client->drivenCar;
    dynamic* player = client->player;
    car->driveCar(false, false, false, false, false);
    // -1 means no flags were saved; getIn stores the player's own flags here before replacing
    // them.
    if (player->savedCollisionFlags != -1)
        player->setCollisionFlags(player->savedCollisionFlags);
    btTransform lifted = player->getWorldTransform();
    // This raises the player above the car by half its height plus 0.1; for halfExtents[1] = 1
    // that is 1.1 units. The player keeps the chassis's speed as it leaves.
    lifted.getOrigin() += btVector3(0, car->halfExtents[1] + 0.1, 0);
    player->setWorldTransform(lifted);
    player->setLinearVelocity(car->chassis->getLinearVelocity());
    player->setAngularVelocity(btVector3(0, 0, 0));
    // Clearing occupied, drivenCar and seatChassis undoes the three links getIn set, so the car
    // can be entered again.
    client->setControlling(player);
    car->occupied = false;
    client->drivenCar = nullptr;
    player->seatChassis = nullptr;
    client->sendCameraDetails();
}

// What getting in sends goes to this client alone; "PlayerMount" is the
// player's decoration.
void getIn(unifiedWorld& world, clientData* client, brickCar* car, const btVector3& origin)
{
    dynamic* player = client->player;
    car->occupied = true;
    client->drivenCar = car;
    player->seatChassis = car->chassis;
    // The flags are saved before they are replaced, or getOut could not restore them.
    player->savedCollisionFlags = player->getCollisionFlags();
    player->setCollisionFlags(noContactResponse);
    // This wakes the chassis in case the physics world had put it to sleep.
    car->chassis->activate(true);
    client->sendMountCar();
    client->sendCameraDetails();
    decorationSound(world, client, "PlayerMount", origin);
}

void flip(brickCar* car)
{
    btVector3 at = car->chassis->getWorldTransform().getOrigin();
    // The car is lifted by half its height plus 5 and turned about Y by debugYaw, with its motion
    // zeroed.
    at.setY(at.y() + car->halfExtents[1] + 5);
    placeChassis(car, btTransform(btQuaternion(btVector3(0, 1, 0), debugYaw), at));
    car->chassis->setLinearVelocity(btVector3(0, 0, 0));
    car->chassis->setAngularVelocity(btVector3(0, 0, 0));
    // This advances the shared yaw for the next flip and wraps it below 2π.
    debugYaw = std::fmod(debugYaw + flipYawStep, 2 * std::numbers::pi_v<float>);
}

bool holdsWrench(const clientData* client, int slot)
{
    // A slot of -1 from handleClickRay means no valid slot.
    if (!client->player || slot < 0)
        return false;
    const item* held = client->player->inventory[slot];
    return held && held->itemKind && held->itemKind->displayName == "Wrench";
}

void clickCar(unifiedWorld& world, clientData* client, brickCar* car, bool primary, int slot, const btVector3& origin)
{
    // A secondary click while driving already left the car in handleClickRay, so only a primary
    // click reaches here for the driven car.
    if (car == client->drivenCar)
        return;
    if (primary) {
        // The wrench handles a car itself.
        if (holdsWrench(client, slot))
            return;
        // Only the car's owner or a client with eval access may flip it.
        if (car->ownerId != client->accountId && !client->evalAccess)
            return;
        flip(car);
        return;
    }
    if (!client->player || car->occupied)
        return;
    uint32_t now = zun::getTicks();
    if (client->paces.mounts.take(now))
        getIn(world, client, car, origin);
    else
        tellRefused(client, now, "getting into a car");
}

void pickUp(unifiedWorld& world, clientData* client, item* clicked, const btVector3& hitPoint)
{
    dynamic* player = client->player;
    if (!player)
        return;
    // The item goes into the first empty of the three slots. With all three full nothing happens,
    // and no pick-up pace is spent.
    for (int slot = 0; slot < 3; ++slot) {
        if (player->inventory[slot])
            continue;
        uint32_t now = zun::getTicks();
        if (!client->paces.pickUps.take(now)) {
            tellRefused(client, now, "a pick-up");
            return;
        }
        // The slot message goes to this client alone.
        if (world.pickUpItem(player, clicked, slot, client))
            decorationSound(world, client, "Beep", hitPoint);
        return;
    }
}

} // namespace

void placeChassis(brickCar* car, const btTransform& to)
{
    car->chassis->setWorldTransform(to);
    if (btMotionState* motion = car->chassis->getMotionState())
        motion->setWorldTransform(to);
    car->chassis->activate(true);
}

void handleClickRay(unifiedWorld& world, clientData* client, zun::packet* message)
{
    bool primary = message->readBit();
    float o[3], d[3];
    for (float& v : o)
        v = message->readFloat();
    for (float& v : d)
        v = message->readFloat();
    // Three bits give 0..7, and values 3..7 are turned into -1 below.
    int slot = static_cast<int>(message->readUInt(3));
    if (endedEarly(client, message, clientMessage::clickRay))
        return;
    if (slot >= 3)
        slot = -1;
    // All six values must be finite, or the distance and normalisation below could not be used.
    if (!allFinite({o[0], o[1], o[2], d[0], d[1], d[2]})) {
        logBadInput(client, inputLogLevel::error, "clickNotANumber",
                    "Client " + client->playerName + " clicked along a ray that is not a number.");
        return;
    }

    // While driving, a secondary click always gets out; the ray is not checked or cast.
    if (!primary && client->drivenCar && client->player) {
        getOut(client);
        return;
    }

    btVector3 origin(o[0], o[1], o[2]);
    btVector3 direction(d[0], d[1], d[2]);
    // With no player, or inside the admin orb, there is no distance limit. An origin 150 units
    // from the player is ignored.
    if (client->player && !client->inAdminOrb && origin.distance(client->player->position()) > maxClickDistance) {
        logBadInput(client, inputLogLevel::debug, "clickFarAway",
                    "Ignoring a click of " + client->playerName + " from far away from its player.");
        return;
    }
    // A near-zero direction cannot be normalised into a usable ray.
    if (direction.length() < 1e-6)
        return;
    btVector3 hitPoint(0, 0, 0);
    // The ray ends clickReach (30) units along the unit direction.
    const btCollisionObject* hit =
        nearestClicked(world.physicsWorld, origin, origin + direction.normalized() * clickReach, client, hitPoint);
    if (!hit)
        return;
    switch (hit->getUserIndex()) {
    case brickTag:
        clientClickBrickEvent(client, static_cast<brick*>(hit->getUserPointer()), static_cast<float>(hitPoint.x()),
                              static_cast<float>(hitPoint.y()), static_cast<float>(hitPoint.z()), primary);
        return;
    case itemTag:
        // The user pointer is taken as a dynamic first and then narrowed to an item.
        pickUp(world, client, static_cast<item*>(static_cast<dynamic*>(hit->getUserPointer())), hitPoint);
        return;
    case chassisTag:
        clickCar(world, client, static_cast<brickCar*>(hit->getUserPointer()), primary, slot, origin);
        return;
    default:
        return;
    }
}

void handleDropHeldItem(unifiedWorld& world, clientData* client, zun::packet* message)
{
    int slot = static_cast<int>(message->readUInt(3));
    if (endedEarly(client, message, clientMessage::dropHeldItem))
        return;
    dynamic* player = client->player;
    uint32_t now = zun::getTicks();
    // The slot is checked before it indexes the inventory, and before any pace is spent, so
    // invalid drops cost nothing.
    if (slot > 2 || !player || !player->inventory[slot])
        return;
    if (!client->paces.drops.take(now)) {
        tellRefused(client, now, "a drop");
        return;
    }
    // Past the client's limit of dropped items its oldest is removed, which
    // everyone is told of.
    if (!actionFits(client, now, unitsPerMessage, "a drop"))
        return;
    item* dropped = player->inventory[slot];
    decorationSound(world, client, "ToolSwitch", player->position());
    world.dropItem(player, slot, true);
    // The count is taken after dropItem and before noteDroppedItem, so the difference is the
    // number of old items that noteDroppedItem removed; one removal is charged messageCost(1).
    std::size_t itemsBefore = world.items.size();
    world.noteDroppedItem(client, dropped);
    client->paces.spendOnAction(now, messageCost(itemsBefore - world.items.size()));
}

void handleAppearancePrefs(unifiedWorld& world, clientData* client, zun::packet* message)
{
    // The appearance has 7 bits (0..127), and the 8-bit count allows up to 255 named nodes.
    int32_t appearance = static_cast<int32_t>(message->readUInt(7));
    unsigned count = static_cast<unsigned>(message->readUInt(8));
    std::vector<std::string> names;
    std::vector<btVector3> colours;
    for (unsigned i = 0; i < count; ++i) {
        names.push_back(std::string(message->readString()));
        // Each channel is scaled from 0..255 to 0..1: 255 gives 1.0 and 128 about 0.502.
        double r = static_cast<double>(message->readUInt(8)) / 255.0;
        double g = static_cast<double>(message->readUInt(8)) / 255.0;
        double b = static_cast<double>(message->readUInt(8)) / 255.0;
        colours.push_back(btVector3(r, g, b));
    }
    if (endedEarly(client, message, clientMessage::appearancePrefs))
        return;
    // Nothing is stored until the whole message has been read.
    client->appearance = appearance;
    client->nodeNames = std::move(names);
    client->nodeColorValues = std::move(colours);
    applyAppearanceAtPace(world, client);
}

void handlePingReply(clientData* client, zun::packet* message)
{
    uint32_t id = static_cast<uint32_t>(message->readUInt(32));
    if (endedEarly(client, message, clientMessage::pingReply))
        return;
    // Only a reply to the current ping id records the time, but any reply ends the wait.
    if (id == client->pingId)
        client->pingReplyMs = zun::getTicks();
    client->awaitingPing = false;
}
