/*
 * Implements the scriptEvents interface by passing each call straight to the matching free event
 * function and returning its result. luaEvents hands out one shared instance.
 */
#include "luaScriptEvents.h"

#include "events.h"

bool luaScriptEvents::spawnPlayer(clientData* client, float& x, float& y, float& z, bool cancel)
{
    return spawnPlayerEvent(client, x, y, z, cancel);
}

bool luaScriptEvents::dynamicDeath(dynamic* dying, const std::string& cause)
{
    // The global qualifier is needed here: unqualified, the name would find this member and call
    // itself.
    return ::dynamicDeath(dying, cause);
}

void luaScriptEvents::raycastHit(dynamic* shooter, item* fired, dynamic* hit, float x, float y, float z)
{
    ::raycastHit(shooter, fired, hit, x, y, z);
}

void luaScriptEvents::raycastHit(dynamic* shooter, item* fired, brick* hit, float x, float y, float z)
{
    ::raycastHit(shooter, fired, hit, x, y, z);
}

void luaScriptEvents::weaponFire(dynamic* shooter, item* fired, float startX, float startY, float startZ, float dirX,
                                 float dirY, float dirZ)
{
    weaponFireEvent(shooter, fired, startX, startY, startZ, dirX, dirY, dirZ);
}

luaScriptEvents& luaEvents()
{
    static luaScriptEvents forwarder;
    return forwarder;
}
