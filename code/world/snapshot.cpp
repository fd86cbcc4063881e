// The per-tick snapshot: every dynamic, item, brick car and rope, sent
// unreliably in messages that each fit one datagram.

#include "brickCar.h"
#include "clock.h"
#include "dynamic.h"
#include "item.h"
#include "packet.h"
#include "rope.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cmath>

// Writes the net id, a clear bit that tells a dynamic from an item, the transform and the player
// flag; players add a walking bit and a pitch.
void dynamic::addToPacket(zun::packet* p) const
{
    p->writeUInt(static_cast<uint32_t>(netId), dynamicIdBits);
    p->writeBit(false);
    writeTransform(p, getWorldTransform());
    p->writeBit(playerFlag);
    if (playerFlag) {
        // asin is only defined from -1 to 1, so the clamp keeps a look direction of any length
        // from giving NaN; with a look y of -0.5 and no crouch the pitch is asin(0.5), about 0.52,
        // and crouch times 1.57075 is taken off that.
        p->writeBit(walking);
        // The look direction is stored as a client sent it, of any length.
        p->writeFloat(std::asin(std::clamp(-lookDirection[1], -1.0f, 1.0f)) - crouch * 1.57075f);
    }
}

// These counts must match what addToPacket writes, since snapshotMessages packs messages by them;
// a player's 33 extra bits cover its walking bit and pitch.
int dynamic::getPacketBits() const
{
    return playerFlag ? 173 : 140;
}

void item::addToPacket(zun::packet* p) const
{
    p->writeUInt(static_cast<uint32_t>(netId), dynamicIdBits);
    p->writeBit(true);
    p->writeBit(holder != nullptr);
    if (holder) {
        p->writeUInt(static_cast<uint32_t>(holder->netId), dynamicIdBits);
        p->writeBit(holstered);
        p->writeBit(fired);
        return;
    }
    writeTransform(p, getWorldTransform());
}

// A held item sends its holder's id and two state bits instead of a transform, hence the smaller
// count.
int item::getPacketBits() const
{
    return holder ? 28 : 140;
}

namespace {

// Every message starts with its type and the server time, so each can be read on its own.
zun::packet snapshotHeader()
{
    zun::packet p;
    p.writeUInt(objectUpdatesType, 5);
    p.writeUInt(zun::getServerTime(), 32);
    return p;
}

// Takes at most `cap` entries from `next` while they fit what is left of the
// budget; returns how many.
template <typename list, typename sizeOf>
std::size_t takeWithin(const list& objects, std::size_t next, int& budget, std::size_t cap, sizeOf size)
{
    std::size_t taken = 0;
    while (next + taken < objects.size() && taken < cap) {
        int bits = size(objects[next + taken]);
        // Stops at the first entry that does not fit, even if a later one would, so the taken
        // entries stay contiguous: with 300 bits left and sizes 140, 173, 140, only the first is
        // taken.
        if (bits > budget)
            break;
        budget -= bits;
        ++taken;
    }
    return taken;
}

} // namespace

std::vector<zun::packet> unifiedWorld::snapshotMessages() const
{
    std::vector<zun::packet> messages;
    std::size_t di = 0, ci = 0;
    auto dynamicBits = [](const dynamic* d) { return d->getPacketBits(); };
    auto carBits = [](const brickCar* c) { return c->getPacketBits(); };
    while (di < dynamics.size() || ci < brickCars.size()) {
        int budget = snapshotBudgetBits;
        std::size_t dynamicsTaken = takeWithin(dynamics, di, budget, maxSnapshotCount, dynamicBits);
        std::size_t carsTaken = 0;
        // Cars join a message only once every remaining dynamic is in it, so dynamics always go
        // out before cars.
        if (di + dynamicsTaken == dynamics.size())
            carsTaken = takeWithin(brickCars, ci, budget, maxSnapshotCount, carBits);
        if (dynamicsTaken == 0 && carsTaken == 0) {
            // An entry larger than a whole message: it cannot be sent.
            if (di < dynamics.size())
                ++di;
            else
                ++ci;
            continue;
        }
        zun::packet message = snapshotHeader();
        message.writeUInt(dynamicsTaken, 8);
        for (std::size_t i = di; i < di + dynamicsTaken; ++i)
            dynamics[i]->addToPacket(&message);
        message.writeUInt(carsTaken, 8);
        for (std::size_t i = ci; i < ci + carsTaken; ++i)
            brickCars[i]->addToPacket(&message);
        // A rope count of zero, in the layout ropeSnapshotMessages also uses.
        message.writeUInt(0, 8);
        messages.push_back(message);
        di += dynamicsTaken;
        ci += carsTaken;
    }
    return messages;
}

std::vector<zun::packet> unifiedWorld::ropeSnapshotMessages() const
{
    std::vector<zun::packet> messages;
    std::size_t next = 0;
    // A rope of 10 nodes costs 20 + 960 = 980 bits.
    auto ropeBits = [](const rope* r) { return 20 + 96 * r->nodeCount(); };
    while (next < ropes.size()) {
        int budget = snapshotBudgetBits;
        std::size_t taken = takeWithin(ropes, next, budget, ropesPerSnapshot, ropeBits);
        if (taken == 0) {
            ++next; // a rope too long for any message
            continue;
        }
        zun::packet message = snapshotHeader();
        // Zero dynamics and zero cars ahead of the ropes, so these messages share the layout of
        // the others.
        message.writeUInt(0, 8);
        message.writeUInt(0, 8);
        message.writeUInt(taken, 8);
        for (std::size_t i = next; i < next + taken; ++i)
            ropes[i]->addToPacket(&message);
        messages.push_back(message);
        next += taken;
    }
    return messages;
}
