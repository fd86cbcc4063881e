/*
 * Builds the world registry and handles its client records, replication entry points and id
 * lookups. Every send first runs announceBricksReferredTo, so a message about a brick planted this
 * tick pushes out the waiting brick announcement ahead of it. addClient saves the id counters of
 * that moment, which holds() later compares with the join transfer's copy marks. admitClient gives
 * the net id later, and removeClient removes the record from the respawn queue, the emitters'
 * left-out lists and goneUnheld before deleting it.
 */
#include "unifiedWorld.h"

#include "emitter.h"
#include "item.h"
#include "logger.h"

#include <algorithm>

unifiedWorld* common_lua = nullptr;

unifiedWorld& commonWorld()
{
    static unifiedWorld* world = new unifiedWorld();
    return *world;
}

unifiedWorld::unifiedWorld()
{
    softBodyInfo.air_density = 1.2;
    softBodyInfo.water_density = 0;
    softBodyInfo.water_offset = 0;
    softBodyInfo.m_maxDisplacement = 1000;
    softBodyInfo.water_normal = btVector3(0, 0, 0);
    softBodyInfo.m_broadphase = nullptr;
    softBodyInfo.m_dispatcher = nullptr;
    softBodyInfo.m_gravity = btVector3(0, -10, 0);
    // The share keeps a pointer to the clients vector itself, so it sees clients added and removed
    // later.
    sharedInput.senders = &clients;
}

unifiedWorld::~unifiedWorld()
{
    delete brickTree;
}

void unifiedWorld::prepareBrickTreeAndPalette()
{
    // The old tree is deleted before it is replaced, but the palette is only appended to, so each
    // call adds paletteSize more entries.
    delete brickTree;
    brickTree = new brickRTree();
    for (std::size_t i = 0; i < paletteSize; ++i)
        palette.push_back(vec4{1, 0, 0, 1});
}

zun::packet namedCommand(const std::string& keyword)
{
    zun::packet p;
    p.writeUInt(namedCommandType, 5);
    p.writeString(keyword);
    return p;
}

zun::packet colorPaletteMessage(const unifiedWorld& world, int firstSlot, int count)
{
    zun::packet p;
    p.writeUInt(colorPaletteType, 5);
    // The count takes 8 bits and each slot 6 bits. Two slots from slot 10 make 5+8+2*(6+4*8) = 89
    // bits.
    p.writeUInt(static_cast<uint32_t>(count), 8);
    for (int slot = firstSlot; slot < firstSlot + count; ++slot) {
        const vec4& c = world.palette[static_cast<std::size_t>(slot)];
        p.writeUInt(static_cast<uint32_t>(slot), 6);
        for (float channel : {c.r, c.g, c.b, c.a})
            p.writeUInt(colorByte(channel), 8);
    }
    return p;
}

void unifiedWorld::announceBricksReferredTo(const zun::messageTopic& topic)
{
    // The high 32 bits of a reference hold the kind, and the whole value must equal the topic of
    // one waiting brick. Any other kind returns here without a search.
    if (!topic.reference || newBricks.empty() || (*topic.reference >> 32) != uint64_t(topicKind::brick))
        return;
    // A light or emitter put on a brick planted this tick: clients must have
    // the brick before anything that is on it.
    for (const brick* b : newBricks)
        if (topicObject(topicKind::brick, b->netId) == *topic.reference) {
            announceNewBricks();
            return;
        }
}

bool unifiedWorld::sendToAll(zun::packet& message, bool reliable)
{
    // The announcement goes out before this message, so clients get the brick's add before
    // anything placed on it.
    announceBricksReferredTo(message.topic);
    return sink->sendToAll(&message, reliable);
}

bool unifiedWorld::sendToClient(const clientData* client, zun::packet& message, bool reliable)
{
    announceBricksReferredTo(message.topic);
    // A null client sends nothing and returns false, but the waiting bricks may still have been
    // announced.
    return client && sink->sendToClient(client->handle, &message, reliable);
}

bool unifiedWorld::sendToHandle(zun::serverClientHandle* handle, zun::packet& message, bool reliable)
{
    announceBricksReferredTo(message.topic);
    return sink->sendToClient(handle, &message, reliable);
}

namespace {

// Made after the client connected, or copied to it since.
bool heardOf(int64_t id, int64_t firstHeard, int64_t copiedBelow)
{
    // With firstHeard 100 and copiedBelow 40, id 120 and id 30 are held but id 70 is not.
    return id >= firstHeard || id < copiedBelow;
}

} // namespace

bool unifiedWorld::holds(const clientData& client, topicKind kind, int64_t id) const
{
    const clientData::idsAtConnection& first = client.firstIdsHeard;
    if (kind != topicKind::soundLoop)
        id = static_cast<uint32_t>(id); // ids from 2^31 on are negative as int
    switch (kind) {
    case topicKind::body: return heardOf(id, first.bodies, client.bodiesCopiedBelow);
    case topicKind::car: return heardOf(id, first.cars, client.carsCopiedBelow);
    case topicKind::rope: return heardOf(id, first.ropes, client.ropesCopiedBelow);
    case topicKind::emitter: return heardOf(id, first.emitters, client.emittersCopiedBelow);
    case topicKind::soundLoop: {
        // Car loops and positional loops share one id counter, so the list that holds the id
        // decides which copy mark applies.
        const bool onCar = std::any_of(carSoundLoops.begin(), carSoundLoops.end(),
                                       [&](const carSoundLoopRecord& loop) { return loop.loopId == id; });
        return heardOf(id, first.loops, onCar ? client.carLoopsCopiedBelow : client.positionalLoopsCopiedBelow);
    }
    case topicKind::brick:
    case topicKind::light:
    case topicKind::player: return true;
    }
    // Reached only for a value outside the listed kinds.
    return true;
}

void unifiedWorld::sendToHolders(topicKind kind, int64_t id, zun::packet& message)
{
    sendToHolders(message, [&](const clientData& client) { return holds(client, kind, id); });
}

clientData* unifiedWorld::addClient(zun::serverClientHandle* handle)
{
    clientData* client = new clientData(this, handle);
    client->paces.share = &sharedInput;
    // Bricks waiting for announcement reach the new client through that announcement, not the join
    // transfer. With nextBrickId 500 and waiting ids 497 to 499, the first heard brick is 497.
    uint32_t firstUnannounced = nextBrickId;
    for (const brick* b : newBricks)
        firstUnannounced = std::min(firstUnannounced, static_cast<uint32_t>(b->netId));
    client->firstIdsHeard = {firstUnannounced, nextDynamicId, nextBrickCarId, nextRopeId,
                             nextLoopId,       nextLightId,   nextEmitterId,  nextClientNetId};
    // The increment comes first, so the first client gets connectedAs 1.
    client->connectedAs = ++connectionsSoFar;
    clients.push_back(client);
    return client;
}

void unifiedWorld::admitClient(clientData* client)
{
    if (!client || client->admitted())
        return;
    // The id is taken from the counter's pool and then mapped to the record, so clientByNetId
    // finds it.
    client->netId = static_cast<int32_t>(clientIds.take(nextClientNetId));
    clientIds.add(static_cast<uint32_t>(client->netId), client);
}

void unifiedWorld::removeClient(clientData* client)
{
    if (!client)
        return;
    // The loop walks backward so erasing an entry does not move entries it has yet to visit.
    // respawnDueMs runs parallel to the queue and is erased at the same index.
    for (std::size_t i = respawnQueue.size(); i-- > 0;) {
        if (respawnQueue[i] == client) {
            respawnQueue.erase(respawnQueue.begin() + static_cast<std::ptrdiff_t>(i));
            respawnDueMs.erase(respawnDueMs.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Only an admitted client has an entry in clientIds.
    if (client->admitted())
        clientIds.remove(static_cast<uint32_t>(client->netId));
    for (emitter* e : emitters)
        std::erase(e->leftOut, client);
    goneUnheld.erase(client);
    std::erase(clients, client);
    delete client;
}

bool unifiedWorld::takesDecoration(const clientData* client) const
{
    return client && (!client->handle || client->handle->takesDecoration());
}

clientData* unifiedWorld::clientByNetId(int64_t netId) const
{
    return clientIds.find(netId);
}

dynamic* unifiedWorld::dynamicByNetId(int64_t netId) const
{
    return dynamicIds.find(netId);
}

item* unifiedWorld::itemByNetId(int64_t netId) const
{
    return dynamic_cast<item*>(dynamicIds.find(netId));
}

brickCar* unifiedWorld::carByCarId(int64_t carId) const
{
    return carIds.find(carId);
}

emitter* unifiedWorld::emitterByNetId(int64_t netId) const
{
    return emitterIds.find(netId);
}

light* unifiedWorld::lightByLightId(int64_t lightId) const
{
    return lightIds.find(lightId);
}

clientData* unifiedWorld::clientByHandle(const zun::serverClientHandle* handle) const
{
    for (clientData* client : clients)
        if (client->handle == handle)
            return client;
    return nullptr;
}

void unifiedWorld::messageAll(const std::string& text, const std::string& category)
{
    zun::packet line = textMessage(textSubType::chatLine);
    line.writeString(text);
    line.writeString(category);
    sendToAll(line);
}
