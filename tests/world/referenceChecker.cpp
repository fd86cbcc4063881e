/*
 * Checks one world's cross-links and returns a message naming the first pointer or index that
 * disagrees with the world's live lists, or an empty string when every check passes. Clients are
 * checked first. Then come the respawn queue, the new and all-brick lists, the lights, the brick
 * name groups, the brick tree, the ropes, the emitters, the dynamics and items, and the hinges
 * against the physics world. Each net-id index is checked both ways: every live object must be
 * found by its own id, and the index size must equal the live count. Every membership test is a
 * linear search, so the cost grows with the product of list sizes.
 */
#include "referenceChecker.h"

#include "brickCar.h"
#include "light.h"
#include "rope.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"

#include <algorithm>
#include <vector>

namespace testsupport {

namespace {

// Linear std::find over any container with begin and end, comparing stored pointers with the given
// one.
template <typename list, typename T>
bool contains(const list& items, const T* item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Fails when a set pointer is not in the list of live objects.
template <typename list, typename T>
bool live(const list& items, const T* item)
{
    // A null pointer counts as sound, so optional slots pass when empty; only a set pointer must
    // be found in the list.
    return !item || contains(items, item);
}

// Each brick of the list knows its place there, and the walk counts them all.
std::string checkBrickList(const brickList& bricks, const char* name)
{
    // Asks the list whether each brick it yields is there and where, then compares the walk's
    // count with size(). If size() reports 3 but only 2 bricks are walked, the check fails.
    std::size_t walked = 0;
    for (const brick* b : bricks) {
        if (!bricks.contains(b) || *bricks.find(b) != b)
            return std::string(name) + ": a brick does not know its place";
        ++walked;
    }
    return walked == bricks.size() ? "" : std::string(name) + ": size differs from the bricks walked";
}

} // namespace

std::string checkReferences(const unifiedWorld& world)
{
    // Each client's optional pointers must name live objects in the list of their own kind.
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
        // The four emitter slots are each optional, and each is checked on its own.
        for (const emitter* e : {client->leftJetEmitter, client->rightJetEmitter, client->paintEmitter,
                                 client->orbEmitter})
            if (!live(world.emitters, e))
                return who + ": emitter slot";
        for (const brick* b : client->ownBricks)
            if (!contains(world.allBricks, b))
                return who + ": ownBricks";
        // ownBricks is checked twice: each member must be in allBricks, and the list must be
        // consistent with itself.
        if (std::string problem = checkBrickList(client->ownBricks, "ownBricks"); !problem.empty())
            return who + ": " + problem;
        for (const light* l : client->pendingLights)
            if (!contains(world.lights, l))
                return who + ": pendingLights";
        // Only admitted clients are looked up, because a record still logging in is never in the
        // index. The count below then catches stale entries: with 3 clients, 2 admitted, and
        // clientIds holding 3, the check fails.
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
    // The two respawn vectors are parallel, so entry i of each belongs to the same respawn.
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
    if (std::string problem = checkBrickList(world.allBricks, "allBricks"); !problem.empty())
        return problem;
    // adjacent_find with >= stops at the first pair that does not strictly rise. worldOrder must
    // therefore increase along allBricks, with no equal values; orders 1, 4, 4 fail at the second
    // pair.
    if (std::adjacent_find(world.allBricks.begin(), world.allBricks.end(), [](const brick* a, const brick* b) {
            return a->worldOrder >= b->worldOrder;
        }) != world.allBricks.end())
        return "allBricks out of the order bricks came in";
    for (const brick* b : world.allBricks) {
        // The brick-light link must hold both ways, and the light must be live.
        if (b->attachedLight && (!contains(world.lights, b->attachedLight) || b->attachedLight->attachedBrick != b))
            return "brick attachedLight";
        if (world.brickByNetId(b->netId) != b)
            return "brick net id index";
    }
    // Each brick is found by its own id, and the sizes are equal, so the index can hold no extra
    // entry.
    if (world.brickIds.size() != world.allBricks.size())
        return "brick index holds a brick that is gone";
    for (const light* l : world.lights) {
        if (l->attachedBrick && l->attachedBrick->attachedLight != l)
            return "light attachedBrick";
        // A light's brick may be outside allBricks only while that brick belongs to a car.
        if (l->attachedBrick && !contains(world.allBricks, l->attachedBrick) && !l->attachedBrick->parentCar)
            return "light on a brick that is gone";
        if (l->attachedCar && !contains(world.brickCars, l->attachedCar))
            return "light attachedCar";
    }
    for (const brickNameVector& group : world.namedBricks) {
        if (group.members.empty())
            return "empty brick name group";
        for (const brick* b : group.members)
            if (!contains(world.allBricks, b) || b->brickName != group.groupName)
                return "brick name group member";
    }
    if (world.brickTree) {
        // Searching with a box of plus or minus 1e9 on each axis visits the whole tree. The
        // callback records a stale entry but keeps returning true. The returned count must then
        // equal the number of bricks flagged inTree.
        double min[3] = {-1e9, -1e9, -1e9}, max[3] = {1e9, 1e9, 1e9};
        std::string problem;
        int entries = world.brickTree->Search(min, max, [&](brick* b) {
            if (!contains(world.allBricks, static_cast<const brick*>(b)))
                problem = "tree entry of a brick that is gone";
            return true;
        });
        if (!problem.empty())
            return problem;
        long inTree = std::count_if(world.allBricks.begin(), world.allBricks.end(),
                                    [](const brick* b) { return b->inTree; });
        if (entries != inTree)
            return "tree entries differ from the bricks in it";
    }
    for (const rope* r : world.ropes) {
        // Each rope end must be a brick's rigid body, a dynamic itself, or a car's chassis.
        for (const btRigidBody* body : {r->bodyA, r->bodyB}) {
            bool onBrick = std::any_of(world.allBricks.begin(), world.allBricks.end(),
                                       [&](const brick* b) { return b->rigidBody == body; });
            bool onDynamic = std::any_of(world.dynamics.begin(), world.dynamics.end(),
                                         [&](const dynamic* d) { return d == body; });
            bool onChassis = std::any_of(world.brickCars.begin(), world.brickCars.end(),
                                         [&](const brickCar* c) { return c->chassis == body; });
            if (!onBrick && !onDynamic && !onChassis)
                return "rope anchored to a body that is gone";
        }
    }
    for (const emitter* e : world.emitters) {
        if (e->attachedBrick && !contains(world.allBricks, e->attachedBrick))
            return "emitter on a brick that is gone";
        if (e->attachedDynamic && !contains(world.dynamics, e->attachedDynamic))
            return "emitter on a dynamic that is gone";
        if (world.emitterByNetId(e->netId) != e)
            return "emitter net id index";
    }
    if (world.emitterIds.size() != world.emitters.size())
        return "emitter index holds an emitter that is gone";
    // A null inventory slot is empty, and a held item must name this dynamic as its holder.
    for (const dynamic* d : world.dynamics) {
        if (world.dynamicByNetId(d->netId) != d)
            return "dynamic net id index";
        for (const item* held : d->inventory)
            if (held && (!contains(world.items, held) || held->holder != d))
                return "inventory slot";
    }
    if (world.dynamicIds.size() != world.dynamics.size())
        return "dynamic index holds a dynamic that is gone";
    for (const item* i : world.items) {
        // Items are dynamics as well, so each must also appear in dynamics.
        if (!contains(world.dynamics, static_cast<const dynamic*>(i)))
            return "item not among the dynamics";
        if (i->holder && !contains(world.dynamics, i->holder))
            return "item held by a dynamic that is gone";
    }
    for (const dynamic* p : world.projectiles)
        if (!contains(world.dynamics, p))
            return "projectiles";
    for (const hinge& h : world.hinges) {
        if (!contains(world.dynamics, h.bodyA) || !contains(world.dynamics, h.bodyB))
            return "hinge on a dynamic that is gone";
        // Bullet gives a body outside any collision world a negative array index.
        if (h.bodyA == h.bodyB || h.bodyA->getWorldArrayIndex() < 0 || h.bodyB->getWorldArrayIndex() < 0)
            return "hinge on a body outside the physics world";
        const btTypedConstraint* c = h.constraint;
        if (!c || &c->getRigidBodyA() != h.bodyA || &c->getRigidBodyB() != h.bodyB)
            return "hinge constraint and its bodies differ";
        const btDynamicsWorld* physics = world.physicsWorld;
        bool inWorld = false;
        // With no physicsWorld, inWorld stays false, so any hinge fails this check.
        for (int i = 0; physics && i < physics->getNumConstraints(); ++i)
            inWorld = inWorld || physics->getConstraint(i) == c;
        if (!inWorld)
            return "hinge outside the physics world";
    }
    // An empty string means that no check failed.
    return "";
}

} // namespace testsupport
