// Lights and ropes in the world.

#include "brick.h"
#include "brickCar.h"
#include "light.h"
#include "logger.h"
#include "rope.h"
#include "unifiedWorld.h"


#include <algorithm>

namespace {

// Writes three doubles, narrowed to floats.
void writeVector(zun::packet& p, const double v[3])
{
    for (int i = 0; i < 3; ++i)
        p.writeFloat(static_cast<float>(v[i]));
}

} // namespace

// A restatement topic, so later adds for the same light restate it. tellLight marks only the first
// add as a creation. The topic's reference ties it to the brick or car the light rides on.
void light::writeAdd(zun::packet& p) const
{
    p.topic = restatementOf(topicKind::light, lightId, lightForm);
    if (attachedBrick)
        p.topic.reference = topicObject(topicKind::brick, attachedBrick->netId);
    else if (attachedCar)
        p.topic.reference = topicObject(topicKind::car, attachedCar->carId);
    p.writeUInt(addOrRemoveLightType, 5);
    p.writeUInt(static_cast<uint32_t>(lightId), lightIdBits);
    p.writeBit(true);
    p.writeUInt(0, 16);
    // The attachment kind takes 3 bits: 0 is free, with the world position; 1 is on a brick, by
    // net id; 2 is on a car, by car id and offset. When both are set, the brick wins.
    if (attachedBrick) {
        p.writeUInt(1, 3);
        p.writeUInt(static_cast<uint32_t>(attachedBrick->netId), brickIdBits);
    } else if (attachedCar) {
        p.writeUInt(2, 3);
        p.writeUInt(static_cast<uint32_t>(attachedCar->carId), carIdBits);
        writeVector(p, carOffset);
    } else {
        p.writeUInt(0, 3);
        writeVector(p, position);
    }
    writeVector(p, color);
    writeVector(p, blinkSpeeds);
    p.writeFloat(yawVel);
    p.writeBit(spotlight);
    // The direction and cone angle follow only for a spotlight.
    if (spotlight)
        for (double d : spotDirection)
            p.writeFloat(static_cast<float>(d));
}

void light::writeRemove(zun::packet& p) const
{
    p.topic = removalOf(topicKind::light, lightId);
    p.writeUInt(addOrRemoveLightType, 5);
    p.writeUInt(static_cast<uint32_t>(lightId), lightIdBits);
    p.writeBit(false);
}

void light::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    sendForm(world, handle, *this, &light::writeAdd);
}

void light::removeFromClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    sendForm(world, handle, *this, &light::writeRemove);
}

// The add form carries only the id and the node count; node positions go in addToPacket.
void rope::writeAdd(zun::packet& p) const
{
    p.topic = creationOf(topicKind::rope, ropeId);
    p.writeUInt(addOrRemoveRopeType, 5);
    p.writeBit(true);
    p.writeUInt(static_cast<uint32_t>(ropeId), ropeIdBits);
    p.writeUInt(static_cast<uint32_t>(nodeCount()), 8);
}

void rope::writeRemove(zun::packet& p) const
{
    p.topic = removalOf(topicKind::rope, ropeId);
    p.writeUInt(addOrRemoveRopeType, 5);
    p.writeBit(false);
    p.writeUInt(static_cast<uint32_t>(ropeId), ropeIdBits);
}

void rope::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    sendForm(world, handle, *this, &rope::writeAdd);
}

void rope::removeFromClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    sendForm(world, handle, *this, &rope::writeRemove);
}

// After the id and an 8-bit count (at most 255 nodes), each node's current position is written as
// three floats.
void rope::addToPacket(zun::packet* p) const
{
    p->writeUInt(static_cast<uint32_t>(ropeId), ropeIdBits);
    int count = nodeCount();
    p->writeUInt(static_cast<uint32_t>(count), 8);
    for (int i = 0; i < count; ++i) {
        const btVector3& at = softBody->m_nodes[i].m_x;
        p->writeFloat(static_cast<float>(at.x()));
        p->writeFloat(static_cast<float>(at.y()));
        p->writeFloat(static_cast<float>(at.z()));
    }
}

// A brick takes precedence over a car. place is the offset on a car, the world position when the
// light is free, and is ignored on a brick. With dontSend the light stays untold, so holdsLight is
// false for every client until tellLight runs.
light* unifiedWorld::makeLight(const btVector3& color, bool dontSend, brick* onBrick, brickCar* onCar,
                               const btVector3& place)
{
    light* made = new light();
    made->lightId = static_cast<int32_t>(lightIds.take(nextLightId));
    made->color[0] = color.x();
    made->color[1] = color.y();
    made->color[2] = color.z();
    if (onBrick) {
        made->attachedBrick = onBrick;
        onBrick->attachedLight = made;
    } else if (onCar) {
        for (int i = 0; i < 3; ++i)
            made->carOffset[i] = place[i];
        made->attachedCar = onCar;
        onCar->lights.push_back(made);
    } else {
        for (int i = 0; i < 3; ++i)
            made->position[i] = place[i];
    }
    lights.push_back(made);
    lightIds.add(static_cast<uint32_t>(made->lightId), made);
    if (!dontSend)
        tellLight(*made);
    return made;
}

// The first call marks the light told and records connectionsSoFar, and only that packet is
// flagged as a creation. For example, if the light is told when connectionsSoFar is 7, the clients
// connected as 1 to 7 are sent it. Client 8 is sent later updates only if the light's id is below
// its lightsCopiedBelow.
void unifiedWorld::tellLight(light& l)
{
    zun::packet p;
    l.writeAdd(p);
    if (!l.told) {
        l.told = true;
        l.toldUpTo = connectionsSoFar;
        p.topic.creates = true;
    }
    for (clientData* client : clients)
        if (holdsLight(*client, l))
            sendToHandle(client->handle, p);
}

bool unifiedWorld::holdsLight(const clientData& client, const light& l) const
{
    // An untold light is held by no client.
    return l.told &&
           (client.connectedAs <= l.toldUpTo || static_cast<uint32_t>(l.lightId) < client.lightsCopiedBelow);
}

light* unifiedWorld::addLight(const btVector3& color, const btVector3& position, bool dontSend)
{
    return makeLight(color, dontSend, nullptr, nullptr, position);
}

light* unifiedWorld::addLight(const btVector3& color, brickCar* car, const btVector3& offset, bool dontSend)
{
    if (!car)
        return nullptr;
    return makeLight(color, dontSend, nullptr, car, offset);
}

light* unifiedWorld::addLight(const btVector3& color, brick* onBrick, bool dontSend)
{
    if (!onBrick)
        return nullptr;
    // A brick carries one light; a second is logged and refused.
    if (onBrick->attachedLight) {
        zun::error("Brick already has light!");
        return nullptr;
    }
    return makeLight(color, dontSend, onBrick, nullptr, btVector3(0, 0, 0));
}

void unifiedWorld::removeLight(light* gone, bool tellClients)
{
    if (!gone)
        return;
    // The brick link is cleared only if that brick still points at this light.
    if (gone->attachedBrick && gone->attachedBrick->attachedLight == gone)
        gone->attachedBrick->attachedLight = nullptr;
    if (gone->attachedCar) {
        auto& carLights = gone->attachedCar->lights;
        auto it = std::find(carLights.begin(), carLights.end(), gone);
        if (it != carLights.end())
            carLights.erase(it);
    }
    // Only clients that hold the light get the removal, and they get it before the light is freed.
    if (tellClients)
        for (clientData* client : clients)
            if (holdsLight(*client, *gone))
                gone->removeFromClient(*this, client->handle);
    auto it = std::find(lights.begin(), lights.end(), gone);
    if (it != lights.end()) {
        lights.erase(it);
        lightIds.remove(static_cast<uint32_t>(gone->lightId));
        delete gone;
    } else {
        gone->attachedBrick = nullptr;
        gone->attachedCar = nullptr;
    }
}

// The ends come B first in the arguments, but CreateRope runs from endA to endB. Node 0 is
// anchored to bodyA and the last node to bodyB.
rope* unifiedWorld::addRope(btRigidBody* bodyA, btRigidBody* bodyB, const btVector3& endB, const btVector3& endA,
                            int links, int fixeds)
{
    if (!physicsWorld || !bodyA || !bodyB)
        return nullptr;
    rope* made = new rope();
    made->ropeId = static_cast<int32_t>(ropeIds.take(nextRopeId));
    made->bodyA = bodyA;
    made->bodyB = bodyB;
    btSoftBody* soft = btSoftBodyHelpers::CreateRope(softBodyInfo, endA, endB, links, fixeds);
    soft->setTotalMass(0.2, false);
    soft->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    int last = soft->m_nodes.size() - 1;
    soft->appendAnchor(0, bodyA, false, 1);
    soft->appendAnchor(last, bodyB, false, 1);
    soft->m_cfg.piterations = 10;
    soft->m_cfg.kDP = 0.1;
    soft->m_cfg.kDG = 1.0;
    soft->m_cfg.kVC = 1.0;
    soft->m_cfg.kDF = 1.0;
    soft->m_cfg.kCHR = 1.0;
    soft->m_cfg.kKHR = 1.0;
    soft->m_cfg.kSHR = 1.0;
    // Added with group 1 and mask -1, which sets every bit.
    physicsWorld->addSoftBody(soft, 1, -1);
    made->softBody = soft;
    ropes.push_back(made);
    ropeIds.add(static_cast<uint32_t>(made->ropeId), made);
    // Every connected client is told at once, with no told flag as lights have.
    for (clientData* client : clients)
        made->sendToClient(*this, client->handle);
    return made;
}

void unifiedWorld::removeRope(rope* gone, bool unlist)
{
    if (!gone)
        return;
    // When unlist is false, the caller has already taken the rope out of ropes, as
    // removeRopesAnchoredTo does.
    if (unlist) {
        auto it = std::find(ropes.begin(), ropes.end(), gone);
        if (it != ropes.end())
            ropes.erase(it);
    }
    // One message for each client, as its making went.
    for (clientData* client : clients)
        if (holds(*client, topicKind::rope, gone->ropeId))
            gone->removeFromClient(*this, client->handle);
    // Anchors come off before the soft body leaves the world and is deleted; a single-node rope
    // removes only anchor 0.
    if (gone->softBody) {
        int last = gone->softBody->m_nodes.size() - 1;
        gone->softBody->removeAnchor(0);
        if (last > 0)
            gone->softBody->removeAnchor(last);
        if (physicsWorld)
            physicsWorld->removeSoftBody(gone->softBody);
        delete gone->softBody;
    }
    ropeIds.remove(static_cast<uint32_t>(gone->ropeId));
    delete gone;
}

void unifiedWorld::removeRopesAnchoredTo(const btCollisionObject* body)
{
    if (!body)
        return;
    // i advances only when nothing is erased, since erasing shifts the next rope into slot i.
    for (std::size_t i = 0; i < ropes.size();) {
        rope* r = ropes[i];
        if (r->anchoredTo(body)) {
            ropes.erase(ropes.begin() + static_cast<std::ptrdiff_t>(i));
            removeRope(r, false);
        } else {
            ++i;
        }
    }
}
