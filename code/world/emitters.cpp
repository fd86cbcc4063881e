// Particle and emitter types and placed emitters.

#include "brick.h"
#include "clock.h"
#include "dynamic.h"
#include "emitter.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>

// The fields go in a fixed order that the reader must match: the message kind, a false bit marking
// a particle type, the id and texture, then four keyframes of colour, size and time, then drag,
// gravity and the scalar settings and flags.
void particleType::writeDefinition(zun::packet& p) const
{
    p.writeUInt(defineParticleOrEmitterTypeType, 5);
    p.writeBit(false);
    p.writeUInt(static_cast<uint32_t>(particleTypeId), typeIdBits);
    p.writeString(texture);
    for (int k = 0; k < 4; ++k) {
        for (double c : colors[k])
            p.writeFloat(static_cast<float>(c));
        p.writeFloat(sizes[k]);
        p.writeFloat(times[k]);
    }
    for (double v : drag)
        p.writeFloat(static_cast<float>(v));
    for (double v : gravity)
        p.writeFloat(static_cast<float>(v));
    p.writeFloat(inheritedVelFactor);
    p.writeFloat(lifetimeMS);
    p.writeFloat(lifetimeVarianceMS);
    p.writeFloat(spinSpeed);
    p.writeBit(useInvAlpha);
    p.writeBit(needsSorting);
}

void particleType::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    sendForm(world, handle, *this, &particleType::writeDefinition);
}

void emitterType::writeDefinition(zun::packet& p) const
{
    p.writeUInt(defineParticleOrEmitterTypeType, 5);
    // The true bit tells emitter definitions apart from particle ones under the same message kind.
    p.writeBit(true);
    p.writeUInt(static_cast<uint32_t>(emitterTypeId), typeIdBits);
    // The count travels in 8 bits; scripts keep lists within it.
    std::size_t count = std::min<std::size_t>(particles.size(), maxEmitterParticles);
    // Only the clamped number of ids follows, so the count written always matches the ids after
    // it, and ids past the clamp are not sent.
    p.writeUInt(count, 8);
    for (std::size_t i = 0; i < count; ++i)
        p.writeUInt(static_cast<uint32_t>(particles[i]->particleTypeId), typeIdBits);
    // The order of this list fixes the order of the floats on the wire.
    for (float v : {ejectionOffset, ejectionPeriodMS, ejectionVelocity, periodVarianceMS, phiReferenceVel,
                    phiVariance, thetaMin, thetaMax, velocityVariance})
        p.writeFloat(v);
    p.writeFloat(static_cast<float>(lifetimeMS));
    // The bit tells the reader whether a name string follows, so an empty name costs one bit.
    p.writeBit(!uiName.empty());
    if (!uiName.empty())
        p.writeString(uiName);
}

void emitterType::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    sendForm(world, handle, *this, &emitterType::writeDefinition);
}

// Returns false and writes nothing when the emitter has no type, and callers then send nothing.
// The topic names the brick or the body it hangs on as its reference.
bool emitter::writeAdd(zun::packet& p) const
{
    if (!emitterKind) {
        zun::error("emitter::sendToClient lacked type!");
        return false;
    }
    p.topic = restatementOf(topicKind::emitter, netId, emitterForm);
    if (attachedBrick)
        p.topic.reference = topicObject(topicKind::brick, attachedBrick->netId);
    else if (attachedDynamic)
        p.topic.reference = topicObject(topicKind::body, attachedDynamic->netId);
    p.writeUInt(addOrRemoveEmitterType, 5);
    p.writeBit(true);
    p.writeUInt(static_cast<uint32_t>(netId), emitterIdBits);
    p.writeUInt(static_cast<uint32_t>(emitterKind->emitterTypeId), typeIdBits);
    for (double c : overrideColor)
        p.writeFloat(static_cast<float>(c));
    p.writeBit(hasOverrideColor);
    // A 2-bit tag follows: 0 with a brick id, 1 with a dynamic id and node name, 2 with a free
    // position. The brick is tested first, so an emitter with both a brick and a dynamic goes out
    // as on the brick.
    if (attachedBrick) {
        p.writeUInt(0, 2);
        p.writeUInt(static_cast<uint32_t>(attachedBrick->netId), brickIdBits);
    } else if (attachedDynamic) {
        p.writeUInt(1, 2);
        p.writeUInt(static_cast<uint32_t>(attachedDynamic->netId), dynamicIdBits);
        p.writeString(nodeName);
    } else {
        p.writeUInt(2, 2);
        for (double v : position)
            p.writeFloat(static_cast<float>(v));
    }
    return true;
}

void emitter::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    zun::packet p;
    if (writeAdd(p))
        world.sendToHandle(handle, p);
}

// Returns nullptr for a null type and allocates nothing then. The creation time feeds
// expireEmitters.
emitter* unifiedWorld::addEmitter(emitterType* type, float x, float y, float z, bool dontSend)
{
    zun::scopeLogger scope("unifiedWorld::addEmitter");
    if (!type)
        return nullptr;
    emitter* made = new emitter();
    made->createdMs = zun::getTicks();
    // The id comes from the counter, skipping wire values that live emitters hold.
    made->netId = static_cast<int32_t>(emitterIds.take(nextEmitterId));
    made->position[0] = x;
    made->position[1] = y;
    made->position[2] = z;
    made->emitterKind = type;
    emitters.push_back(made);
    emitterIds.add(static_cast<uint32_t>(made->netId), made);
    // With dontSend, the caller sends it once more state is set, as addDecorationEmitter does with
    // leftOut. Here the type is non-null, so writeAdd cannot fail.
    if (!dontSend) {
        zun::packet p;
        made->writeAdd(p);
        p.topic.creates = true;
        for (clientData* client : clients)
            sendToHandle(client->handle, p);
    }
    return made;
}

emitter* unifiedWorld::addDecorationEmitter(emitterType* type, float x, float y, float z)
{
    emitter* made = addEmitter(type, x, y, z, true);
    if (!made)
        return nullptr;
    // Clients that take no decoration go on leftOut before the first send, so holdsEmitter keeps
    // them out of it.
    for (const clientData* client : clients)
        if (!takesDecoration(client))
            made->leftOut.push_back(client);
    resendEmitter(made, true);
    return made;
}

void unifiedWorld::resendEmitter(const emitter* e, bool first)
{
    zun::packet p;
    if (!e->writeAdd(p))
        return;
    p.topic.creates = first;
    sendToThoseTold(*e, p);
}

// For example, with firstIdsHeard.emitters at 50, emitter 12 goes as a creation and emitter 60 as
// a restatement, unless the client was left out.
void unifiedWorld::tellEmitter(emitter& e, clientData* client)
{
    // A client left out of it heard nothing of it: this is its making there.
    // Any other may hold it already, and must hear of its removal whatever
    // becomes of this copy.
    // So is one made before the client connected.
    const bool leftOut = std::erase(e.leftOut, client) > 0;
    const uint32_t id = static_cast<uint32_t>(e.netId);
    zun::packet p;
    if (!e.writeAdd(p))
        return;
    p.topic.creates = leftOut || id < client->firstIdsHeard.emitters;
    sendToHandle(client->handle, p);
}

// A client holds the emitter only when the topic table says so and it is not on leftOut.
bool unifiedWorld::holdsEmitter(const clientData& client, const emitter& e) const
{
    return holds(client, topicKind::emitter, static_cast<uint32_t>(e.netId)) &&
           std::find(e.leftOut.begin(), e.leftOut.end(), &client) == e.leftOut.end();
}

void unifiedWorld::sendToThoseTold(const emitter& e, zun::packet& message)
{
    sendToHolders(message, [&](const clientData& client) { return holdsEmitter(client, e); });
}

void unifiedWorld::releaseEmitterSlots(emitter* gone)
{
    // Only emitters marked heldByClient can sit in a client's slots, so the scan is skipped for
    // the rest. Clearing the slots keeps any client from pointing at a deleted emitter.
    if (!gone->heldByClient)
        return;
    for (clientData* client : clients)
        for (emitter** slot : {&client->leftJetEmitter, &client->rightJetEmitter, &client->paintEmitter,
                               &client->orbEmitter})
            if (*slot == gone)
                *slot = nullptr;
}

// Sends nothing. The slots, the list and the index drop the emitter before it is deleted, and the
// iterator is invalid afterwards.
void unifiedWorld::forgetEmitter(std::vector<emitter*>::iterator listed)
{
    emitter* gone = *listed;
    releaseEmitterSlots(gone);
    emitters.erase(listed);
    emitterIds.remove(static_cast<uint32_t>(gone->netId));
    delete gone;
}

void unifiedWorld::removeEmitter(emitter* gone)
{
    if (!gone)
        return;
    auto listed = std::find(emitters.begin(), emitters.end(), gone);
    // An emitter missing from the list has its slots cleared but is neither announced nor deleted.
    if (listed == emitters.end()) {
        releaseEmitterSlots(gone);
        zun::error("How did an emitter get outside the emitters vector!");
        return;
    }
    removeListedEmitter(listed);
}

void unifiedWorld::removeListedEmitter(std::vector<emitter*>::iterator listed)
{
    zun::packet removal;
    removal.topic = removalOf(topicKind::emitter, (*listed)->netId);
    removal.writeUInt(addOrRemoveEmitterType, 5);
    removal.writeBit(false);
    removal.writeUInt(static_cast<uint32_t>((*listed)->netId), emitterIdBits);
    // The removal goes out before forgetEmitter, because sendToThoseTold reads the emitter's netId
    // and leftOut, which are gone once it is deleted.
    sendToThoseTold(**listed, removal);
    forgetEmitter(listed);
}

// Linear scan; the first type with a matching dbName wins, and the result is nullptr when none
// matches.
emitterType* unifiedWorld::getEmitterType(const std::string& name) const
{
    for (emitterType* type : emitterTypes)
        if (type->dbName == name)
            return type;
    return nullptr;
}

// A lifetime of 0, or no type, means the emitter never expires. For example, with a lifetime of
// 5000, creation at 1000 and now at 6001, the elapsed 5001 exceeds 5000 and the emitter is
// forgotten. It goes through forgetEmitter, so no removal message is sent from here.
void unifiedWorld::expireEmitters()
{
    uint32_t now = zun::getTicks();
    // i advances only when the emitter is kept, because erasing moves the next one into index i.
    for (std::size_t i = 0; i < emitters.size();) {
        emitter* e = emitters[i];
        uint32_t life = e->emitterKind ? e->emitterKind->lifetimeMS : 0;
        // Elapsed against lifetime, so lifetimes of 2^31 ms or more do not
        // look already past to a wrap-safe due-time test.
        if (life != 0 && zun::msSince(now, e->createdMs) > life)
            forgetEmitter(emitters.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

template <typename attached>
void unifiedWorld::removeEmittersWhere(attached isAttached)
{
    // Each match is announced through removeListedEmitter. The index stays put after a removal so
    // that the shifted entry is tested too.
    for (std::size_t i = 0; i < emitters.size();) {
        if (isAttached(*emitters[i]))
            removeListedEmitter(emitters.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void unifiedWorld::removeEmittersAttachedTo(const dynamic* d)
{
    // Matches by pointer, so only emitters on this very dynamic go.
    removeEmittersWhere([d](const emitter& e) { return e.attachedDynamic == d; });
}

void unifiedWorld::removeEmittersAttachedTo(const brick* b)
{
    removeEmittersWhere([b](const emitter& e) { return e.attachedBrick == b; });
}
