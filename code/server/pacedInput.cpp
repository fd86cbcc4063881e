#include "pacedInput.h"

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
    if (!client->player)
        return;
    if (!client->paces.take(client->paces.appearance, zun::getTicks())) {
        client->appearanceHeldBack = true;
        return;
    }
    world.applyAppearancePrefs(client, client->player);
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
}
