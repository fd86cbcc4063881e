// The player life cycle: spawning, damage, death and the respawn queue.
// Spawning and death raise script events, whose listeners may remove any
// object or kick any client, so every object is looked up again after a
// raise.

#include "brick.h"
#include "brickCar.h"
#include "clock.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "logger.h"
#include "scriptEvents.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>

namespace {

// The record, while it is still connected.
clientData* stillConnected(unifiedWorld& world, clientData* client, int32_t netId)
{
    // Only pointer values are compared until the record is found in the list. A new record may
    // take the same address, so the netId read before the raise must match as well.
    if (std::find(world.clients.begin(), world.clients.end(), client) == world.clients.end())
        return nullptr;
    return client->netId == netId ? client : nullptr;
}

// Makes a new item of the first type whose display name matches exactly; nullptr when no type has
// that name.
item* firstItemOfType(unifiedWorld& world, const std::string& name)
{
    for (itemType* type : world.itemTypes)
        if (type->displayName == name)
            return world.addItem(type);
    return nullptr;
}

// Linear scan for the first client whose player is this body; nullptr for a body that no client
// controls.
clientData* controllerOf(unifiedWorld& world, const dynamic* d)
{
    for (clientData* client : world.clients)
        if (client->player == d)
            return client;
    return nullptr;
}

} // namespace

// A null client returns silently. A cancelled spawn, or one whose client was kicked by a listener,
// ends before anything is built.
void unifiedWorld::spawnPlayer(clientData* client, float x, float y, float z)
{
    if (!client)
        return;
    // Read before the raise so that stillConnected can tell this client from a new record at the
    // same address.
    int32_t clientId = client->netId;
    bool cancel = events->spawnPlayer(client, x, y, z, false);
    // A listener may have kicked the client.
    client = stillConnected(*this, client, clientId);
    if (!client || cancel)
        return;
    // Checked after the event, so listeners still hear of a spawn that is then refused.
    if (!allFinite({x, y, z})) {
        zun::error("Spawn point is not a number; " + client->playerName + " was not spawned.");
        return;
    }
    // Any old avatar is removed and control released before the new body is made.
    if (client->player) {
        removeDynamic(client->player, false);
        client->setControlling(nullptr);
    }
    // A position report still being spread would move the new avatar.
    client->positionCorrection = btVector3(0, 0, 0);
    const float* color = client->playerColor;
    dynamic* avatar = addDynamic(0, color[0], color[1], color[2]);
    if (!avatar) {
        zun::error("Could not make a player for " + client->playerName);
        return;
    }
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(x, y, z));
    // The transform is set and the body made a player before refreshPhysicsObject. That call tells
    // a trackingDynamicsWorld the object changed and does nothing with Bullet's own world.
    avatar->setWorldTransform(place);
    avatar->makePlayer();
    refreshPhysicsObject(avatar);
    setShapeName(avatar, client->playerName, color[0], color[1], color[2]);
    client->setControlling(avatar);
    client->cameraTarget = avatar;
    client->cameraBound = true;
    client->sendCameraDetails();

    // Every spawn makes new Wrench and Hammer items and puts them in slots 0 and 1. A type that
    // does not exist is skipped.
    const std::pair<const char*, int> tools[] = {{"Wrench", 0}, {"Hammer", 1}};
    for (const auto& [name, slot] : tools)
        if (item* tool = firstItemOfType(*this, name))
            pickUpItem(client->player, tool, slot, client);

    avatar->setLinearVelocity(btVector3(0, 0, 0));
    avatar->setAngularVelocity(btVector3(0, 0, 0));
    applyAppearancePrefs(client, avatar);
}

void unifiedWorld::applyDamage(dynamic* target, float damage, const std::string& cause)
{
    // Null targets, bodies that cannot take damage and negative damage are ignored without a
    // message. Zero damage still runs the hurt effects below.
    if (!target || !target->canTakeDamage)
        return;
    if (!std::isfinite(damage)) {
        zun::error("Damage must be a finite number.");
        return;
    }
    if (damage < 0)
        return;
    zun::scopeLogger scope("unifiedWorld::applyDamage");
    const int32_t targetId = target->netId;

    if (target->playerFlag) {
        btVector3 origin = target->position();
        btVector3 head = target->eyePoint();
        // Cycles through 1 to 4: 4 goes to 1, 2 goes to 3, so the sound becomes "oof3".
        nextHurtSound = nextHurtSound + 1 > 4 ? 1 : nextHurtSound + 1;
        if (emitterType* ouch = getEmitterType("ouchEmitter"))
            addEmitter(ouch, static_cast<float>(head.x()), static_cast<float>(head.y()), static_cast<float>(head.z()),
                       false);
        std::string sound = "oof" + std::to_string(nextHurtSound);
        float ox = static_cast<float>(origin.x()), oy = static_cast<float>(origin.y()),
              oz = static_cast<float>(origin.z());
        if (clientData* victim = controllerOf(*this, target)) {
            zun::packet vignette = namedCommand("vignette");
            // The vignette grows with damage and is capped at 2: 10 damage gives 0.4, and 50 or
            // more gives 2.
            vignette.writeFloat(std::min(damage / 25.0f, 2.0f));
            vignette.writeBit(false);
            sendToClient(victim, vignette);
            victim->cameraPosition[0] = static_cast<float>(head.x());
            victim->cameraPosition[1] = static_cast<float>(head.y());
            victim->cameraPosition[2] = static_cast<float>(head.z());
            // Only hits of 10 or more make a sound. The victim hears the non-positional copy, and
            // everyone else hears it at the body's position.
            if (damage >= 10) {
                playSoundExcept(sound, ox, oy, oz, victim, 0.65f, 1.0f);
                playSound(sound, 0.65f, 1.0f, victim);
            }
        } else if (damage >= 10) {
            playSound(sound, ox, oy, oz, 0.65f, 1.0f);
        }
    }

    target->health -= damage;
    if (target->health > 0)
        return;

    // Death listeners may remove the body. The saved netId must still lead to this same pointer
    // before it is touched. A cancelled death leaves it alive at 1 health.
    bool cancel = events->dynamicDeath(target, cause);
    if (dynamicByNetId(targetId) != target)
        return;
    if (cancel) {
        target->health = 1;
        return;
    }

    // A body with no controlling client is removed outright, with no message or respawn.
    clientData* owner = target->playerFlag ? controllerOf(*this, target) : nullptr;
    if (!owner) {
        removeDynamic(target, false);
        return;
    }
    // Leaving the car clears its driving inputs and marks the seat empty.
    if (owner->drivenCar) {
        owner->drivenCar->driveCar(false, false, false, false, false);
        owner->drivenCar->occupied = false;
        owner->drivenCar = nullptr;
    }
    messageAll(std::string(redText) + escapeMarkup(owner->playerName) + " has died.", "death");
    // A client already in the queue is not queued twice; this returns before the removal and
    // camera change.
    if (std::find(respawnQueue.begin(), respawnQueue.end(), owner) != respawnQueue.end())
        return;
    // The eye point is read while the body still exists, since removeDynamic follows.
    btVector3 head = target->eyePoint();
    for (int i = 0; i < 3; ++i)
        owner->cameraPosition[i] = static_cast<float>(head[i]);
    removeDynamic(target, false);
    owner->cameraTarget = nullptr;
    owner->cameraBound = false;
    owner->freeLook = true;
    owner->sendCameraDetails();
    // A negative respawn time counts as 0. respawnQueue and respawnDueMs are pushed together, so
    // the same index pairs a client with its due time.
    uint32_t delay = static_cast<uint32_t>(std::max(respawnTimeMs, 0));
    respawnQueue.push_back(owner);
    respawnDueMs.push_back(zun::getTicks() + delay);
    // Whole seconds, rounded up: 2500 ms prints "3 seconds", and 0 prints "0 seconds".
    owner->bottomPrint("You will respawn in " + std::to_string((delay + 999) / 1000) + " seconds.",
                       static_cast<int>(delay));
}
