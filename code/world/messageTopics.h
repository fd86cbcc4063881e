#pragma once
// What the world's messages are about, for the transport to keep the
// messages about one object in order at each client (zun's messageTopic.h).

#include "messageTopic.h"

#include <cstdint>
#include <vector>

// Wire widths of ids.
inline constexpr unsigned brickIdBits = 20;
inline constexpr unsigned lightIdBits = 20;
inline constexpr unsigned emitterIdBits = 20;
inline constexpr unsigned dynamicIdBits = 12;
inline constexpr unsigned ropeIdBits = 12;
inline constexpr unsigned carIdBits = 10;
inline constexpr unsigned typeIdBits = 10;
inline constexpr unsigned soundIdBits = 10;
inline constexpr unsigned loopIdBits = 24;
inline constexpr unsigned clientIdWireBits = 16;

// Kinds of object whose messages are kept in order. Dynamics and items
// share one id counter, so one kind serves both.
enum class topicKind : uint32_t { brick = 1, emitter, body, light, rope, car, player, soundLoop };

constexpr unsigned wireBitsOf(topicKind kind)
{
    switch (kind) {
    case topicKind::brick: return brickIdBits;
    case topicKind::emitter: return emitterIdBits;
    case topicKind::body: return dynamicIdBits;
    case topicKind::light: return lightIdBits;
    case topicKind::rope: return ropeIdBits;
    case topicKind::car: return carIdBits;
    case topicKind::player: return clientIdWireBits;
    case topicKind::soundLoop: return loopIdBits;
    }
    return 32;
}

// The aspects a message restates whole, so that a newer one replaces it
// while it has not left for a client.
enum topicAspect : uint8_t {
    brickUpdate = 1, // a brick's update: colour, place, print and the rest but its shape
    emitterForm,     // an emitter's add form, sent again when it is attached
    lightForm,       // a light's add form, sent again when it changes
    nodeColours,     // a body's node colours: all of them, or one node (its place in the body's list + 1) as the part
    shapeName,       // a body's shape name
    typingNews,      // a player's typing flag in the player list
};

// Clients know an object by its id as the wire carries it: a new object
// whose id shares those bits with a removed one is, to them, the same one
// made again, and its messages must follow the removal.
inline uint64_t topicObject(topicKind kind, int32_t id)
{
    return zun::topicObject(static_cast<uint32_t>(kind),
                            static_cast<uint32_t>(id) & ((uint32_t(1) << wireBitsOf(kind)) - 1));
}

// A message about one object.
inline zun::messageTopic topicAbout(topicKind kind, int32_t id)
{
    zun::messageTopic topic;
    topic.objects.add(topicObject(kind, id));
    return topic;
}

// Every object of the kind the wire can name.
inline zun::messageTopic everyObjectOf(topicKind kind)
{
    zun::messageTopic topic;
    topic.objects.addRun(topicObject(kind, 0), uint64_t(1) << wireBitsOf(kind));
    return topic;
}

inline zun::messageTopic creationOf(topicKind kind, int32_t id)
{
    zun::messageTopic topic = topicAbout(kind, id);
    topic.creates = true;
    return topic;
}

inline zun::messageTopic removalOf(topicKind kind, int32_t id)
{
    zun::messageTopic topic = topicAbout(kind, id);
    topic.removes = true;
    return topic;
}

inline zun::messageTopic restatementOf(topicKind kind, int32_t id, topicAspect aspect)
{
    zun::messageTopic topic = topicAbout(kind, id);
    topic.aspect = aspect;
    return topic;
}
