#pragma once
// Where the world's rules raise script events. Production forwards to the
// script listeners; without scripts nothing is raised. A listener may remove
// any object or kick any client: callers look their objects up again after
// every raise.

#include <string>

class brick;
class clientData;
class dynamic;
class item;

class scriptEvents {
public:
    virtual ~scriptEvents() = default;
    // The point is in-out; the result is the listeners' cancel, starting
    // from `cancel`.
    virtual bool spawnPlayer(clientData* client, float& x, float& y, float& z, bool cancel) = 0;
    // True when a listener spares the dying dynamic.
    virtual bool dynamicDeath(dynamic* dying, const std::string& cause) = 0;
    virtual void raycastHit(dynamic* shooter, item* fired, dynamic* hit, float x, float y, float z) = 0;
    virtual void raycastHit(dynamic* shooter, item* fired, brick* hit, float x, float y, float z) = 0;
    virtual void weaponFire(dynamic* shooter, item* fired, float startX, float startY, float startZ, float dirX,
                            float dirY, float dirZ) = 0;
};

// A world without scripts: no listener ever answers.
class noScriptEvents : public scriptEvents {
public:
    bool spawnPlayer(clientData*, float&, float&, float&, bool cancel) override { return cancel; }
    bool dynamicDeath(dynamic*, const std::string&) override { return false; }
    void raycastHit(dynamic*, item*, dynamic*, float, float, float) override {}
    void raycastHit(dynamic*, item*, brick*, float, float, float) override {}
    void weaponFire(dynamic*, item*, float, float, float, float, float, float) override {}
};
