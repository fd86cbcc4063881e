#include "pacedInput.h"

#include "buildingMessages.h"
#include "clientData.h"
#include "clock.h"
#include "joinTransfer.h"
#include "unifiedWorld.h"

void sendTypingNews(unifiedWorld& world, clientData* client)
{
    if (client->typing == client->typingTold || !client->paces.take(client->paces.typingNews, zun::getTicks()))
        return;
    client->typingTold = client->typing;
    zun::packet news = playerTypingMessage(client->typing, client->playerName, client->netId);
    world.sendToAll(news);
}

void applyAppearanceAtPace(unifiedWorld& world, clientData* client)
{
    client->appearanceHeldBack = false;
    dynamic* player = client->player;
    if (!player)
        return;
    uint32_t now = zun::getTicks();
    if (!client->paces.ready(client->paces.appearance, now)) {
        client->appearanceHeldBack = true;
        return;
    }
    world.applyAppearancePrefs(client, player);
    // A body without nodes has no colours to send.
    client->paces.charge(client->paces.appearance, now, !player->nodeNames.empty());
}

void sendHeldBackInput(unifiedWorld& world)
{
    uint32_t now = zun::getTicks();
    // By index: nothing here removes a client, but the list is the world's.
    for (std::size_t i = 0; i < world.clients.size(); ++i) {
        clientData* client = world.clients[i];
        sendTypingNews(world, client);
        if (client->appearanceHeldBack)
            applyAppearanceAtPace(world, client);
        reportLeftOut(client, now);
    }
    // Last: a plant's listeners may remove any client.
    applyHeldBackBuilds(world);
}
