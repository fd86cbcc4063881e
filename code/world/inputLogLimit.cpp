/*
 * Writes log lines caused by a client's bad input, but only as far as its limits allow. Each kind
 * of line has its own logLimit in the client's inputLogs. A line is written only when that limit
 * admits it and both the client's logLines pace and the world's shared inputLogLines pace have
 * room, and writing it takes from both. Lines held back are counted, and reportLeftOut later
 * writes the last of them with the count.
 */
#include "inputLogLimit.h"

#include "clientData.h"
#include "clock.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <optional>

namespace {

void writeLine(inputLogLevel level, const std::string& line)
{
    switch (level) {
    case inputLogLevel::error:
        zun::error(line);
        break;
    case inputLogLevel::info:
        zun::info(line);
        break;
    case inputLogLevel::debug:
        zun::debug(line);
        break;
    }
}

// The note is added only for a nonzero count: with 3 left out, the line gains " (3 more like this
// from <player> left out)".
std::string withLeftOut(const std::string& line, std::size_t leftOut, const clientData* client)
{
    if (leftOut == 0)
        return line;
    return line + " (" + std::to_string(leftOut) + " more like this from " + client->playerName + " left out)";
}

// Room for one more line of any kind, from this client and from all.
bool roomForLine(clientData* client, uint32_t now)
{
    // A client with no world is held only to its own pace.
    return client->paces.logLines.ready(now) && (!client->world || client->world->inputLogLines.ready(now));
}

void takeLine(clientData* client, uint32_t now)
{
    client->paces.logLines.take(now);
    if (client->world)
        client->world->inputLogLines.take(now);
}

} // namespace

void logBadInput(clientData* client, inputLogLevel level, const std::string& kind, const std::string& line)
{
    // operator[] makes the limit for a kind on its first line.
    inputLogLimit& limit = client->inputLogs[kind];
    uint32_t now = zun::getTicks();
    std::optional<std::size_t> leftOut = limit.lines.admit(now, line, roomForLine(client, now));
    // A held-back line keeps its level so that the later report is written at that level.
    if (!leftOut) {
        limit.lastLevel = level;
        return;
    }
    takeLine(client, now);
    writeLine(level, withLeftOut(line, *leftOut, client));
}

void reportLeftOut(clientData* client, uint32_t now)
{
    // The last line left out stands for the others.
    for (auto& [kind, limit] : client->inputLogs)
        if (std::optional<std::size_t> leftOut = limit.lines.dueLeftOut(now, roomForLine(client, now))) {
            takeLine(client, now);
            // The reported line is itself one of those left out, so the count drops by one to name
            // only the others.
            writeLine(limit.lastLevel, withLeftOut(limit.lines.lastLeftOut(), *leftOut - 1, client));
        }
}
