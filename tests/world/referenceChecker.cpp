#include "referenceChecker.h"

#include "brickCar.h"
#include "dynamic.h"

#include <algorithm>
#include <vector>

namespace testsupport {

namespace {

template <typename T>
bool contains(const std::vector<T*>& list, const T* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Fails when a set pointer is not in the list of live objects.
template <typename T>
bool live(const std::vector<T*>& list, const T* item)
{
    return !item || contains(list, item);
}

} // namespace

std::string checkReferences(const unifiedWorld& world)
{
    for (const clientData* client : world.clients) {
        std::string who = "client " + client->playerName;
        if (!live(world.dynamics, client->player))
            return who + ": player";
        if (!live(world.dynamics, client->cameraTarget))
            return who + ": cameraTarget";
        if (!live(world.allBricks, client->wrenchBrick))
            return who + ": wrenchBrick";
        if (!live(world.brickCars, client->drivenCar))
            return who + ": drivenCar";
        for (const emitter* e : {client->leftJetEmitter, client->rightJetEmitter, client->paintEmitter,
                                 client->orbEmitter})
            if (!live(world.emitters, e))
                return who + ": emitter slot";
        for (const brick* b : client->ownBricks)
            if (!contains(world.allBricks, b))
                return who + ": ownBricks";
        if (client->admitted() && world.clientByNetId(client->netId) != client)
            return who + ": net id index";
    }
    if (world.clientIds.size() != static_cast<std::size_t>(std::count_if(
                                      world.clients.begin(), world.clients.end(),
                                      [](const clientData* c) { return c->admitted(); })))
        return "client index holds a record that is gone";
    for (const clientData* queued : world.respawnQueue)
        if (!contains(world.clients, queued))
            return "respawnQueue";
    if (world.respawnQueue.size() != world.respawnDueMs.size())
        return "respawnDueMs length";
    for (const brick* b : world.newBricks)
        if (!contains(world.allBricks, b))
            return "newBricks";
    for (const dynamic* d : world.dynamics) {
        // A seat is the chassis of a live car; chassis are not in `dynamics`.
        if (d->seatChassis && std::none_of(world.brickCars.begin(), world.brickCars.end(),
                                           [&](const brickCar* car) { return car->chassis == d->seatChassis; }))
            return "dynamic seatChassis";
    }
    for (const dynamic* p : world.projectiles)
        if (!contains(world.dynamics, p))
            return "projectiles";
    return "";
}

} // namespace testsupport
