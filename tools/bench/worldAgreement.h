#pragma once
// Where a client's model of the world parts from the server's world, by the
// ids as the wire carries them: what it holds that the server no longer has
// (ghosts), and what the server has that it does not hold.

#include "brick.h"
#include "clientData.h"
#include "clientModel.h"
#include "emitter.h"
#include "messageTopics.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace bench {

struct idDifference {
    std::size_t ghosts = 0;
    std::size_t missing = 0;
};

inline uint32_t wireId(topicKind kind, int32_t id)
{
    return static_cast<uint32_t>(topicObject(kind, id));
}

inline idDifference differenceOf(const std::set<uint32_t>& held, const std::set<uint32_t>& served)
{
    idDifference d;
    for (uint32_t id : held)
        d.ghosts += !served.count(id);
    for (uint32_t id : served)
        d.missing += !held.count(id);
    return d;
}

inline idDifference brickDifference(const unifiedWorld& world, const testclient::clientModel& model)
{
    std::set<uint32_t> held, served;
    for (const auto& [id, b] : model.bricks)
        held.insert(id);
    for (const brick* b : world.allBricks)
        if (b)
            served.insert(wireId(topicKind::brick, b->netId));
    return differenceOf(held, served);
}

// Emitters of a type that lasts until removed: one of a lifetime ends at the
// client by itself. Those the client was left out of as decoration it never
// heard of, so they are not counted.
inline idDifference lastingEmitterDifference(const unifiedWorld& world, const testclient::clientModel& model,
                                             const clientData* client)
{
    auto lasting = [&](std::size_t typeId) {
        return typeId < world.emitterTypes.size() && world.emitterTypes[typeId]->lifetimeMS == 0;
    };
    std::set<uint32_t> held, served;
    for (const auto& [id, e] : model.emitters)
        if (lasting(e.typeId))
            held.insert(id);
    for (const emitter* e : world.emitters)
        if (e && e->emitterKind && lasting(static_cast<std::size_t>(e->emitterKind->emitterTypeId)) &&
            std::find(e->leftOut.begin(), e->leftOut.end(), client) == e->leftOut.end())
            served.insert(wireId(topicKind::emitter, e->netId));
    return differenceOf(held, served);
}

} // namespace bench
