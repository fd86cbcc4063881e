#include "joinTransfer.h"

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "emitter.h"
#include "item.h"
#include "light.h"
#include "packet.h"
#include "rope.h"
#include "unifiedWorld.h"

#include <cstdint>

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

} // namespace

zun::packet playerListMessage(bool joined, const std::string& name, int32_t netId)
{
    return playerListUpdate(true, joined, name, netId);
}

zun::packet playerTypingMessage(bool typing, const std::string& name, int32_t netId)
{
    return playerListUpdate(false, typing, name, netId);
}

void sendInitalDataFirstHalf(unifiedWorld& world, clientData* client, zun::serverClientHandle* handle)
{
    world.sendEnvironmentToClient(client);
    for (clientData* listed : world.clients) {
        if (listed->awaitingLogin)
            continue;
        zun::packet joined = playerListMessage(true, listed->playerName, listed->netId);
        world.sendToHandle(handle, joined);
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

void sendInitialDataSecondHalf(unifiedWorld& world, clientData* client, zun::serverClientHandle* handle)
{
    (void)client;
    for (emitterType* type : world.emitterTypes)
        type->sendToClient(world, handle);
    zun::packet skip = namedCommand("skipBricksCompile");
    skip.writeUInt(world.allBricks.size(), 24);
    world.sendToHandle(handle, skip);
    std::vector<zun::packet*> bricks;
    addBrickPacketsFromVector(world.allBricks, bricks);
    for (zun::packet* message : bricks) {
        world.sendToHandle(handle, *message);
        delete message;
    }
    for (dynamic* d : world.dynamics)
        d->sendToClient(world, handle);
    for (brickCar* car : world.brickCars)
        car->sendBricksToClient(world, handle);
    for (dynamic* d : world.dynamics) {
        if (d->shapeName.empty())
            continue;
        zun::packet name = shapeNameMessage(*d);
        world.sendToHandle(handle, name);
    }
    for (const carSoundLoopRecord& loop : world.carSoundLoops) {
        zun::packet p = carSoundLoopMessage(loop);
        world.sendToHandle(handle, p);
    }
    for (const positionalSoundLoopRecord& loop : world.positionalSoundLoops) {
        zun::packet p = positionalSoundLoopMessage(loop);
        world.sendToHandle(handle, p);
    }
    for (dynamic* d : world.dynamics) {
        if (d->nodeNames.empty())
            continue;
        zun::packet colors;
        d->nodeColorsPacket(&colors);
        world.sendToHandle(handle, colors);
    }
    for (rope* r : world.ropes)
        r->sendToClient(world, handle);
    for (light* l : world.lights)
        l->sendToClient(world, handle);
    // After the bricks and dynamics they may be attached to.
    for (emitter* e : world.emitters)
        e->sendToClient(world, handle);
    for (item* it : world.items) {
        std::vector<zun::packet> settings;
        if (it->fireAnim != -1)
            settings.push_back(itemFireAnimCommand(*it, true));
        if (it->fireSound != -1)
            settings.push_back(itemFireSoundCommand(*it, true));
        if (it->fireEmitter != -1)
            settings.push_back(itemFireEmitterCommand(*it, true));
        if (it->cooldownMs != 0)
            settings.push_back(itemCooldownCommand(*it));
        if (it->bulletTrail)
            settings.push_back(itemBulletTrailCommand(*it));
        for (zun::packet& p : settings)
            world.sendToHandle(handle, p);
    }
}
