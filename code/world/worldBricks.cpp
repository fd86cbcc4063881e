// Planting, changing, naming and removing bricks in the world.

#include "brick.h"
#include "brickLoader.h"
#include "brickType.h"
#include "light.h"
#include "logger.h"
#include "physicsWorld.h"
#include "rope.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace {

constexpr double treeShift = 32768;
constexpr double treeShrink = 0.01;

// The brick's box in tree coordinates: x and z shifted to be positive, y in
// plates, shrunk a little so that bricks that only touch do not overlap.
void treeBox(const brick& b, double min[3], double max[3])
{
    float ex = static_cast<float>(b.extentX());
    float ey = static_cast<float>(b.heightPlates);
    float ez = static_cast<float>(b.extentZ());
    int x0 = static_cast<int>(static_cast<float>(b.gridX + treeShift) - ex / 2 + (b.halfX ? 0.5f : 0.0f));
    int y0 = static_cast<int>(static_cast<float>(b.gridY) - ey / 2 + (b.halfY ? 1.0f : 0.0f));
    int z0 = static_cast<int>(static_cast<float>(b.gridZ + treeShift) - ez / 2 + (b.halfZ ? 0.5f : 0.0f));
    min[0] = x0 + treeShrink;
    min[1] = y0 + treeShrink;
    min[2] = z0 + treeShrink;
    max[0] = x0 + ex - treeShrink;
    max[1] = y0 + ey - treeShrink;
    max[2] = z0 + ez - treeShrink;
}

} // namespace

bool unifiedWorld::addBrick(brick* b, bool checkOverlap, bool colliding, bool announce)
{
    if (!b)
        return false;
    if (b->special) {
        brickType* type = specialType(b->specialTypeId);
        if (!type)
            return false;
        b->widthStuds = type->widthStuds;
        b->heightPlates = type->heightPlates;
        b->lengthStuds = type->lengthStuds;
    }
    // A size of 0 would make an inverted tree box; above 255 the shape cache
    // cannot hold it.
    if (!brickSizeInRange(b->widthStuds) || !brickSizeInRange(b->heightPlates) || !brickSizeInRange(b->lengthStuds))
        return false;

    int ex = b->extentX(), ey = b->heightPlates, ez = b->extentZ();
    if (b->gridX + ex > gridEdge || b->gridX - ex < -gridEdge || b->gridZ + ez > gridEdge ||
        b->gridZ - ez < -gridEdge) {
        std::printf("Didn't make it!\n");
        std::fflush(stdout);
        return false;
    }
    float bottom = static_cast<float>(b->gridY) + (b->halfY ? 0.5f : 0.0f) - static_cast<float>(ey) / 2;
    if (b->gridY + ey > gridEdge || bottom < 0)
        return false;

    b->netId = static_cast<int32_t>(brickIds.take(nextBrickId));

    if (!b->isWheel && brickTree) {
        double min[3], max[3];
        treeBox(*b, min, max);
        if (checkOverlap && brickTree->Search(min, max, [](brick*) { return false; }) > 0)
            return false;
        brickTree->Insert(min, max, b);
        b->inTree = true;
        std::copy(min, min + 3, b->treeMin);
        std::copy(max, max + 3, b->treeMax);
    }

    if (loader && physicsWorld)
        loader->addPhysicsToBrick(b, physicsWorld);

    if (!colliding && b->rigidBody) {
        b->colliding = false;
        physicsWorld->removeRigidBody(b->rigidBody);
        physicsWorld->addRigidBody(b->rigidBody, nonCollidingGroup, nonCollidingMask);
    }
    if (b->rigidBody)
        brickBodyAdded();

    b->worldOrder = ++bricksCome;
    allBricks.push_back(b);
    brickIds.add(static_cast<uint32_t>(b->netId), b);

    if (announce) {
        zun::packet message;
        message.writeUInt(addBricksType, 5);
        message.writeUInt(1, 8);
        b->addToPacket(&message, false);
        message.topic = creationOf(topicKind::brick, b->netId);
        sendToAll(message);
    }
    return true;
}

std::size_t unifiedWorld::makeRoomForBricks(std::size_t count)
{
    // More would share wire ids: a bound on what a file's count may ask for.
    count = std::min(count, std::size_t(1) << brickIdBits);
    if (physicsWorld)
        makeRoom(physicsWorld->getCollisionObjectArray(), count);
    return count;
}

brickType* unifiedWorld::specialType(int32_t id) const
{
    return loader ? loader->typeAt(id) : nullptr;
}

void unifiedWorld::removeBrick(brick* b, bool ownerListKept)
{
    removeBrick(b, ownerListKept, nullptr, true);
}

void unifiedWorld::removeBrickBy(brick* b, const clientData* by)
{
    removeBrick(b, false, by, false);
}

void unifiedWorld::removeBrick(brick* b, bool ownerListKept, const clientData* by, bool breakSound)
{
    if (!b)
        return;
    if (!ownerListKept && b->ownerId != -1)
        if (brickList* owner = brickList::holding(b->ownerPlace))
            owner->erase(b);
    releaseBrick(b);

    if (breakSound) {
        btVector3 centre = b->worldCentre();
        playSound("BrickBreak", static_cast<float>(centre.x()), static_cast<float>(centre.y()),
                  static_cast<float>(centre.z()), 1.0f, 1.0f);
    }

    forgetBrick(b, by);
    delete b;
}

void unifiedWorld::removeBrickBatch(const std::vector<brick*>& gone)
{
    if (gone.empty())
        return;
    std::unordered_set<const brick*> leaving(gone.begin(), gone.end());
    auto isLeaving = [&](const brick* b) { return leaving.count(b) != 0; };
    for (const brick* b : gone)
        noteGoneUnheld(*b);
    // The wrench dialogs and join transfers are looked at once for the whole
    // batch; a join transfer goes on from the first brick after it that stays.
    for (clientData* client : clients) {
        if (client->wrenchBrick && isLeaving(client->wrenchBrick))
            client->closeWrenchDialog();
        if (client->joinNext && isLeaving(client->joinNext)) {
            auto next = allBricks.find(client->joinNext);
            while (next != allBricks.end() && isLeaving(*next))
                ++next;
            client->joinNext = stillToJoin(*client, next);
        }
    }
    // From the back: bricks that stand together leave their blocks from
    // the end.
    for (auto b = gone.rbegin(); b != gone.rend(); ++b) {
        allBricks.erase(*b);
        if (brickList* owner = brickList::holding((*b)->ownerPlace))
            owner->erase(*b);
    }

    btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
    btVector3 high = -low;
    for (brick* b : gone) {
        releaseBrick(b);
        btVector3 centre = b->worldCentre();
        low.setMin(centre);
        high.setMax(centre);
        forgetBrickId(b);
    }
    // Those still waiting to be announced leave without a word.
    std::unordered_set<const brick*> waiting;
    for (const brick* b : newBricks)
        if (isLeaving(b))
            waiting.insert(b);
    std::erase_if(newBricks, isLeaving);
    for (brick* b : gone) {
        newBrickCauses.erase(b);
        if (!waiting.count(b)) {
            goneBrickIds.push_back(b->netId);
            goneBrickCauses.push_back(unadmittedNetId);
        }
    }
    btVector3 middle = (low + high) * 0.5;
    playSound("BrickBreak", static_cast<float>(middle.x()), static_cast<float>(middle.y()),
              static_cast<float>(middle.z()), 1.0f, 1.0f);
    // Clients hear of the batch now, after the changes that waited before it.
    announceNewBricks();
    for (brick* b : gone)
        delete b;
}

// Everything a world brick holds besides its place in the lists: ropes,
// light, emitters, name, sound loop, body and tree entry.
void unifiedWorld::releaseBrick(brick* b)
{
    removeRopesAnchoredTo(b->rigidBody);
    if (b->attachedLight) {
        removeLight(b->attachedLight);
        b->attachedLight = nullptr;
    }
    // Emitters on the brick go with it rather than pointing at nothing.
    removeEmittersAttachedTo(b);
    setBrickName(b, "");
    stopBrickLoop(b);
    releaseBrickBody(b);
    if (b->inTree && brickTree)
        brickTree->Remove(b->treeMin, b->treeMax, b);
    b->inTree = false;
}

void unifiedWorld::stopBrickLoop(brick* b)
{
    if (b->loopId != -1) {
        stopSoundLoop(b->loopId);
        b->loopId = -1;
    }
}

void unifiedWorld::releaseBrickBody(brick* b)
{
    if (!b->rigidBody)
        return;
    if (physicsWorld)
        physicsWorld->removeRigidBody(b->rigidBody);
    delete b->rigidBody->getMotionState();
    delete b->rigidBody;
    b->rigidBody = nullptr;
}

void unifiedWorld::clearAllBricks()
{
    zun::packet command = namedCommand("clearAllBricks");
    // Ordered as the removal of every brick: what clients were sent of
    // bricks reaches them first, and what never left is taken back.
    command.topic = everyObjectOf(topicKind::brick);
    command.topic.removes = true;
    command.topic.sweeps = true;
    sendToAll(command);
    // Off the lists first: a brick deleted leaves the lists it is on.
    std::vector<brick*> everyBrick(allBricks);
    allBricks.clear();
    for (clientData* client : clients)
        client->ownBricks.clear();
    for (brick* b : everyBrick) {
        removeRopesAnchoredTo(b->rigidBody);
        removeEmittersAttachedTo(b);
        if (b->attachedLight) {
            removeLight(b->attachedLight);
            b->attachedLight = nullptr;
        }
        stopBrickLoop(b);
        releaseBrickBody(b);
        delete b;
    }
    for (clientData* client : clients) {
        client->closeWrenchDialog();
        client->joinNext = nullptr;
        client->joinEnd = 0;
        client->joinSkip.clear();
    }
    // Bricks waiting to be announced are gone too, and the command removes
    // on clients whatever waited to leave.
    newBricks.clear();
    newBrickCauses.clear();
    goneBrickIds.clear();
    goneBrickCauses.clear();
    goneUnheld.clear();
    brickIds.clear();
    namedBricks.clear();
    delete brickTree;
    brickTree = new brickRTree();
}

void unifiedWorld::forgetBrick(brick* b, const clientData* by)
{
    if (allBricks.contains(b)) {
        noteGoneUnheld(*b);
        brickLeaves(b);
        allBricks.erase(b);
        forgetBrickId(b);
    }
    queueRemoval(b, by);
    for (clientData* client : clients) {
        if (client->wrenchBrick == b)
            client->closeWrenchDialog();
    }
}

void unifiedWorld::forgetBrickId(const brick* b)
{
    // Ids from 2^31 on are negative as int32: the table holds them as taken.
    const uint32_t id = static_cast<uint32_t>(b->netId);
    if (brickIds.find(id) == b)
        brickIds.remove(id);
}

void unifiedWorld::brickLeaves(const brick* b)
{
    for (clientData* client : clients) {
        if (client->joinNext != b)
            continue;
        client->joinNext = stillToJoin(*client, std::next(allBricks.find(b)));
    }
}

brick* unifiedWorld::stillToJoin(const clientData& client, brickList::iterator at) const
{
    return at != allBricks.end() && (*at)->worldOrder <= client.joinEnd ? *at : nullptr;
}

void unifiedWorld::clearBricks(clientData* client)
{
    if (!client)
        return;
    // Taken first: removal must not edit the list being walked.
    std::vector<brick*> owned(client->ownBricks);
    client->ownBricks.clear();
    for (brick* b : owned)
        removeBrick(b, true);
}

bool unifiedWorld::sendBrickUpdate(const brick* b)
{
    if (b->unannounced)
        return false;
    zun::packet update;
    b->createUpdatePacket(&update);
    // A client still to get the brick's copy gets it as it is now.
    sendToHolders(update, [&](const clientData& client) { return holdsBrick(client, *b); });
    return true;
}

void unifiedWorld::noteGoneUnheld(const brick& b)
{
    if (b.unannounced)
        return;
    for (const clientData* client : clients)
        if (!holdsBrick(*client, b))
            goneUnheld[client].push_back(b.netId);
}

bool unifiedWorld::holdsBrick(const clientData& client, const brick& b) const
{
    if (static_cast<uint32_t>(b.netId) >= client.firstIdsHeard.bricks)
        return true;
    const bool copyWaits = client.joinNext && b.worldOrder >= client.joinNext->worldOrder &&
                           b.worldOrder <= client.joinEnd && !client.joinSkip.count(&b);
    return client.secondHalfSent && !copyWaits;
}

bool unifiedWorld::setBrickColor(brick* b, float red, float green, float blue, float alpha)
{
    if (!b)
        return false;
    b->color[0] = red;
    b->color[1] = green;
    b->color[2] = blue;
    b->color[3] = alpha;
    return sendBrickUpdate(b);
}

void unifiedWorld::setBrickPosition(brick* b, int x, int y, int z)
{
    if (!b)
        return;
    b->gridX = static_cast<int16_t>(static_cast<uint16_t>(x));
    b->gridY = static_cast<uint16_t>(y);
    b->gridZ = static_cast<int16_t>(static_cast<uint16_t>(z));
    sendBrickUpdate(b);
}

void unifiedWorld::setBrickAngleID(brick* b, int angle)
{
    if (!b)
        return;
    b->angleId = std::clamp(angle, 0, 3);
    sendBrickUpdate(b);
}

void unifiedWorld::setBrickName(brick* b, const std::string& name)
{
    if (!b || b->brickName == name)
        return;
    for (auto group = namedBricks.begin(); group != namedBricks.end(); ++group) {
        if (group->groupName != b->brickName)
            continue;
        auto member = std::find(group->members.begin(), group->members.end(), b);
        if (member != group->members.end())
            group->members.erase(member);
        if (group->members.empty())
            namedBricks.erase(group);
        break;
    }
    b->brickName = name;
    if (name.empty())
        return;
    for (brickNameVector& group : namedBricks) {
        if (group.groupName == name) {
            group.members.push_back(b);
            return;
        }
    }
    namedBricks.push_back(brickNameVector{name, {b}});
}

brick* unifiedWorld::brickByNetId(int64_t netId) const
{
    return brickIds.find(netId);
}
