// Sending the environment to a client, and finding and sending the decals.

#include "clientData.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each folder's entries in name order, so that the list does not depend on
// the file system. Links to folders are not entered: a loop of links cannot
// trap the walk.
void collectDecals(const fs::path& folder, std::vector<std::string>& names)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        std::error_code statusError;
        if (entry.is_directory(statusError)) {
            if (!entry.is_symlink(statusError))
                collectDecals(entry.path(), names);
            continue;
        }
        if (entry.path().extension().string() == ".png")
            names.push_back(entry.path().filename().string());
    }
}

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
    collectDecals(folder, decals);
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
