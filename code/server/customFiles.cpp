#include "customFiles.h"

#include "unifiedWorld.h"

void sendCustomFileList(unifiedWorld& world, clientData* client)
{
    zun::packet count = namedCommand("numCustomFiles");
    count.writeUInt(world.customFiles.size(), 16);
    world.sendToClient(client, count);
    for (const fileDescriptor& file : world.customFiles) {
        zun::packet description = namedCommand("customFileDescription");
        description.writeString(file.fileName);
        description.writeString(file.filePath);
        description.writeUInt(file.fileChecksum, 32);
        description.writeUInt(static_cast<uint32_t>(file.fileSize), 32);
        description.writeUInt(static_cast<uint32_t>(file.fileKind), 4);
        description.writeUInt(static_cast<uint32_t>(file.fileId), 16);
        world.sendToClient(client, description);
    }
}
