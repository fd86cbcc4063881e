// Sending the environment to a client, and finding and sending the decals.

#include "clientData.h"
#include "fileWalk.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>

namespace {

constexpr std::size_t decalBudgetBytes = 1370;
constexpr std::size_t decalCostExtra = 3;
// The count travels in 7 bits.
constexpr std::size_t maxDecalsPerCommand = 127;

} // namespace

void unifiedWorld::sendEnvironmentToClient(clientData* client)
{
    if (!client)
        return;
    zun::packet command = namedCommand("environment");
    environmentSettings.writeCommand(command, sunDirection);
    sendToClient(client, command, true);
}

void unifiedWorld::loadDecals(std::string folder)
{
    auto visit = [this](const std::filesystem::path& file) {
        if (file.extension().string() == ".png")
            decals.push_back(file.filename().string());
    };
    walkFiles(folder, visit);
}

void unifiedWorld::sendDecals(zun::serverClientHandle* handle)
{
    std::size_t next = 0;
    while (next < decals.size()) {
        // A name no batch can hold would break the datagram budget; every
        // other name fits an empty batch, so each batch takes one at least.
        if (decals[next].size() + decalCostExtra >= decalBudgetBytes) {
            zun::error("Decal name too long to send: " + decals[next].substr(0, 64) + "...");
            ++next;
            continue;
        }
        std::size_t budget = decalBudgetBytes;
        std::size_t end = next;
        while (end < decals.size() && end - next < maxDecalsPerCommand) {
            std::size_t cost = decals[end].size() + decalCostExtra;
            if (cost >= budget)
                break;
            budget -= cost;
            ++end;
        }
        zun::packet command = namedCommand("sendDecals");
        command.writeUInt(end - next, 7);
        for (std::size_t i = next; i < end; ++i)
            command.writeString(decals[i]);
        sendToHandle(handle, command, true);
        next = end;
    }
}
