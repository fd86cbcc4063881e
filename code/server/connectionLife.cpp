#include "connectionLife.h"

#include "brickCar.h"
#include "carLoading.h"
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
            sendAboutPlayer(world, *client, left, client);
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
    // A partial car load is the record's own, not yet the world's.
    dropPendingCar(world, client);
    world.removeClient(client);
}

void updateClientConsoles(std::string line)
{
    unifiedWorld* world = common_lua;
    if (!world)
        return;
    zun::packet message;
    bool built = false;
    for (clientData* client : world->clients) {
        if (!client || !client->evalAccess)
            continue;
        // Every slot has the transport's one datagram size.
        if (!built) {
            unsigned room = client->handle ? client->handle->maxReliablePayloadBits() : ~0u;
            message = textMessage(textSubType::consoleLine);
            message.writeString(fitConsoleLine(std::move(line), room));
            built = true;
        }
        world->sendToClient(client, message);
    }
}

std::string fitConsoleLine(std::string line, unsigned payloadBits)
{
    // Type, sub-type and the long form of the length prefix.
    constexpr unsigned headerBits = 5 + 2 + 16;
    std::size_t room = payloadBits > headerBits ? (payloadBits - headerBits) / 8 : 0;
    if (line.size() <= room)
        return line;
    // Not inside a UTF-8 character.
    while (room > 0 && (static_cast<unsigned char>(line[room]) & 0xC0) == 0x80)
        --room;
    line.resize(room);
    return line;
}
