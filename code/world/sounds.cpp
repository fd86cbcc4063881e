// The sound and music registry, one-shot sounds and sound loops.

#include "brickCar.h"
#include "logger.h"
#include "unifiedWorld.h"

namespace {

// The head every sound start shares: message type, sound id in soundIdBits and whether it loops.
zun::packet startSound(int sound, bool loop)
{
    zun::packet p;
    p.writeUInt(startSoundType, 5);
    p.writeUInt(static_cast<uint32_t>(sound), soundIdBits);
    p.writeBit(loop);
    return p;
}

zun::packet plainSound(int sound, float pitch, float volume)
{
    // A set bit after the head marks a sound with no position, followed by pitch and volume.
    zun::packet p = startSound(sound, false);
    p.writeBit(true);
    p.writeFloat(pitch);
    p.writeFloat(volume);
    return p;
}

zun::packet positionalSound(int sound, float x, float y, float z, float pitch, float volume)
{
    zun::packet p = startSound(sound, false);
    p.writeBit(false);
    p.writeBit(false);
    p.writeFloat(x);
    p.writeFloat(y);
    p.writeFloat(z);
    p.writeFloat(pitch);
    p.writeFloat(volume);
    return p;
}

} // namespace

// The index is the id that later sound messages carry in soundIdBits.
zun::packet defineSoundTypeMessage(const std::string& file, const std::string& name, std::size_t index, bool music)
{
    zun::packet define;
    define.writeUInt(defineSoundTypeType, 5);
    define.writeString(file);
    define.writeString(name);
    define.writeUInt(index, soundIdBits);
    define.writeBit(music);
    return define;
}

zun::packet carSoundLoopMessage(const carSoundLoopRecord& loop)
{
    zun::packet p = startSound(loop.sound, true);
    // The topic ties the loop's creation to the car, and stopSoundLoop's removal topic names the
    // same loop, so its stop can be routed by sendToHolders.
    p.topic = creationOf(topicKind::soundLoop, loop.loopId);
    p.topic.reference = topicObject(topicKind::car, loop.carId);
    p.writeUInt(static_cast<uint32_t>(loop.loopId), loopIdBits);
    p.writeFloat(loop.pitch);
    // A set bit means the loop follows a car, whose id comes next; positionalSoundLoopMessage
    // writes a clear bit and a point instead.
    p.writeBit(true);
    p.writeUInt(static_cast<uint32_t>(loop.carId), carIdBits);
    return p;
}

zun::packet positionalSoundLoopMessage(const positionalSoundLoopRecord& loop)
{
    zun::packet p = startSound(loop.sound, true);
    p.topic = creationOf(topicKind::soundLoop, loop.loopId);
    p.writeUInt(static_cast<uint32_t>(loop.loopId), loopIdBits);
    p.writeFloat(loop.pitch);
    p.writeBit(false);
    p.writeFloat(loop.x);
    p.writeFloat(loop.y);
    p.writeFloat(loop.z);
    return p;
}

// The new sound's id is soundFiles.size() before the pushes, so the three parallel vectors must
// grow together to keep each id equal to its index. Names are not checked for duplicates;
// findSound then returns the first.
bool unifiedWorld::registerSound(const std::string& name, const std::string& file, bool music)
{
    if (soundFiles.size() >= maxSoundTypes) {
        zun::error("Cannot add sound " + name + ": the " + std::to_string(maxSoundTypes) +
                   " sound ids are all taken");
        return false;
    }
    zun::packet define = defineSoundTypeMessage(file, name, soundFiles.size(), music);
    // Clients already connected learn the definition now.
    sendToAll(define);
    soundIsMusic.push_back(music);
    soundFiles.push_back(file);
    soundNames.push_back(name);
    return true;
}

bool unifiedWorld::addSoundType(const std::string& name, const std::string& file)
{
    return registerSound(name, file, false);
}

bool unifiedWorld::addMusicType(const std::string& name, const std::string& file)
{
    return registerSound(name, file, true);
}

int unifiedWorld::findSound(const std::string& name) const
{
    // A linear search returning the first match; an unknown name is logged and gives -1, which
    // every caller here takes as a reason to send nothing.
    for (std::size_t i = 0; i < soundNames.size(); ++i)
        if (soundNames[i] == name)
            return static_cast<int>(i);
    zun::error("Could not find sound " + name);
    return -1;
}

void unifiedWorld::playSound(const std::string& name, float pitch, float volume)
{
    int sound = findSound(name);
    if (sound < 0)
        return;
    zun::packet p = plainSound(sound, pitch, volume);
    sendToAll(p);
}

void unifiedWorld::playSound(const std::string& name, float pitch, float volume, clientData* client)
{
    int sound = findSound(name);
    // A null client plays nothing, silently.
    if (sound < 0 || !client)
        return;
    zun::packet p = plainSound(sound, pitch, volume);
    sendToClient(client, p);
}

// Takes an id already resolved; the named overload calls it after its lookup.
void unifiedWorld::playSound(int sound, float x, float y, float z, float pitch, float volume)
{
    zun::packet p = positionalSound(sound, x, y, z, pitch, volume);
    sendToAll(p);
}

bool unifiedWorld::playSound(const std::string& name, float x, float y, float z, float pitch, float volume)
{
    int sound = findSound(name);
    if (sound < 0)
        return false;
    playSound(sound, x, y, z, pitch, volume);
    return true;
}

bool unifiedWorld::playSoundTo(const std::string& name, float x, float y, float z, float pitch, float volume,
                               const std::function<bool(const clientData*)>& to)
{
    int sound = findSound(name);
    if (sound < 0)
        return false;
    // The packet is built once and sent to each client the predicate accepts.
    zun::packet p = positionalSound(sound, x, y, z, pitch, volume);
    for (clientData* client : clients)
        if (to(client))
            sendToClient(client, p);
    return true;
}

bool unifiedWorld::playSoundExcept(const std::string& name, float x, float y, float z, const clientData* except,
                                   float pitch, float volume)
{
    return playSoundTo(name, x, y, z, pitch, volume, [except](const clientData* c) { return c != except; });
}

bool unifiedWorld::playDecorationSound(const std::string& name, float x, float y, float z, const clientData* except)
{
    // Always at pitch and volume 1, to clients other than except that takesDecoration accepts.
    return playSoundTo(name, x, y, z, 1.0f, 1.0f,
                       [&](const clientData* c) { return c != except && takesDecoration(c); });
}

int unifiedWorld::startSoundLoop(int sound, brickCar* car, float pitch)
{
    // Ids outside the registered range or a null car give -1 and send nothing.
    if (sound < 0 || static_cast<std::size_t>(sound) >= soundFiles.size() || !car)
        return -1;
    // nextLoopId is incremented on each start, so each loop takes a new id; the record is kept
    // until stopSoundLoop removes it.
    carSoundLoopRecord record{nextLoopId++, sound, car->carId, pitch};
    zun::packet p = carSoundLoopMessage(record);
    sendToAll(p);
    carSoundLoops.push_back(record);
    return record.loopId;
}

int unifiedWorld::startSoundLoop(int sound, float x, float y, float z, float pitch)
{
    if (sound < 0 || static_cast<std::size_t>(sound) >= soundFiles.size())
        return -1;
    positionalSoundLoopRecord record{nextLoopId++, sound, x, y, z, pitch};
    zun::packet p = positionalSoundLoopMessage(record);
    sendToAll(p);
    positionalSoundLoops.push_back(record);
    return record.loopId;
}

void unifiedWorld::stopSoundLoop(int loop)
{
    // The stop goes to the loop's holders before the records are searched, so it is sent even for
    // an id neither list holds.
    zun::packet stop = namedCommand("stopLoop");
    stop.topic = removalOf(topicKind::soundLoop, loop);
    stop.writeUInt(static_cast<uint32_t>(loop), loopIdBits);
    sendToHolders(topicKind::soundLoop, loop, stop);
    // Positional loops are searched first, then car loops; only the first match is erased.
    for (auto it = positionalSoundLoops.begin(); it != positionalSoundLoops.end(); ++it) {
        if (it->loopId == loop) {
            positionalSoundLoops.erase(it);
            return;
        }
    }
    for (auto it = carSoundLoops.begin(); it != carSoundLoops.end(); ++it) {
        if (it->loopId == loop) {
            carSoundLoops.erase(it);
            return;
        }
    }
}
