#include "connectionLife.h"

#include "brickCar.h"
#include "events.h"
#include "joinTransfer.h"
#include "logger.h"
#include "playerVerification.h"
#include "protectedCall.h"
#include "unifiedWorld.h"

#include <algorithm>

namespace {

unifiedWorld& worldOf(zun::server* server)
{
    return *static_cast<unifiedWorld*>(server->userData);
}

} // namespace

void onConnection(zun::server* server, zun::serverClientHandle* handle)
{
    zun::info("Someone attempted to connect, IP: " + handle->getIP());
    worldOf(server).addClient(handle);
}

void onDisconnect(zun::server* server, zun::serverClientHandle* handle)
{
    zun::info("Someone attempted to disconnect, IP: " + handle->getIP());
    unifiedWorld& world = worldOf(server);
    clientData* client = world.clientByHandle(handle);
    if (!client)
        return;
    if (!client->awaitingLogin) {
        // Listeners only ever saw admitted players join; a refused login has
        // no handle to give them.
        if (client->admitted()) {
            clientLeaveEvent(client);
            // A listener may have kicked this very client: its removal is
            // already under way, and the record is still ours to finish with.
            client = world.clientByHandle(handle);
            if (!client)
                return;
        }
        if (client->drivenCar)
            client->drivenCar->occupied = false;
        if (client->orbEmitter)
            world.removeEmitter(client->orbEmitter);
        if (client->player) {
            world.removeDynamic(client->player, false);
            client->setControlling(nullptr);
        }
        // A client that was never admitted was never announced.
        if (client->admitted()) {
            zun::packet left = playerListMessage(false, client->playerName, client->netId);
            for (clientData* other : world.clients)
                if (other != client)
                    world.sendToClient(other, left);
        }
        zun::info(client->playerName + " left.");
        if (client->playerName != "Unnamed" && client->admitted()) {
            world.messageAll("[colour='FF0000FF']" + escapeMarkup(client->playerName) + " has disconnected.",
                             "server");
            world.playSound("PlayerLeave", 1.0f, 1.0f);
        }
    }
    // Pending or not, no answer may reach a record that is gone.
    releaseAuthRequest(world, client);
    world.removeClient(client);
}

void updateClientConsoles(std::string line)
{
    unifiedWorld* world = common_lua;
    if (!world)
        return;
    zun::packet message = textMessage(textSubType::consoleLine);
    message.writeString(line);
    for (clientData* client : world->clients)
        if (client && client->evalAccess)
            world->sendToClient(client, message);
}
