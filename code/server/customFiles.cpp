/*
 * Sends a client the custom file registry as a count and then one description per file, spread
 * over ticks. Each client's list runs from fileListNext to fileListEnd, which is fixed when the
 * list is asked for. Each pass sends no more than fileListDescriptionsPerTick descriptions, and
 * only while the reliable channel has room. The request sends the first share, and
 * continueCustomFileLists must run each tick to send the rest.
 */
#include "customFiles.h"

#include "contentLimits.h"
#include "logger.h"
#include "unifiedWorld.h"

namespace {

void sendDescription(unifiedWorld& world, clientData* client, const fileDescriptor& file)
{
    zun::packet description = namedCommand("customFileDescription");
    description.writeString(file.fileName);
    description.writeString(file.filePath);
    description.writeUInt(file.fileChecksum, 32);
    description.writeUInt(static_cast<uint32_t>(file.fileSize), 32);
    description.writeUInt(static_cast<uint32_t>(file.fileKind), 4);
    description.writeUInt(static_cast<uint32_t>(file.fileId), 16);
    world.sendToClient(client, description);
}

bool roomFor(const clientData* client)
{
    // A client without a handle is never held back for lack of channel room.
    return !client->handle || client->handle->reliableRoom() > 0;
}

void continueList(unifiedWorld& world, clientData* client)
{
    // The loop stops at the list's end, at the per-tick cap, or once the reliable queue is full;
    // whatever is left waits for a later tick.
    for (std::size_t sent = 0;
         client->fileListNext < client->fileListEnd && sent < fileListDescriptionsPerTick && roomFor(client); ++sent)
        sendDescription(world, client, world.customFiles[client->fileListNext++]);
}

} // namespace

void sendCustomFileList(unifiedWorld& world, clientData* client)
{
    if (client->fileListAsked) {
        zun::debug("Ignoring a repeated custom file list request from " + client->handle->getIP());
        return;
    }
    client->fileListAsked = true;
    zun::info("Sending custom file list to client, files: " + std::to_string(world.customFiles.size()));
    zun::packet count = namedCommand("numCustomFiles");
    count.writeUInt(world.customFiles.size(), 16);
    world.sendToClient(client, count);
    // Files registered after this point are not in this list: its count is sent.
    client->fileListNext = 0;
    client->fileListEnd = world.customFiles.size();
    continueList(world, client);
}

void continueCustomFileLists(unifiedWorld& world)
{
    for (clientData* client : world.clients)
        if (client->fileListNext < client->fileListEnd)
            continueList(world, client);
}
