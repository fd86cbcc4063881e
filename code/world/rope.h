#pragma once
// A soft-body rope between two rigid bodies.

#include "physics.h"

#include <cstdint>

class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned addOrRemoveRopeType = 26;

class rope {
public:
    int32_t ropeId = 0;
    btRigidBody* bodyA = nullptr;
    btRigidBody* bodyB = nullptr;
    btSoftBody* softBody = nullptr;

    int nodeCount() const { return softBody ? softBody->m_nodes.size() : 0; }
    void writeAdd(zun::packet& p) const;
    void writeRemove(zun::packet& p) const;
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
    void removeFromClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
    // The rope's snapshot entry: id, node count, each node's position.
    void addToPacket(zun::packet* p) const;
    bool anchoredTo(const btCollisionObject* body) const { return body && (bodyA == body || bodyB == body); }
};
