/*
 * Tests the world's handling of dynamics. It covers adding them with net ids shared with items,
 * announcing them to clients, shape names and node colours with their count and datagram limits,
 * merging a client's appearance preferences into a body, and removal. Removal must detach every
 * rope, held item, control, camera, emitter, seat and car that refers to the body, and send the
 * matching messages in order. Each test reads recorded messages back bit by bit against the
 * expected layout, and checkReferences confirms no dangling reference remains in the world.
 */
#include "brickCar.h"
#include "logCapture.h"
#include "worldFixture.h"

#include <algorithm>
#include <string>
#include <vector>

using testsupport::logCapture;
using testsupport::recordedMessage;
using testsupport::worldFixture;

namespace {

// Fixture whose SetUp also creates one box type, avatar, that most tests spawn bodies from.
struct dynamicsWorld : worldFixture {
    dynamicType* avatar = nullptr;
    void SetUp() override
    {
        worldFixture::SetUp();
        avatar = boxType();
    }
};

// Type, net id and add bit of a type-1 message; the cursor stays after them.
void readDynamicHeader(zun::packet& p, unsigned netId, bool add)
{
    EXPECT_EQ(p.readUInt(5), 1u);
    EXPECT_EQ(p.readUInt(12), netId);
    EXPECT_EQ(p.readBit(), add);
}

// One node's name and 8-bit colour. The defaulted equality lets whole node lists be compared at
// once.
struct nodeEntry {
    std::string name;
    unsigned r, g, b;
    bool operator==(const nodeEntry&) const = default;
};

struct nodeColorsMessage {
    unsigned netId = 0;
    unsigned appearance = 0;
    std::vector<nodeEntry> nodes;
    bool complete = false; // the reader ended exactly where the writer did
};

// Reads a type-28 message: a 12-bit net id, a 7-bit appearance, a 7-bit count, then a name and
// three colour bytes per node.
nodeColorsMessage readNodeColors(const recordedMessage& m)
{
    zun::packet p = m.reader();
    nodeColorsMessage out;
    EXPECT_EQ(p.readUInt(5), 28u);
    out.netId = static_cast<unsigned>(p.readUInt(12));
    out.appearance = static_cast<unsigned>(p.readUInt(7));
    unsigned count = static_cast<unsigned>(p.readUInt(7));
    for (unsigned i = 0; i < count; ++i) {
        nodeEntry e;
        e.name = std::string(p.readString());
        e.r = static_cast<unsigned>(p.readUInt(8));
        e.g = static_cast<unsigned>(p.readUInt(8));
        e.b = static_cast<unsigned>(p.readUInt(8));
        out.nodes.push_back(e);
    }
    out.complete = p.getStreamPos() == m.message.getStreamPos();
    return out;
}

} // namespace

TEST_F(dynamicsWorld, addDynamicSharesTheCounterWithItemsAndTellsEachClient)
{
    clientData* a = addClient();
    clientData* b = addClient();
    itemType* tool = toolType("Hammer");
    dynamicType* prop = boxType(btVector3(0.5, 0.5, 0.5));

    dynamic* first = world->addDynamic(prop->typeIndex, 0.25f, 0.5f, 0.75f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->netId, 0);
    EXPECT_EQ(first->typeId, prop->typeIndex);
    EXPECT_EQ(first->modelType, prop);
    // Each added dynamic is expected to carry user index 99 and point to itself through its user
    // pointer.
    EXPECT_EQ(first->getUserIndex(), 99);
    EXPECT_EQ(first->getUserPointer(), first);
    // Not placed: it stands where the type's shared motion state stands.
    EXPECT_EQ(first->position(), btVector3(0, 200, 0));

    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].to, a->handle);
    EXPECT_EQ(sent[1].to, b->handle);
    for (const recordedMessage& m : sent) {
        EXPECT_TRUE(m.reliable);
        zun::packet p = m.reader();
        readDynamicHeader(p, 0, true);
        EXPECT_EQ(p.readUInt(10), static_cast<unsigned>(prop->typeIndex));
        EXPECT_FLOAT_EQ(p.readFloat(), 0.25f);
        EXPECT_FLOAT_EQ(p.readFloat(), 0.5f);
        EXPECT_FLOAT_EQ(p.readFloat(), 0.75f);
        // 124 bits in all: type, id, add bit and type index, plus 96 bits for three 32-bit floats.
        EXPECT_EQ(m.message.getStreamPos(), 5u + 12 + 1 + 10 + 96);
    }

    item* it = world->addItem(tool, 0, 10, 0);
    ASSERT_NE(it, nullptr);
    // The item takes id 1 because items and dynamics draw from one counter, so the next dynamic
    // gets 2 and the dynamics list holds the item too.
    EXPECT_EQ(it->netId, 1);
    dynamic* third = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->netId, 2);
    EXPECT_EQ(world->nextDynamicId, 3u);
    EXPECT_EQ(world->dynamics, (std::vector<dynamic*>{first, it, third}));
}

TEST_F(dynamicsWorld, addDynamicRefusals)
{
    addClient();
    // A type without a model, pushed at the next index so that its index is in range.
    dynamicType* empty = new dynamicType(static_cast<int>(world->dynamicTypes.size()), btVector3(1, 1, 1));
    world->dynamicTypes.push_back(empty);

    struct refusal {
        int index;
        const char* line;
    };
    // Each refusal must return null and log one line. Afterwards nothing was added, the counter
    // did not move and nothing was sent.
    for (refusal r : {refusal{-1, "Dynamic type ID out of range."},
                      refusal{static_cast<int>(world->dynamicTypes.size()), "Dynamic type ID out of range."},
                      refusal{empty->typeIndex, "has no model"}}) {
        SCOPED_TRACE(r.index);
        logCapture log;
        EXPECT_EQ(world->addDynamic(r.index, 1, 1, 1), nullptr);
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_NE(log.errors()[0].find(r.line), std::string::npos);
    }
    EXPECT_TRUE(world->dynamics.empty());
    EXPECT_EQ(world->nextDynamicId, 0u);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(dynamicsWorld, shapeNameMessage)
{
    addClient();
    dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    // The next body gets 4095, the largest id that fits 12 bits.
    world->nextDynamicId = 4095;
    dynamic* high = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    recorder.take();

    for (dynamic* target : {d, high}) {
        world->setShapeName(target, "Blockhead", 0.5f, 0.25f, 1);
        EXPECT_EQ(target->shapeName, "Blockhead");
        EXPECT_FLOAT_EQ(target->nameColor[1], 0.25f);
        auto sent = recorder.take();
        ASSERT_EQ(sent.size(), 1u);
        // A null recipient marks a message sent to every client.
        EXPECT_EQ(sent[0].to, nullptr);
        EXPECT_TRUE(sent[0].reliable);
        zun::packet p = sent[0].reader();
        EXPECT_EQ(p.readUInt(5), 16u);
        EXPECT_EQ(p.readUInt(12), static_cast<unsigned>(target->netId));
        EXPECT_EQ(std::string(p.readString()), "Blockhead");
        EXPECT_FLOAT_EQ(p.readFloat(), 0.5f);
        EXPECT_FLOAT_EQ(p.readFloat(), 0.25f);
        EXPECT_FLOAT_EQ(p.readFloat(), 1.0f);
        EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
    }
}

TEST_F(dynamicsWorld, setNodeColorReplacesByExactNameAndTellsOnlyThatNode)
{
    addClient();
    dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    d->appearance = 93;
    recorder.take();

    ASSERT_TRUE(d->setNodeColor("Torso", btVector3(0.5, 1.0, 0), world.get()));
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, nullptr);
    EXPECT_TRUE(sent[0].reliable);
    nodeColorsMessage one = readNodeColors(sent[0]);
    EXPECT_EQ(one.netId, static_cast<unsigned>(d->netId));
    EXPECT_EQ(one.appearance, 93u);
    // Colour bytes come from truncating 255 times each component: 0.5 gives 127.5, so 127.
    EXPECT_EQ(one.nodes, (std::vector<nodeEntry>{{"Torso", 127, 255, 0}}));
    EXPECT_TRUE(one.complete);

    // Names compare byte for byte; the second colour of a name wins.
    d->setNodeColor("torso", btVector3(0.2, 0.2, 0.2), nullptr);
    d->setNodeColor("Torso", btVector3(0.1, 0.004, 0.999), world.get());
    EXPECT_EQ(d->nodeNames, (std::vector<std::string>{"Torso", "torso"}));
    ASSERT_EQ(d->nodeColorValues.size(), 2u);
    EXPECT_EQ(d->nodeColorValues[0], btVector3(0.1, 0.004, 0.999));
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u); // the null-world call said nothing
    // 0.1, 0.004 and 0.999 give 25.5, 1.02 and 254.745, so 25, 1 and 254.
    EXPECT_EQ(readNodeColors(sent[0]).nodes, (std::vector<nodeEntry>{{"Torso", 25, 1, 254}}));

    // An empty name changes nothing and says nothing.
    EXPECT_FALSE(d->setNodeColor("", btVector3(1, 1, 1), world.get()));
    EXPECT_EQ(d->nodeNames.size(), 2u);
    EXPECT_TRUE(recorder.take().empty());

    // The full message carries every node in order, with the appearance.
    zun::packet full;
    d->nodeColorsPacket(&full);
    // Wraps the packet as a reliable recorded message with no recipient, so the same reader checks
    // it.
    nodeColorsMessage all = readNodeColors({nullptr, true, full});
    EXPECT_EQ(all.appearance, 93u);
    EXPECT_EQ(all.nodes, (std::vector<nodeEntry>{{"Torso", 25, 1, 254}, {"torso", 51, 51, 51}}));
    EXPECT_TRUE(all.complete);

    // Each component is the low 8 bits of 255 times it, truncated.
    d->setNodeColor("Odd", btVector3(2.0, -0.5, 0.999), world.get());
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // 2.0 gives 510, whose low 8 bits are 254. −0.5 gives −127.5, truncated to −127, whose low 8
    // bits are 129.
    EXPECT_EQ(readNodeColors(sent[0]).nodes, (std::vector<nodeEntry>{{"Odd", 254, 129, 254}}));

    dynamic* bare = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    zun::packet nothing;
    bare->nodeColorsPacket(&nothing);
    // A body with no node colours writes nothing, not even a header.
    EXPECT_EQ(nothing.getStreamPos(), 0u);
}

TEST_F(dynamicsWorld, nodeColoursStopAt127EntriesOrAFullDatagram)
{
    addClient();
    dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    recorder.take();
    // 127 is the largest count that fits the 7-bit field.
    for (int i = 0; i < 127; ++i)
        ASSERT_TRUE(d->setNodeColor("n" + std::to_string(i), btVector3(1, 1, 1), nullptr)) << i;
    {
        logCapture log;
        // Refused without a line: the caller logs it, naming whose colours.
        EXPECT_FALSE(d->setNodeColor("one too many", btVector3(1, 1, 1), world.get()));
        EXPECT_TRUE(log.errors().empty());
    }
    EXPECT_EQ(d->nodeNames.size(), 127u);
    EXPECT_EQ(d->nodeColorValues.size(), 127u);
    EXPECT_TRUE(recorder.take().empty());
    // A node already there can still change colour.
    EXPECT_TRUE(d->setNodeColor("n5", btVector3(0, 0, 0), world.get()));
    EXPECT_EQ(recorder.take().size(), 1u);
    zun::packet full;
    d->nodeColorsPacket(&full);
    EXPECT_EQ(readNodeColors({nullptr, true, full}).nodes.size(), 127u);

    // Long names fill a datagram before the count runs out.
    dynamic* e = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    const std::string stem(58, 'x');
    int accepted = 0;
    {
        logCapture log;
        for (int i = 0; i < 40; ++i)
            if (e->setNodeColor(stem + (i < 10 ? "0" : "") + std::to_string(i), btVector3(1, 0, 0), nullptr))
                ++accepted;
        EXPECT_TRUE(log.errors().empty());
    }
    // 31 header bits, then 8 * (1 + 60) + 24 bits a node: 21 fit 1,400 bytes.
    EXPECT_EQ(accepted, 21);
    zun::packet big;
    e->nodeColorsPacket(&big);
    EXPECT_LE(big.getByteLength(), 1400u);
    EXPECT_EQ(readNodeColors({nullptr, true, big}).nodes.size(), 21u);
}

TEST_F(dynamicsWorld, appearancePrefs)
{
    clientData* c = addClient();
    dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    recorder.take();

    // Nothing named on either side: the appearance is copied, nothing sent.
    c->appearance = 17;
    world->applyAppearancePrefs(c, d);
    EXPECT_EQ(d->appearance, 17);
    EXPECT_TRUE(recorder.take().empty());

    // The client names nothing but the body has colours: one full message.
    d->setNodeColor("Head", btVector3(1, 0, 0), nullptr);
    c->appearance = 5;
    world->applyAppearancePrefs(c, d);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    nodeColorsMessage only = readNodeColors(sent[0]);
    EXPECT_EQ(only.appearance, 5u);
    EXPECT_EQ(only.nodes, (std::vector<nodeEntry>{{"Head", 255, 0, 0}}));

    // The client's colours merge in, unnamed nodes stay, and one message
    // (not one per node) carries the result.
    d->setNodeColor("Legs", btVector3(0, 0, 1), nullptr);
    // The client's Legs colour replaces the body's blue, Hands is appended after the existing
    // nodes, and Head is kept. 0.5 gives 127.
    c->nodeNames = {"Legs", "Hands"};
    c->nodeColorValues = {btVector3(0, 1, 0), btVector3(0.5, 0.5, 0.5)};
    world->applyAppearancePrefs(c, d);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, nullptr);
    EXPECT_TRUE(sent[0].reliable);
    nodeColorsMessage merged = readNodeColors(sent[0]);
    EXPECT_EQ(merged.nodes,
              (std::vector<nodeEntry>{{"Head", 255, 0, 0}, {"Legs", 0, 255, 0}, {"Hands", 127, 127, 127}}));
    EXPECT_TRUE(merged.complete);
}

TEST_F(dynamicsWorld, removingAnItemThroughRemoveDynamicIsRefused)
{
    addClient();
    item* it = world->addItem(toolType("Wrench"), 0, 5, 0);
    recorder.take();
    logCapture log;
    // Passing an item must log one line and leave it in the item list, the dynamics list and the
    // id lookup, with nothing sent.
    world->removeDynamic(it, false);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("You can't remove an item with removeDynamic"), std::string::npos);
    EXPECT_EQ(world->items, (std::vector<item*>{it}));
    EXPECT_EQ(world->dynamics, (std::vector<dynamic*>{it}));
    EXPECT_EQ(world->dynamicByNetId(it->netId), it);
    EXPECT_TRUE(recorder.take().empty());
}

// The whole removal of a controlled player: rope, held item, control,
// camera, attached emitter, then the body itself, in that order.
TEST_F(dynamicsWorld, removingAPlayerClearsEverythingInOrder)
{
    withPhysics();
    withCatalogue();
    clientData* owner = addClient();
    clientData* watcher = addClient();
    dynamic* player = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    player->makePlayer();
    owner->setControlling(player);
    owner->cameraTarget = player;
    watcher->cameraTarget = player;
    item* held = world->addItem(toolType("Gun"), 0, 5, 0);
    ASSERT_TRUE(world->pickUpItem(player, held, 1, owner));
    brick* post = plant(basicBrick(10, 10, 0));
    ASSERT_NE(post, nullptr);
    // Ties the player to the planted brick's rigid body, so the player's removal must also remove
    // the rope.
    rope* tether = world->addRope(player, post->rigidBody, btVector3(10, 4, 0), btVector3(0, 204, 0), 3, 0);
    ASSERT_NE(tether, nullptr);
    emitter* jet = world->addEmitter(namedEmitterType("playerJetEmitter"), 0, 0, 0, true);
    jet->attachedDynamic = player;
    jet->heldByClient = true;
    owner->leftJetEmitter = jet;
    player->projectileFlag = true;
    // Also listed as a projectile, so removal must take it out of that list too.
    world->projectiles.push_back(player);
    const unsigned playerId = static_cast<unsigned>(player->netId);
    const unsigned itemId = static_cast<unsigned>(held->netId);
    recorder.take();

    world->removeDynamic(player, false);
    auto sent = recorder.take();
    std::vector<unsigned> types;
    for (const recordedMessage& m : sent)
        types.push_back(m.type());
    // The rope's removal goes to each client in turn.
    ASSERT_EQ(types, (std::vector<unsigned>{26, 26, 22, 18, 1, 13, 31, 1}));
    EXPECT_EQ(sent[0].to, owner->handle);
    EXPECT_EQ(sent[1].to, watcher->handle);
    // After dropping the owner's rope message, the indices are: 0 the watcher's rope, 1 the slot,
    // 2 the item, 3 the item body, 4 the stop, 5 the type-31 message and 6 the player body.
    sent.erase(sent.begin());

    zun::packet slot = sent[1].reader();
    EXPECT_EQ(sent[1].to, owner->handle);
    // Skips the 5-bit type. The slot message carries slot 1 as 3 bits, then a false bit.
    slot.move(5);
    EXPECT_EQ(slot.readUInt(3), 1u);
    EXPECT_FALSE(slot.readBit());

    zun::packet itemGone = sent[2].reader();
    EXPECT_EQ(sent[2].to, nullptr);
    itemGone.move(5);
    EXPECT_FALSE(itemGone.readBit());
    EXPECT_EQ(itemGone.readUInt(12), itemId);

    zun::packet itemBodyGone = sent[3].reader();
    readDynamicHeader(itemBodyGone, itemId, false);
    // A removal is the 18-bit header alone: 5 + 12 + 1.
    EXPECT_EQ(sent[3].message.getStreamPos(), 18u);

    zun::packet stop = sent[4].reader();
    EXPECT_EQ(sent[4].to, owner->handle);
    stop.move(5);
    EXPECT_EQ(stop.readUInt(2), 2u); // stopControlling
    EXPECT_EQ(stop.readUInt(12), playerId);

    zun::packet playerGone = sent[6].reader();
    EXPECT_EQ(sent[6].to, nullptr);
    EXPECT_TRUE(sent[6].reliable);
    readDynamicHeader(playerGone, playerId, false);
    EXPECT_EQ(sent[6].message.getStreamPos(), 18u);

    EXPECT_EQ(owner->player, nullptr);
    EXPECT_EQ(owner->cameraTarget, nullptr);
    EXPECT_EQ(watcher->cameraTarget, nullptr);
    EXPECT_EQ(owner->leftJetEmitter, nullptr);
    EXPECT_TRUE(world->dynamics.empty());
    EXPECT_TRUE(world->items.empty());
    EXPECT_TRUE(world->ropes.empty());
    EXPECT_TRUE(world->emitters.empty());
    EXPECT_TRUE(world->projectiles.empty());
    EXPECT_EQ(world->dynamicByNetId(playerId), nullptr);
    // checkReferences returns an empty string when no world object still points at a removed one.
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

TEST_F(dynamicsWorld, removingADynamicLeavesNoSeatPointingAtIt)
{
    dynamic* seat = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    dynamic* driver = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    dynamic* passenger = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    driver->seatChassis = seat;
    passenger->seatChassis = seat;
    // Removing the seat must clear every seatChassis that pointed at it and leave both bodies in
    // the world.
    world->removeDynamic(seat, false);
    EXPECT_EQ(driver->seatChassis, nullptr);
    EXPECT_EQ(passenger->seatChassis, nullptr);
    EXPECT_EQ(world->dynamics, (std::vector<dynamic*>{driver, passenger}));
}

// Ids from 2^31 on are negative as the dynamic holds them: its removal
// still frees its wire id.
TEST_F(dynamicsWorld, aDynamicPastTwoToTheThirtyFirstLeavesTheIdTable)
{
    // The dynamic's int net id is negative here, yet lookup by this unsigned id must find it and
    // removal must free it. The test expects wire id 0 to be free and the table empty afterwards.
    world->nextDynamicId = 0x80000000u;
    dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(world->dynamicByNetId(0x80000000u), d);
    world->removeDynamic(d, false);
    EXPECT_EQ(world->dynamicByNetId(0x80000000u), nullptr);
    EXPECT_FALSE(world->dynamicIds.wireInUse(0));
    EXPECT_EQ(world->dynamicIds.size(), 0u);
}

TEST_F(dynamicsWorld, removingASeatedPlayerEmptiesItsCar)
{
    clientData* c = addClient();
    dynamic* player = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    c->setControlling(player);
    // A chassis of the car's own making: not among the world's dynamics.
    dynamic* chassis = new dynamic(1.0, avatar->motionState, avatar->shape, btVector3(1, 1, 1), 7, nullptr);
    chassis->setUserIndex(66);
    brickCar car;
    car.chassis = chassis;
    car.occupied = true;
    world->brickCars.push_back(&car);
    player->seatChassis = chassis;
    c->drivenCar = &car;

    // Removing the seated player must mark the car unoccupied and clear the client's drivenCar and
    // player.
    world->removeDynamic(player, false);
    EXPECT_FALSE(car.occupied);
    EXPECT_EQ(c->drivenCar, nullptr);
    EXPECT_EQ(c->player, nullptr);
    EXPECT_EQ(testsupport::checkReferences(*world), "");

    // The car lives on the stack and the world never owned the chassis, so both are detached and
    // freed by hand before the test ends.
    std::erase(world->brickCars, &car);
    delete chassis;
}
