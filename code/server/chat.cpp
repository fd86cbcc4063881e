#include "chat.h"

#include "clock.h"
#include "events.h"
#include "logger.h"
#include "messageDispatch.h"
#include "protectedCall.h"
#include "unifiedWorld.h"

void handleChatInput(unifiedWorld& world, clientData* client, zun::packet* message)
{
    std::string line = message->readString();
    if (endedEarly(client, message, clientMessage::chatInput))
        return;
    if (line.empty())
        return;
    if (line.size() > maxChatLineLength)
        line.resize(maxChatLineLength);
    // A player cannot open colour tags of its own; '>' and '<' lines get theirs.
    line = escapeMarkup(std::move(line));
    if (line.front() == '>')
        line = "[colour='FF00FF00']" + line;
    else if (line.front() == '<')
        line = redText + line;

    int64_t netId = client->netId;
    bool cancelled = clientChat(client, line);
    // A listener may have kicked the sender.
    client = world.clientByNetId(netId);
    if (cancelled || !client)
        return;

    if (world.hasNonoWord(line)) {
        line = world.replaceNonoWords(line);
        client->message(std::string(redText) + "No-no word detected.", "error");
    }
    uint32_t now = zun::getTicks();
    // 0 is "never spoke": a first line has nothing to be too close to, even
    // in the server's first second.
    if (client->lastChatMs != 0 && zun::msSince(now, client->lastChatMs) < chatIntervalMs) {
        client->message(std::string(redText) + "Don't send messages so fast!", "error");
        return;
    }
    client->lastChatMs = now;
    world.messageAll("[colour='FFFFFF00']" + escapeMarkup(client->playerName) + "[colour='FFFFFFFF']: " + line,
                     "chat");
    zun::info(client->playerName + ": " + line);
}
