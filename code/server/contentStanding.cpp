/*
 * Finds the highest standing among the world's clients whose connection comes from this address,
 * or stranger when none does.
 */
#include "contentStanding.h"

#include "server.h"
#include "unifiedWorld.h"


contentStanding contentStandingIn(const unifiedWorld& world, uint32_t address)
{
    contentStanding best = contentStanding::stranger;
    for (const clientData* client : world.clients) {
        if (!client->handle || client->handle->clientAddress.host != address)
            continue;
        // Player is the top standing, so the scan can stop at the first admitted client.
        if (client->admitted())
            return contentStanding::player;
        if (client->fileListAsked)
            best = contentStanding::fileList;
    }
    return best;
}
