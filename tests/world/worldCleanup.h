#pragma once
// Takes the objects out of a short-lived world (a test's, a fuzz input's)
// through the world's own remove operations, so that nothing is left behind.
// Types are not touched: their owner decides what becomes of them.

#include "brickCar.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "light.h"
#include "rope.h"
#include "unifiedWorld.h"

#include <vector>

namespace testsupport {

inline void removeCars(unifiedWorld& world)
{
    for (brickCar* car : std::vector<brickCar*>(world.brickCars))
        world.removeBrickCar(car);
}

// Items, dynamics (players too), hinges, emitters and ropes.
inline void removeLooseObjects(unifiedWorld& world)
{
    for (item* i : std::vector<item*>(world.items))
        world.removeItem(i);
    for (dynamic* d : std::vector<dynamic*>(world.dynamics))
        world.removeDynamic(d, false);
    // Removing the dynamics took their hinges; a hinge left is a fault the
    // reference checker reports, but it must not outlive the physics world.
    world.removeAllHinges();
    for (emitter* e : std::vector<emitter*>(world.emitters))
        world.removeEmitter(e);
    for (rope* r : std::vector<rope*>(world.ropes))
        world.removeRope(r, true);
}

inline void removeBricks(unifiedWorld& world)
{
    for (brick* b : std::vector<brick*>(world.allBricks))
        world.removeBrick(b, false);
}

inline void removeLights(unifiedWorld& world)
{
    for (light* l : std::vector<light*>(world.lights))
        world.removeLight(l);
}

inline void removeClients(unifiedWorld& world)
{
    for (clientData* client : std::vector<clientData*>(world.clients))
        world.removeClient(client);
}

// Everything but brick cars.
inline void removeEverything(unifiedWorld& world)
{
    removeLooseObjects(world);
    removeBricks(world);
    removeLights(world);
    removeClients(world);
}

} // namespace testsupport
