// Dynamics in the world: adding, naming, colouring and removing them.

#include "brickCar.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "emitter.h"
#include "inputLogLimit.h"
#include "item.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>

// Makes a dynamic of a loaded type with the given tint, registers it under a fresh id and sends
// its add form to every client; returns null, with an error logged, for an index outside
// dynamicTypes, a type without a model or a full id table.
dynamic* unifiedWorld::addDynamic(int typeIndex, float r, float g, float b)
{
    if (typeIndex < 0 || static_cast<std::size_t>(typeIndex) >= dynamicTypes.size()) {
        zun::error("Dynamic type ID out of range.");
        return nullptr;
    }
    dynamicType* type = dynamicTypes[static_cast<std::size_t>(typeIndex)];
    // A type without a model has a null shape, and the body would be built on it.
    if (!type->hasModel()) {
        zun::error("Dynamic type " + std::to_string(typeIndex) + " has no model; no dynamic made.");
        return nullptr;
    }
    if (!freeDynamicId())
        return nullptr;
    int id = static_cast<int>(dynamicIds.take(nextDynamicId));
    dynamic* made = new dynamic(type, physicsWorld, id, typeIndex);
    // The tint is set before writeAdd because the add form carries it.
    made->tintColor[0] = r;
    made->tintColor[1] = g;
    made->tintColor[2] = b;
    dynamics.push_back(made);
    // removeDynamic frees this id only while the table still maps it to this body.
    dynamicIds.add(static_cast<uint32_t>(id), made);
    zun::packet p;
    made->writeAdd(p);
    for (clientData* client : clients)
        sendToHandle(client->handle, p);
    return made;
}

bool unifiedWorld::freeDynamicId()
{
    if (!dynamicIds.full())
        return true;
    zun::error("No free dynamic id!");
    return false;
}

void unifiedWorld::removeDynamic(dynamic* d, bool noMessage)
{
    if (!d)
        return;
    // A projectile is also listed in projectiles, so it is taken out of that list.
    if (d->projectileFlag) {
        auto it = std::find(projectiles.begin(), projectiles.end(), d);
        if (it != projectiles.end())
            projectiles.erase(it);
    }
    // Items are refused here and left in place; removeItem handles them.
    if (std::find(items.begin(), items.end(), d) != items.end()) {
        zun::error("You can't remove an item with removeDynamic");
        return;
    }
    // Ropes, hinges, held items, seats, client links and emitters that point at d are cleared
    // before d is deleted, so none of them is left pointing at it.
    removeRopesAnchoredTo(d);
    removeHingesOf(d);
    for (int slot = 0; slot < 3; ++slot)
        if (d->inventory[slot])
            removeItem(d->inventory[slot]);

    // A seated player leaves its car empty.
    brickCar* seat = nullptr;
    // This finds the car whose chassis is d's seat; if several cars match, the last one wins.
    if (d->seatChassis)
        for (brickCar* car : brickCars)
            if (car->chassis == d->seatChassis)
                seat = car;
    for (clientData* client : clients) {
        if (client->player == d) {
            client->setControlling(nullptr);
            if (seat && client->drivenCar == seat)
                client->drivenCar = nullptr;
        }
        if (client->cameraTarget == d)
            client->cameraTarget = nullptr;
    }
    if (seat)
        seat->occupied = false;

    // Any body that sits on d as its chassis loses that seat.
    for (dynamic* other : dynamics)
        if (other->seatChassis == d)
            other->seatChassis = nullptr;
    auto listed = std::find(dynamics.begin(), dynamics.end(), d);
    if (listed != dynamics.end()) {
        dynamics.erase(listed);
        // Ids from 2^31 on are negative as int: the table holds them as taken.
        const uint32_t id = static_cast<uint32_t>(d->netId);
        // The id is freed only while the table maps it to d, so an id already reused by another
        // body is left alone.
        if (dynamicIds.find(id) == d)
            dynamicIds.remove(id);
    }
    removeEmittersAttachedTo(d);

    // netId is copied before delete because the removal message is written after d is gone.
    int netId = d->netId;
    if (physicsWorld)
        physicsWorld->removeRigidBody(d);
    delete d;

    // With noMessage, clients are not told; otherwise the removal reuses the add-or-remove type
    // with its flag bit false and goes only to clients holding the body.
    if (!noMessage) {
        zun::packet removal;
        removal.topic = removalOf(topicKind::body, netId);
        removal.writeUInt(addOrRemoveDynamicType, 5);
        removal.writeUInt(static_cast<uint32_t>(netId), dynamicIdBits);
        removal.writeBit(false);
        sendToHolders(topicKind::body, netId, removal);
    }
}

zun::packet shapeNameMessage(const dynamic& d)
{
    zun::packet p;
    p.topic = restatementOf(topicKind::body, d.netId, shapeName);
    p.writeUInt(dynamicShapeNameType, 5);
    p.writeUInt(static_cast<uint32_t>(d.netId), dynamicIdBits);
    p.writeString(d.shapeName);
    for (float c : d.nameColor)
        p.writeFloat(c);
    return p;
}

// The name and colour are stored on d first because shapeNameMessage reads them from d; a null d
// does nothing.
void unifiedWorld::setShapeName(dynamic* d, const std::string& name, float r, float g, float b)
{
    if (!d)
        return;
    d->shapeName = name;
    d->nameColor[0] = r;
    d->nameColor[1] = g;
    d->nameColor[2] = b;
    zun::packet p = shapeNameMessage(*d);
    sendToHolders(topicKind::body, d->netId, p);
}

// Copies the client's appearance and node colours onto d with no message per node, then sends one
// full node-colours message; pairs beyond the shorter of the client's two lists are ignored.
void unifiedWorld::applyAppearancePrefs(clientData* client, dynamic* d)
{
    if (!client || !d)
        return;
    d->appearance = client->appearance;
    std::size_t count = std::min(client->nodeNames.size(), client->nodeColorValues.size());
    // Once the body has no room for another node, only its known nodes
    // change: one refusal logged, not one per entry of the preferences.
    bool full = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = client->nodeNames[i];
        if (full && std::find(d->nodeNames.begin(), d->nodeNames.end(), name) == d->nodeNames.end())
            continue;
        // Passing no world leaves all sending to the single full message below; an empty name is
        // refused without a log line.
        if (!d->setNodeColor(name, client->nodeColorValues[i], nullptr) && !name.empty()) {
            logBadInput(client, inputLogLevel::error, "nodeColourRoom",
                        "No room for another node colour from " + client->playerName + ": " + name.substr(0, 64));
            full = true;
        }
    }
    // Nothing is sent when d still has no nodes, since nodeColorsPacket would write nothing.
    if (!d->nodeNames.empty()) {
        zun::packet p;
        d->nodeColorsPacket(&p);
        sendToHolders(topicKind::body, d->netId, p);
    }
}
