/*
 * Checks a client's actions and decoration against its paces before anything reaches the other
 * clients, and charges the paces only once a send has really happened. A refused action tells the
 * player through a rate-limited bottom print. A decoration that does not fit is simply dropped.
 * Typing news and appearance updates that the pace held back are retried every tick by
 * sendHeldBackInput, which afterwards applies the builds that waited.
 */
#include "pacedInput.h"

#include "buildingMessages.h"
#include "clientData.h"
#include "clock.h"
#include "joinTransfer.h"
#include "unifiedWorld.h"

bool actionFits(clientData* client, uint32_t now, messageUnits cost, const char* action)
{
    // What goes to this client alone costs the others nothing.
    if (cost == 0 || client->paces.actionFits(now, cost))
        return true;
    // A false return tells the player only; the caller must then skip the action entirely.
    tellRefused(client, now, action);
    return false;
}

bool actionBegins(clientData* client, uint32_t now, const char* action)
{
    if (client->paces.actionBegins(now))
        return true;
    tellRefused(client, now, action);
    return false;
}

void tellRefused(clientData* client, uint32_t now, const char* action)
{
    const std::string line = std::string("Acting too fast: ") + action + " was refused.";
    // The admit check limits how often the line is shown, so a burst of refused strokes produces
    // only a few 3000 ms prints.
    if (client->actionRefusalLines.admit(now, line))
        client->bottomPrint(line, 3000);
}

bool decorationSound(unifiedWorld& world, clientData* client, const std::string& sound, const btVector3& at,
                     const clientData* except)
{
    uint32_t now = zun::getTicks();
    // The budget is checked before sending but charged only when the world reports a send, so a
    // sound that fails costs nothing.
    if (!client->paces.decorationFits(now, unitsPerMessage))
        return false;
    bool sent = world.playDecorationSound(sound, static_cast<float>(at.x()), static_cast<float>(at.y()),
                                          static_cast<float>(at.z()), except);
    if (sent)
        client->paces.spendOnDecoration(now, unitsPerMessage);
    return sent;
}

bool decorationBurst(unifiedWorld& world, clientData* client, const char* emitterType, const btVector3& at)
{
    uint32_t now = zun::getTicks();
    if (!client->paces.decorationFits(now, unitsPerMessage))
        return false;
    // An unknown type or a failed add gives nullptr, which counts as not sent and is not charged.
    bool sent = world.addDecorationEmitter(world.getEmitterType(emitterType), static_cast<float>(at.x()),
                                           static_cast<float>(at.y()), static_cast<float>(at.z())) != nullptr;
    if (sent)
        client->paces.spendOnDecoration(now, unitsPerMessage);
    return sent;
}

void sendTypingNews(unifiedWorld& world, clientData* client)
{
    uint32_t now = zun::getTicks();
    // There are three reasons to wait: nothing new to tell, typing pace not ready, or action
    // budget full. In each case typingTold keeps its old value, so the next call from
    // sendHeldBackInput tries again.
    if (client->typing == client->typingTold || !client->paces.typingNews.ready(now) ||
        !client->paces.actionFits(now, unitsPerMessage))
        return;
    client->paces.typingNews.take(now);
    // Stored before sending. If the player toggles typing back to this state before the next call,
    // nothing more is sent.
    client->typingTold = client->typing;
    zun::packet news = playerTypingMessage(client->typing, client->playerName, client->netId);
    sendAboutPlayer(world, *client, news);
    client->paces.spendOnAction(now, unitsPerMessage);
}

void applyAppearanceAtPace(unifiedWorld& world, clientData* client)
{
    // Cleared first and set again only when the pace blocks, so a client without a player leaves
    // nothing pending.
    client->appearanceHeldBack = false;
    dynamic* player = client->player;
    if (!player)
        return;
    uint32_t now = zun::getTicks();
    // For example, a second appearance change within the pace's interval sets the flag, and a
    // later tick applies the preferences current at that time.
    if (!client->paces.appearance.ready(now) || !client->paces.actionFits(now, unitsPerMessage)) {
        client->appearanceHeldBack = true;
        return;
    }
    client->paces.appearance.take(now);
    world.applyAppearancePrefs(client, player);
    // A body without nodes has no colours to send.
    if (!player->nodeNames.empty())
        client->paces.spendOnAction(now, unitsPerMessage);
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
        // Every client's report is judged against the same tick time.
        reportLeftOut(client, now);
    }
    // Last: a plant's listeners may remove any client.
    applyHeldBackBuilds(world);
}
