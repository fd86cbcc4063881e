#pragma once
// The twelve game events: their registry, the Lua functions that edit it,
// and one raiser per event. Listeners may remove any object or kick any
// client: a raiser's caller looks its objects up again afterwards.

#include "luaInclude.h"

#include <string>

class brick;
class brickCar;
class clientData;
class dynamic;
class item;
class unifiedWorld;

// Appends the twelve events and sets the globals registerEventListener and
// unregisterEventListener.
void addEventNames(lua_State* L);
void registerEvent(std::string eventName, std::string functionName);

// Raisers. In-out values carry what the last listener read left; the results
// are those listeners' decisions.
bool spawnPlayerEvent(clientData* client, float& x, float& y, float& z, bool cancel);
void clientClickBrickEvent(clientData* client, brick* clicked, float x, float y, float z, bool primary);
void clientPlantBrickEvent(clientData* client, brick* planted);
void clientLeaveEvent(clientData* client);
bool clientTryLoadCarEvent(clientData* client, brickCar* car, bool asVehicle);
bool clientChat(clientData* client, std::string& message);
bool clientAdminOrb(clientData* client, bool start, float& x, float& y, float& z);
void clientJoin(clientData* client);
void projectileHit(brick* hit, float x, float y, float z, const std::string& tag);
void projectileHit(dynamic* hit, float x, float y, float z, const std::string& tag);
void weaponFireEvent(dynamic* shooter, item* fired, float startX, float startY, float startZ, float dirX, float dirY,
                     float dirZ);
bool dynamicDeath(dynamic* dying, const std::string& cause);
void raycastHit(dynamic* shooter, item* fired, dynamic* hit, float x, float y, float z);
void raycastHit(dynamic* shooter, item* fired, brick* hit, float x, float y, float z);
