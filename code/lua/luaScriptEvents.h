#pragma once
// The world's script events, raised to the Lua listeners.

#include "scriptEvents.h"

class luaScriptEvents : public scriptEvents {
public:
    bool spawnPlayer(clientData* client, float& x, float& y, float& z, bool cancel) override;
    bool dynamicDeath(dynamic* dying, const std::string& cause) override;
    void raycastHit(dynamic* shooter, item* fired, dynamic* hit, float x, float y, float z) override;
    void raycastHit(dynamic* shooter, item* fired, brick* hit, float x, float y, float z) override;
    void weaponFire(dynamic* shooter, item* fired, float startX, float startY, float startZ, float dirX, float dirY,
                    float dirZ) override;
};

// The one forwarder; it keeps no state, so every world may point at it.
luaScriptEvents& luaEvents();
