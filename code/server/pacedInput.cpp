#include "pacedInput.h"

#include "buildingMessages.h"
#include "clientData.h"
#include "clock.h"
#include "joinTransfer.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <optional>

namespace {

void writeLine(bool error, const std::string& line)
{
    if (error)
        zun::error(line);
    else
        zun::debug(line);
}

std::string withLeftOut(const std::string& line, std::size_t leftOut, const clientData* client)
{
    if (leftOut == 0)
        return line;
    return line + " (" + std::to_string(leftOut) + " more like this from " + client->playerName + " left out)";
}

// The last line left out, standing for the others, once the second is over.
void reportLeftOut(clientData* client, uint32_t now)
{
    // Every kind's lines count against the client's lines of all kinds.
    for (auto& [kind, limit] : client->inputLogs)
        if (std::optional<std::size_t> leftOut = limit.lines.dueLeftOut(now, client->paces.logLines.ready(now))) {
            client->paces.logLines.take(now);
            writeLine(limit.lastWasError, withLeftOut(limit.lines.lastLeftOut(), *leftOut - 1, client));
        }
}

} // namespace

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

void logBadInput(clientData* client, inputLogLevel level, const std::string& kind, const std::string& line)
{
    bool error = level == inputLogLevel::error;
    inputLogLimit& limit = client->inputLogs[kind];
    uint32_t now = zun::getTicks();
    std::optional<std::size_t> leftOut = limit.lines.admit(now, line, client->paces.logLines.ready(now));
    if (!leftOut) {
        limit.lastWasError = error;
        return;
    }
    client->paces.logLines.take(now);
    writeLine(error, withLeftOut(line, *leftOut, client));
}
