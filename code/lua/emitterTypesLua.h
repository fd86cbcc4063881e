#pragma once
// Particle and emitter types as scripts define and read them back, and the
// text form of the vectors in their tables.

#include "luaInclude.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <array>
#include <cstddef>
#include <string>

// A type id travels in 10 bits, so clients can be told of this many of each kind.
inline constexpr std::size_t maxScriptTypes = 1024;

// Four or three white-space-separated numbers; any other count logs and gives
// all ones.
std::array<double, 4> strToVec4(const std::string& text);
std::array<double, 3> strToVec3(const std::string& text);
// The components with "%f", joined by single spaces.
std::string vec4ToString(const std::array<double, 4>& vector);
std::string vec3ToString(const std::array<double, 3>& vector);

// An emitter type's lifetime from a script's number: truncated toward zero,
// saturated to 64 bits (NaN gives 0), then its low 32 bits (-1 gives 2^32 - 1).
uint32_t emitterLifetimeFromScript(float value);

// The bindings (registered with the emitter functions).
int addParticleType(scriptArgs& args);
int addEmitterType(scriptArgs& args);
int getParticleTable(scriptArgs& args);
int getEmitterTable(scriptArgs& args);

// Sends a type's or an emitter's description to every client record, in list order.
template <typename described>
void sendToEveryClient(unifiedWorld& world, const described& object)
{
    for (clientData* client : world.clients)
        object.sendToClient(world, client->handle);
}
