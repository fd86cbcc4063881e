/*
 * Moves a client into and out of the admin orb, a free camera. handleAdminOrbToggle reads whether
 * the client enters or leaves, and on leaving it also reads the landing point. It then lets the
 * clientAdminOrb event claim the toggle, and checks evalAccess before it calls enterOrb or
 * leaveOrb. Entering makes a camera emitter held by the client. Leaving removes that emitter and,
 * if the point is finite and within maxOrbLeaveCoordinate on each axis, moves the player and the
 * driven car there.
 */
#include "adminOrb.h"

#include "brickCar.h"
#include "clicksAndItems.h"
#include "dynamic.h"
#include "emitter.h"
#include "events.h"
#include "messageDispatch.h"
#include "pacedInput.h"
#include "unifiedWorld.h"

#include <cmath>

namespace {

void enterOrb(unifiedWorld& world, clientData* client)
{
    client->inAdminOrb = true;
    client->sendCameraDetails();
    client->orbEmitter = world.addEmitter(world.getEmitterType("CameraEmitter"), 0, 0, 0, false);
    // Held: whatever removes it also clears the client's slot.
    if (client->orbEmitter)
        client->orbEmitter->heldByClient = true;
}

bool withinWorld(const btVector3& at)
{
    // NaN and infinity fail isfinite, and a larger coordinate fails the bound. For example, (0,
    // 20000, 0) is refused on y.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(at[i]) || std::fabs(at[i]) > maxOrbLeaveCoordinate)
            return false;
    return true;
}

void leaveOrb(unifiedWorld& world, clientData* client, const btVector3& at)
{
    client->inAdminOrb = false;
    client->sendCameraDetails();
    if (client->orbEmitter)
        world.removeEmitter(client->orbEmitter);
    client->orbEmitter = nullptr;
    // The orb is closed and its emitter removed before this check, so a refused landing still
    // takes the client out of the orb, only without moving anything.
    if (!withinWorld(at)) {
        logBadInput(client, inputLogLevel::error, "orbOutsideWorld",
                    client->playerName + " left the admin orb at a position outside the world; nothing was moved.");
        return;
    }
    if (dynamic* player = client->player) {
        btTransform moved = player->getWorldTransform();
        moved.setOrigin(at);
        player->setWorldTransform(moved);
        client->forceTransformUpdate();
    }
    if (brickCar* car = client->drivenCar) {
        // The car keeps its chassis rotation and loses its linear velocity, so it lands at rest at
        // the point.
        placeChassis(car, btTransform(car->chassis->getWorldTransform().getRotation(), at));
        car->chassis->setLinearVelocity(btVector3(0, 0, 0));
    }
}

} // namespace

void handleAdminOrbToggle(unifiedWorld& world, clientData* client, zun::packet* message)
{
    bool enter = message->readBit();
    float x = 0, y = 0, z = 0;
    if (enter) {
        // Entering while an emitter is still held does nothing, so no second camera emitter is
        // made.
        if (client->orbEmitter)
            return;
        // With no player, the reported entry point stays at the origin.
        if (client->player) {
            btVector3 at = client->player->position();
            x = static_cast<float>(at.x());
            y = static_cast<float>(at.y());
            z = static_cast<float>(at.z());
        }
    } else {
        x = message->readFloat();
        y = message->readFloat();
        z = message->readFloat();
        if (endedEarly(client, message, clientMessage::adminOrbToggle))
            return;
    }
    // Listeners may take the orb over, move the landing point, or kick the
    // client.
    const int32_t id = client->netId;
    bool handled = clientAdminOrb(client, enter, x, y, z);
    // The client is looked up again by its net id after the event. A null result or a claimed
    // toggle ends the call here.
    client = world.clientByNetId(id);
    if (!client || handled)
        return;
    if (!client->evalAccess) {
        logBadInput(client, inputLogLevel::debug, "orbNoAccess", client->playerName + " may not use the admin orb.");
        return;
    }
    if (enter)
        enterOrb(world, client);
    else
        leaveOrb(world, client, btVector3(x, y, z));
}
