#pragma once
// Particle types, emitter types and placed emitters. The server draws
// nothing: it tells clients what to draw.

#include <cstdint>
#include <string>
#include <vector>

class brick;
class clientData;
class dynamic;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned defineParticleOrEmitterTypeType = 30;
inline constexpr unsigned addOrRemoveEmitterType = 31;
// The particle count of an emitter type travels in 8 bits.
inline constexpr std::size_t maxEmitterParticles = 255;

class particleType {
public:
    int32_t particleTypeId = 0;
    std::string texture;
    double colors[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    double drag[3] = {0.1, 0.1, 0.1};
    double gravity[3] = {0.01, 0.1, 0.01};
    float inheritedVelFactor = 0;
    float lifetimeMS = 1000;
    float lifetimeVarianceMS = 0;
    float sizes[4] = {1, 1, 1, 1};
    float times[4] = {0, 0.25f, 0.75f, 1};
    float spinSpeed = 0;
    bool useInvAlpha = false;
    bool needsSorting = false;
    std::string dbName;

    void writeDefinition(zun::packet& p) const;
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
};

class emitterType {
public:
    int32_t emitterTypeId = 0;
    // Milliseconds each emitter of the type lives; 0 for as long as it is left.
    uint32_t lifetimeMS = 0;
    float ejectionOffset = 0;
    float ejectionPeriodMS = 200;
    float ejectionVelocity = 1;
    float periodVarianceMS = 0;
    float phiReferenceVel = 0;
    float phiVariance = 0;
    float thetaMin = 90;
    float thetaMax = 90;
    float velocityVariance = 0;
    std::string uiName;
    std::string dbName;
    std::vector<particleType*> particles;

    void writeDefinition(zun::packet& p) const;
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
};

class emitter {
public:
    uint32_t createdMs = 0;
    bool heldByClient = false;
    int32_t netId = 0;
    double position[3] = {0, 0, 0};
    emitterType* emitterKind = nullptr;
    brick* attachedBrick = nullptr;
    dynamic* attachedDynamic = nullptr;
    double overrideColor[3] = {1, 1, 1};
    bool hasOverrideColor = false;
    std::string nodeName;
    // Clients never told of it: decoration left out for a client whose link
    // lagged. They are told nothing more of it, its removal included.
    std::vector<const clientData*> leftOut;

    // The add form; false (with the error line) for an emitter without a type.
    bool writeAdd(zun::packet& p) const;
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
};
