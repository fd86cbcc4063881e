#include "joinTransfer.h"

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "emitter.h"
#include "item.h"
#include "light.h"
#include "packet.h"
#include "rope.h"
#include "server.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace {

zun::packet playerListUpdate(bool listChange, bool state, const std::string& name, int32_t netId)
{
    zun::packet p;
    p.writeUInt(playerListUpdateType, 5);
    p.writeBit(listChange);
    p.writeBit(state);
    p.writeString(name);
    p.writeUInt(static_cast<uint32_t>(netId), clientIdWireBits);
    return p;
}

// A copy of an object's making. Only for an object made before the client
// connected is it the client's first word of the object: any later one
// reached it through its own announcement, and a removal of it must still go
// should the copy be taken back.
void sendCopy(unifiedWorld& world, zun::serverClientHandle* handle, zun::packet& p, uint32_t firstHeard, int64_t id)
{
    p.topic.creates = p.topic.creates && id >= 0 && id < firstHeard;
    world.sendToHandle(handle, p);
}

void sendCopy(unifiedWorld& world, clientData* client, zun::packet& p, uint32_t firstHeard, int64_t id)
{
    sendCopy(world, client->handle, p, firstHeard, id);
}

} // namespace

zun::packet playerListMessage(bool joined, const std::string& name, int32_t netId)
{
    zun::packet p = playerListUpdate(true, joined, name, netId);
    p.topic = joined ? creationOf(topicKind::player, netId) : removalOf(topicKind::player, netId);
    return p;
}

void sendAboutPlayer(unifiedWorld& world, const clientData& player, zun::packet& message, const clientData* except)
{
    if (!except && std::all_of(world.clients.begin(), world.clients.end(),
                               [&](const clientData* other) { return other->heardOfPlayer(player); })) {
        world.sendToAll(message);
        return;
    }
    for (clientData* other : world.clients)
        if (other != except && other->heardOfPlayer(player))
            world.sendToClient(other, message);
}

zun::packet playerTypingMessage(bool typing, const std::string& name, int32_t netId)
{
    zun::packet p = playerListUpdate(false, typing, name, netId);
    p.topic = restatementOf(topicKind::player, netId, typingNews);
    return p;
}

void sendInitalDataFirstHalf(unifiedWorld& world, clientData* client, zun::serverClientHandle* handle)
{
    world.sendEnvironmentToClient(client);
    // Only a player admitted before the client connected is new to it: it
    // heard of any other when that one joined (itself included).
    for (clientData* listed : world.clients) {
        if (!listed->admitted())
            continue;
        zun::packet joined = playerListMessage(true, listed->playerName, listed->netId);
        sendCopy(world, handle, joined, client->firstIdsHeard.players, static_cast<uint32_t>(listed->netId));
    }
    for (particleType* type : world.particleTypes)
        type->sendToClient(world, handle);
    world.sendDecals(handle);
    if (world.loader)
        world.loader->sendTypesToClient(world, handle);
    for (std::size_t i = 0; i < world.dynamicTypes.size(); ++i)
        world.dynamicTypes[i]->sendTypeToClient(world, handle, static_cast<int>(i));
    for (itemType* type : world.itemTypes)
        type->sendToClient(world, handle);
    zun::packet palette = colorPaletteMessage(world, 0, static_cast<int>(std::min<std::size_t>(world.palette.size(), paletteSize)));
    world.sendToHandle(handle, palette);
    for (std::size_t b = 0; b < world.soundFiles.size(); ++b) {
        zun::packet define =
            defineSoundTypeMessage(world.soundFiles[b], world.soundNames[b], b, world.soundIsMusic[b]);
        world.sendToHandle(handle, define);
    }
    zun::packet water = namedCommand("setWaterLevel");
    water.writeFloat(world.waterLevel);
    world.sendToHandle(handle, water);
}

struct secondHalfCursor {
    enum class step {
        emitterTypes,
        brickCount,
        bricks,
        dynamics,
        cars,
        shapeNames,
        carLoops,
        positionalLoops,
        nodeColors,
        ropes,
        lights,
        emitters,
        itemSettings,
        done
    };
    step at = step::emitterTypes;
    std::size_t next = 0; // in the current step's list
    // What there was when the second half began, by id: an id is never
    // given twice, so a live object with it is the one that was listed.
    // The bricks' positions are kept with the client, where the world
    // moves them as bricks leave.
    std::size_t emitterTypeCount = 0;
    std::size_t brickCount = 0;
    std::vector<uint32_t> dynamics, cars, ropes, lights, emitters, items;
    std::vector<int32_t> carLoops, positionalLoops;
};

namespace {

template <typename object>
std::vector<uint32_t> idsOf(const std::vector<object*>& list, int32_t object::*id)
{
    std::vector<uint32_t> ids;
    ids.reserve(list.size());
    for (const object* o : list)
        ids.push_back(static_cast<uint32_t>(o->*id));
    return ids;
}

template <typename record>
std::vector<int32_t> loopIdsOf(const std::vector<record>& loops)
{
    std::vector<int32_t> ids;
    for (const record& loop : loops)
        ids.push_back(loop.loopId);
    return ids;
}

template <typename record>
const record* runningLoop(const std::vector<record>& loops, int32_t loopId)
{
    auto it = std::find_if(loops.begin(), loops.end(), [&](const record& r) { return r.loopId == loopId; });
    return it == loops.end() ? nullptr : &*it;
}

// What one slice may still do.
struct sliceBudget {
    zun::serverClientHandle* handle;
    uint64_t deadlineMs;
    int messages = secondHalfMessagesPerSlice;
    std::size_t entries = secondHalfEntriesPerSlice;
    // The clock is read again once `messages` is down to this.
    int clockCheckAt = secondHalfMessagesPerSlice;
    bool timeUp = false;

    bool left()
    {
        if (timeUp || messages <= 0 || entries == 0 || (handle && handle->reliableRoom() <= 0))
            return false;
        if (messages <= clockCheckAt) {
            clockCheckAt = messages - secondHalfMessagesPerClockCheck;
            timeUp = zun::currentClock().steadyMs() >= deadlineMs;
        }
        return !timeUp;
    }
};

// Walks one list of the cursor from where it stopped; `sendOne` sends what
// entry i needs and returns how many messages that took. True when the list
// is done.
template <typename sender>
bool walk(secondHalfCursor& cursor, std::size_t size, sliceBudget& budget, sender sendOne)
{
    while (cursor.next < size) {
        if (!budget.left())
            return false;
        budget.messages -= sendOne(cursor.next);
        --budget.entries;
        ++cursor.next;
    }
    return true;
}

// Walks a list of ids; `sendOne` gets each object still alive.
template <typename finder, typename sender>
bool walkIds(secondHalfCursor& cursor, const std::vector<uint32_t>& ids, sliceBudget& budget, finder find,
             sender sendOne)
{
    return walk(cursor, ids.size(), budget, [&](std::size_t i) {
        auto* found = find(ids[i]);
        return found ? sendOne(*found) : 0;
    });
}

// What a copy of these bricks' making names for the ordering: their ids as
// runs, each carried on over ids that no brick holds (bricks removed before
// their turn; a brick made later under one follows it, which is only
// stricter). A stretch of a world built with undos then keeps one line at
// the ordering rather than one for each stretch between two undos, and its
// queueing and acknowledgement take as few steps. A brick between them that
// is still held (one waiting for its own announcement) ends the run.
zun::objectRuns namedBricks(const unifiedWorld& world, std::span<brick* const> bricks)
{
    // Longer gaps (a cleared build) end the run rather than being looked up
    // id by id.
    constexpr uint64_t longestGap = 64;
    zun::objectRuns runs;
    uint64_t first = 0, next = 0;
    for (const brick* b : bricks) {
        const uint64_t id = topicObject(topicKind::brick, b->netId);
        bool carried = next != 0 && id >= next && id - next <= longestGap;
        for (uint64_t gap = next; carried && gap < id; ++gap)
            carried = !world.brickIds.wireInUse(static_cast<uint32_t>(gap));
        if (!carried) {
            runs.addRun(first, next - first);
            first = id;
        }
        next = id + 1;
    }
    runs.addRun(first, next - first);
    return runs;
}

// Walks a list of ids in the order they were given, as walkIds does, moving
// `copiedBelow` past each: the client holds what was copied, and hears of it
// from then on.
template <typename id, typename mark, typename finder, typename sender>
bool walkCopies(secondHalfCursor& cursor, const std::vector<id>& ids, sliceBudget& budget, mark& copiedBelow,
                finder find, sender sendOne)
{
    bool done = walk(cursor, ids.size(), budget, [&](std::size_t i) {
        auto* found = find(ids[i]);
        int sent = found ? sendOne(*found) : 0;
        copiedBelow = std::max<mark>(copiedBelow, static_cast<mark>(ids[i]) + 1);
        return sent;
    });
    if (done)
        copiedBelow = std::numeric_limits<mark>::max();
    return done;
}

// Add-bricks messages from the bricks of the world that are still to go,
// packed as the whole list would pack them.
bool walkBricks(unifiedWorld& world, clientData* client, sliceBudget& budget)
{
    std::vector<brick*> live;
    auto toGo = [&](brickList::iterator at) { return world.stillToJoin(*client, at); };
    while (client->joinNext) {
        if (!budget.left())
            return false;
        live.clear();
        auto scan = world.allBricks.find(client->joinNext);
        while (toGo(scan) && live.size() < maxBricksPerAddMessage && budget.entries > 0) {
            if (!client->joinSkip.count(*scan))
                live.push_back(*scan);
            ++scan;
            --budget.entries;
        }
        // Unless many are skipped the gathering never runs out of entries (a
        // slice's messages take fewer), so each message is the one the whole
        // list would give.
        if (live.empty()) {
            client->joinNext = toGo(scan);
            continue;
        }
        zun::packet message;
        std::size_t taken = writeAddBricksMessage(live, message);
        message.topic.objects = namedBricks(world, std::span<brick* const>(live).first(taken));
        int64_t newest = 0;
        for (std::size_t i = 0; i < taken; ++i)
            newest = std::max<int64_t>(newest, live[i]->netId);
        sendCopy(world, client, message, client->firstIdsHeard.bricks, newest);
        --budget.messages;
        client->joinNext = taken < live.size() ? live[taken] : toGo(scan);
    }
    client->joinEnd = 0;
    client->joinSkip = {};
    return true;
}

int sendItemSettings(unifiedWorld& world, zun::serverClientHandle* handle, const item& it)
{
    std::vector<zun::packet> settings;
    if (it.fireAnim != -1)
        settings.push_back(itemFireAnimCommand(it, true));
    if (it.fireSound != -1)
        settings.push_back(itemFireSoundCommand(it, true));
    if (it.fireEmitter != -1)
        settings.push_back(itemFireEmitterCommand(it, true));
    if (it.cooldownMs != 0)
        settings.push_back(itemCooldownCommand(it));
    if (it.bulletTrail)
        settings.push_back(itemBulletTrailCommand(it));
    for (zun::packet& p : settings)
        world.sendToHandle(handle, p);
    return static_cast<int>(settings.size());
}

// A sound loop still running, in the message that started it.
template <typename record>
int sendLoop(unifiedWorld& world, clientData* client, const record* loop, zun::packet (*message)(const record&))
{
    if (!loop)
        return 0;
    zun::packet p = message(*loop);
    sendCopy(world, client, p, static_cast<uint32_t>(std::max<int64_t>(client->firstIdsHeard.loops, 0)),
             loop->loopId);
    return 1;
}

// An object's add form, as a copy of its making.
template <typename object>
int sendMaking(unifiedWorld& world, clientData* client, const object& made, uint32_t firstHeard, int64_t id)
{
    zun::packet p;
    made.writeAdd(p);
    sendCopy(world, client, p, firstHeard, id);
    return 1;
}

// One step of the cursor, as far as the budget goes. True when it is done.
bool walkStep(unifiedWorld& world, clientData* client, secondHalfCursor& c, sliceBudget& budget)
{
    zun::serverClientHandle* handle = client->handle;
    using step = secondHalfCursor::step;
    auto dynamicById = [&](uint32_t id) { return world.dynamicByNetId(id); };
    switch (c.at) {
    case step::emitterTypes:
        return walk(c, std::min(c.emitterTypeCount, world.emitterTypes.size()), budget, [&](std::size_t i) {
            world.emitterTypes[i]->sendToClient(world, handle);
            return 1;
        });
    case step::brickCount: {
        zun::packet skip = namedCommand("skipBricksCompile");
        skip.writeUInt(c.brickCount, 24);
        world.sendToHandle(handle, skip);
        --budget.messages;
        return true;
    }
    case step::bricks:
        return walkBricks(world, client, budget);
    case step::dynamics:
        return walkCopies(c, c.dynamics, budget, client->bodiesCopiedBelow, dynamicById, [&](const dynamic& d) {
            return sendMaking(world, client, d, client->firstIdsHeard.bodies, d.netId);
        });
    case step::cars:
        return walkCopies(c, c.cars, budget, client->carsCopiedBelow, [&](uint32_t id) { return world.carByCarId(id); },
                          [&](brickCar& car) {
                              for (zun::packet& message : car.descriptionMessages())
                                  sendCopy(world, client, message, client->firstIdsHeard.cars, car.carId);
                              return 1;
                          });
    // The client holds every dynamic from here on: names, node colours and
    // item settings go for all still alive, as their updates do.
    case step::shapeNames:
        return walkIds(c, c.dynamics, budget, dynamicById, [&](dynamic& d) {
            if (d.shapeName.empty())
                return 0;
            zun::packet name = shapeNameMessage(d);
            world.sendToHandle(handle, name);
            return 1;
        });
    case step::carLoops:
        return walkCopies(
            c, c.carLoops, budget, client->carLoopsCopiedBelow,
            [&](int32_t id) { return runningLoop(world.carSoundLoops, id); },
            [&](const carSoundLoopRecord& loop) { return sendLoop(world, client, &loop, carSoundLoopMessage); });
    case step::positionalLoops:
        return walkCopies(c, c.positionalLoops, budget, client->positionalLoopsCopiedBelow,
                          [&](int32_t id) { return runningLoop(world.positionalSoundLoops, id); },
                          [&](const positionalSoundLoopRecord& loop) {
                              return sendLoop(world, client, &loop, positionalSoundLoopMessage);
                          });
    case step::nodeColors:
        return walkIds(c, c.dynamics, budget, dynamicById, [&](dynamic& d) {
            if (d.nodeNames.empty())
                return 0;
            zun::packet colors;
            d.nodeColorsPacket(&colors);
            world.sendToHandle(handle, colors);
            return 1;
        });
    case step::ropes:
        return walkCopies(c, c.ropes, budget, client->ropesCopiedBelow, [&](uint32_t id) { return world.ropeIds.find(id); },
                          [&](const rope& r) { return sendMaking(world, client, r, client->firstIdsHeard.ropes, r.ropeId); });
    case step::lights:
        return walkCopies(c, c.lights, budget, client->lightsCopiedBelow,
                          [&](uint32_t id) { return world.lightIds.find(id); }, [&](const light& l) {
                              // One still untold reaches the client when it is told.
                              if (!l.told)
                                  return 0;
                              zun::packet p;
                              l.writeAdd(p);
                              p.topic.creates = client->connectedAs > l.toldUpTo;
                              world.sendToHandle(handle, p);
                              return 1;
                          });
    case step::emitters:
        // After the bricks and dynamics they may be attached to.
        return walkCopies(c, c.emitters, budget, client->emittersCopiedBelow,
                          [&](uint32_t id) { return world.emitterByNetId(id); }, [&](emitter& e) {
                              world.tellEmitter(e, client);
                              return 1;
                          });
    case step::itemSettings:
        return walkIds(c, c.items, budget, [&](uint32_t id) { return dynamic_cast<item*>(world.dynamicByNetId(id)); },
                       [&](const item& it) { return sendItemSettings(world, handle, it); });
    case step::done:
        return true;
    }
    return true;
}

} // namespace

void beginInitialDataSecondHalf(unifiedWorld& world, clientData* client)
{
    auto cursor = std::make_shared<secondHalfCursor>();
    cursor->emitterTypeCount = world.emitterTypes.size();
    // Nothing is read of the bricks now: for a large world that would be
    // the stall. One still waiting for its announcement reaches the client
    // through it.
    client->joinNext = world.allBricks.empty() ? nullptr : world.allBricks.front();
    client->joinEnd = world.allBricks.empty() ? 0 : world.allBricks.back()->worldOrder;
    client->joinSkip = {world.newBricks.begin(), world.newBricks.end()};
    cursor->brickCount = world.allBricks.size() - std::min(world.allBricks.size(), client->joinSkip.size());
    cursor->dynamics = idsOf(world.dynamics, &dynamic::netId);
    cursor->cars = idsOf(world.brickCars, &brickCar::carId);
    cursor->carLoops = loopIdsOf(world.carSoundLoops);
    cursor->positionalLoops = loopIdsOf(world.positionalSoundLoops);
    cursor->ropes = idsOf(world.ropes, &rope::ropeId);
    cursor->lights = idsOf(world.lights, &light::lightId);
    cursor->emitters = idsOf(world.emitters, &emitter::netId);
    for (const item* it : world.items)
        cursor->items.push_back(static_cast<uint32_t>(it->netId));
    client->secondHalf = std::move(cursor);
}

uint64_t secondHalfDeadline()
{
    return zun::currentClock().steadyMs() + secondHalfMsPerTick;
}

bool continueInitialDataSecondHalf(unifiedWorld& world, clientData* client, uint64_t deadlineMs)
{
    secondHalfCursor* cursor = client->secondHalf.get();
    if (!cursor)
        return true;
    sliceBudget budget{client->handle, deadlineMs};
    while (cursor->at != secondHalfCursor::step::done && budget.left()) {
        if (!walkStep(world, client, *cursor, budget))
            break;
        cursor->at = static_cast<secondHalfCursor::step>(static_cast<int>(cursor->at) + 1);
        cursor->next = 0;
    }
    if (cursor->at != secondHalfCursor::step::done)
        return false;
    client->secondHalf.reset();
    return true;
}

bool secondHalfUnderway(const clientData* client)
{
    return client->secondHalf != nullptr;
}
