/*
 * Checks how the world adds, hands out, drops and removes items, and how it describes an item type
 * to a client. The itemWorld fixture runs with physics and makes one box avatar type and two tool
 * types. Each test builds avatars, items and clients, clears the fixture's recorder with take(),
 * and then runs the step under test. It then reads each recorded message bit by bit, checking its
 * type code, its fields and that its length ends where the message does. The tests also check
 * inventory slots, holders and membership in the physics world.
 */
#include "logCapture.h"
#include "worldFixture.h"

#include <cmath>
#include <string>
#include <vector>

using testsupport::logCapture;
using testsupport::recordedMessage;
using testsupport::worldFixture;

namespace {

struct itemWorld : worldFixture {
    dynamicType* avatar = nullptr;
    itemType* spare = nullptr; // type 0, so that the tools' ids are not zero
    itemType* tool = nullptr;
    void SetUp() override
    {
        worldFixture::SetUp();
        // Tests below look up bodies in world->physicsWorld, so physics is turned on before any
        // type or body is made.
        withPhysics();
        avatar = boxType();
        // Made before tool, so tool gets item type id 1, the value the message checks below read
        // for it.
        spare = toolType("Spare");
        tool = toolType("Paint Can");
    }

    // Adds a player dynamic of the avatar type at the given origin with no rotation; the drop test
    // reads this origin back as the throw's starting point.
    dynamic* standingAvatar(const btVector3& at)
    {
        dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
        d->makePlayer();
        btTransform place;
        place.setIdentity();
        place.setOrigin(at);
        d->setWorldTransform(place);
        return d;
    }
};

// A decoded inventory slot message; typeId stays 0 for an empty slot, so the defaulted == compares
// empty slots as equal.
struct slotMessage {
    unsigned slot;
    bool filled;
    unsigned typeId;
    bool operator==(const slotMessage&) const = default;
};

// Reads type code 22, a 3-bit slot, a filled bit and, only when filled, a 10-bit item type id:
// slot 2 holding the tool gives {2, true, 1} in 5+3+1+10 = 19 bits. Ending at the message's stream
// position shows no bits trail.
slotMessage readSlot(const recordedMessage& m)
{
    zun::packet p = m.reader();
    EXPECT_EQ(p.readUInt(5), 22u);
    slotMessage out{static_cast<unsigned>(p.readUInt(3)), p.readBit(), 0};
    if (out.filled)
        out.typeId = static_cast<unsigned>(p.readUInt(10));
    EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos());
    EXPECT_TRUE(m.reliable);
    return out;
}

// findLinearSearch returns the array size when the object is absent, so an index below the count
// means it is present; the const_cast only fits its non-const parameter.
bool inPhysicsWorld(const btCollisionObject* body, btDynamicsWorld* world)
{
    return world->getCollisionObjectArray().findLinearSearch(const_cast<btCollisionObject*>(body)) <
           world->getNumCollisionObjects();
}

} // namespace

// Items and dynamics draw net ids from one counter: an item added between two dynamics takes the
// id after the first, and the second takes the id after the item.
TEST_F(itemWorld, addItemTellsEachClientAndSharesTheDynamicCounter)
{
    clientData* a = addClient();
    clientData* b = addClient();
    dynamic* before = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    // Drops what adding the first dynamic sent, so only the item's messages are counted.
    recorder.take();

    item* it = world->addItem(tool, 0, 10, 0);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->netId, before->netId + 1);
    EXPECT_EQ(it->typeId, tool->itemTypeId);
    EXPECT_EQ(it->itemKind, tool);
    EXPECT_EQ(it->modelType, tool->model);
    EXPECT_EQ(it->getUserIndex(), 77);
    EXPECT_EQ(it->position(), btVector3(0, 10, 0));
    EXPECT_TRUE(it->getWorldTransform().getBasis() == btMatrix3x3::getIdentity());
    EXPECT_EQ(it->holder, nullptr);
    EXPECT_TRUE(inPhysicsWorld(it, world->physicsWorld));
    EXPECT_EQ(world->items, (std::vector<item*>{it}));
    EXPECT_EQ(world->itemByNetId(it->netId), it);

    // One message per client, in the order the clients were added.
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].to, a->handle);
    EXPECT_EQ(sent[1].to, b->handle);
    for (const recordedMessage& m : sent) {
        EXPECT_TRUE(m.reliable);
        zun::packet p = m.reader();
        EXPECT_EQ(p.readUInt(5), 18u);
        EXPECT_TRUE(p.readBit());
        EXPECT_EQ(p.readUInt(10), 1u);
        EXPECT_EQ(p.readUInt(12), static_cast<unsigned>(it->netId));
        // 5 bits of type, 1 add bit, 10 bits of item type id and 12 bits of net id make 28.
        EXPECT_EQ(m.message.getStreamPos(), 28u);
    }

    dynamic* after = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    EXPECT_EQ(after->netId, it->netId + 1);
    recorder.take();

    // Unplaced, an item starts where its model's motion state stands.
    item* unplaced = world->addItem(spare);
    ASSERT_NE(unplaced, nullptr);
    EXPECT_EQ(unplaced->position(), btVector3(0, 200, 0));
    EXPECT_EQ(recorder.take().size(), 2u);
}

// An item type whose dynamic type has no model is refused by both addItem overloads, each logging
// one error.
TEST_F(itemWorld, anItemTypeWithoutAModelMakesNothing)
{
    addClient();
    dynamicType* hollow = new dynamicType(static_cast<int>(world->dynamicTypes.size()), btVector3(1, 1, 1));
    world->dynamicTypes.push_back(hollow);
    itemType* broken = new itemType(hollow, static_cast<int>(world->itemTypes.size()));
    world->itemTypes.push_back(broken);
    logCapture log;
    EXPECT_EQ(world->addItem(broken, 0, 1, 0), nullptr);
    EXPECT_EQ(world->addItem(broken), nullptr);
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_TRUE(world->items.empty());
    EXPECT_TRUE(world->dynamics.empty());
    // A failed add takes no net id, so the shared counter stays where it was.
    EXPECT_EQ(world->nextDynamicId, 0u);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(itemWorld, pickUpTellsOnlyTheGivenClient)
{
    clientData* owner = addClient();
    addClient();
    dynamic* holder = standingAvatar(btVector3(0, 0, 0));
    item* first = world->addItem(tool, 3, 1, 0);
    item* second = world->addItem(spare, 6, 1, 0);
    recorder.take();
    // A set time, so the pick-up can be seen to stamp it into the holder's lastFireMs.
    clock.now = 77777;

    // A picked-up item is holstered, stored in the slot, taken out of the physics world, and only
    // the given client hears of it.
    ASSERT_TRUE(world->pickUpItem(holder, first, 2, owner));
    EXPECT_EQ(holder->lastFireMs, 77777u);
    EXPECT_EQ(first->holder, holder);
    EXPECT_TRUE(first->holstered);
    EXPECT_EQ(holder->inventory[2], first);
    EXPECT_FALSE(inPhysicsWorld(first, world->physicsWorld));
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, owner->handle);
    EXPECT_EQ(readSlot(sent[0]), (slotMessage{2, true, 1}));

    // No client: held all the same, nobody told.
    ASSERT_TRUE(world->pickUpItem(holder, second, 0, nullptr));
    EXPECT_EQ(holder->inventory[0], second);
    EXPECT_TRUE(recorder.take().empty());
}

// Each refusal logs exactly one error, sends nothing and leaves every slot and holder as it was;
// the slots accepted elsewhere run 0 to 2.
TEST_F(itemWorld, pickUpRefusals)
{
    clientData* owner = addClient();
    dynamic* holder = standingAvatar(btVector3(0, 0, 0));
    dynamic* other = standingAvatar(btVector3(5, 0, 0));
    item* held = world->addItem(tool, 3, 1, 0);
    item* loose = world->addItem(tool, 6, 1, 0);
    ASSERT_TRUE(world->pickUpItem(holder, held, 1, owner));
    recorder.take();

    struct refusal {
        const char* why;
        dynamic* who;
        item* what;
        int slot;
    };
    for (refusal r : {refusal{"already held by another", other, held, 0},
                      refusal{"already held in another slot", holder, held, 0}, refusal{"slot taken", holder, loose, 1},
                      refusal{"slot 3", holder, loose, 3}, refusal{"slot -1", holder, loose, -1}}) {
        SCOPED_TRACE(r.why);
        logCapture log;
        EXPECT_FALSE(world->pickUpItem(r.who, r.what, r.slot, owner));
        EXPECT_EQ(log.errors().size(), 1u);
    }
    EXPECT_EQ(held->holder, holder);
    EXPECT_EQ(holder->inventory[1], held);
    EXPECT_EQ(holder->inventory[0], nullptr);
    EXPECT_EQ(other->inventory[0], nullptr);
    EXPECT_EQ(loose->holder, nullptr);
    EXPECT_TRUE(inPhysicsWorld(loose, world->physicsWorld));
    EXPECT_TRUE(recorder.take().empty());
}

// The holder turned by a movement step throws the item ahead of its look.
TEST_F(itemWorld, dropThrowsTheItemAheadOfTheHolder)
{
    clientData* owner = addClient();
    clientData* bystander = addClient();
    const btVector3 at(10, 0, -4);
    dynamic* holder = standingAvatar(at);
    owner->setControlling(holder);
    bystander->setControlling(standingAvatar(btVector3(-20, 0, 0)));
    const float yaw = 0.7f;
    clock.advance(20);
    // The movement step turns the holder by the yaw; the drop then takes its direction from that
    // turn.
    holder->control(yaw, false, false, false, false, false, false, world->physicsWorld, true);
    item* it = world->addItem(tool, 0, 1, 0);
    ASSERT_TRUE(world->pickUpItem(holder, it, 2, owner));
    recorder.take();

    // With tell set, only the controlling owner gets the empty-slot message; the bystander gets
    // nothing.
    world->dropItem(holder, 2, true);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, owner->handle);
    EXPECT_EQ(readSlot(sent[0]), (slotMessage{2, false, 0}));

    // With yaw 0.7 the look is about (0.644, 0, 0.765): the item lands 5 ahead and 3 up, near
    // (13.22, 3, -0.18), moving at 12.5 along the look, about (8.05, 0, 9.56).
    const btVector3 look(std::sin(yaw), 0, std::cos(yaw));
    const btVector3 place = it->position();
    EXPECT_NEAR(place.x(), at.x() + 5 * look.x(), 1e-3);
    EXPECT_NEAR(place.y(), at.y() + 3, 1e-9);
    EXPECT_NEAR(place.z(), at.z() + 5 * look.z(), 1e-3);
    const btVector3 v = it->getLinearVelocity();
    EXPECT_NEAR(v.x(), 12.5 * look.x(), 1e-3);
    EXPECT_NEAR(v.y(), 0, 1e-6);
    EXPECT_NEAR(v.z(), 12.5 * look.z(), 1e-3);
    // It keeps the holder's turn.
    const btMatrix3x3& b = it->getWorldTransform().getBasis();
    const btMatrix3x3& hb = holder->getWorldTransform().getBasis();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(b[r][c], hb[r][c]);

    EXPECT_EQ(holder->inventory[2], nullptr);
    EXPECT_EQ(it->holder, nullptr);
    EXPECT_TRUE(inPhysicsWorld(it, world->physicsWorld));
    // The returned body is awake, so the throw's velocity takes effect at once.
    EXPECT_TRUE(it->isActive());
}

TEST_F(itemWorld, dropFromABadOrEmptySlotDoesNothing)
{
    clientData* owner = addClient();
    dynamic* holder = standingAvatar(btVector3(0, 0, 0));
    owner->setControlling(holder);
    item* it = world->addItem(tool, 0, 1, 0);
    ASSERT_TRUE(world->pickUpItem(holder, it, 1, owner));
    recorder.take();

    // Unlike pick-up refusals these log nothing at all: slots 3 and -1 are out of range, slots 0
    // and 2 are empty, and the holder may be null.
    logCapture log;
    world->dropItem(holder, 3, true);
    world->dropItem(holder, -1, true);
    world->dropItem(holder, 0, true);
    world->dropItem(holder, 2, true);
    world->dropItem(nullptr, 1, true);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(holder->inventory[1], it);
    EXPECT_EQ(it->holder, holder);
    EXPECT_FALSE(inPhysicsWorld(it, world->physicsWorld));

    // Without tell nobody hears of it, yet the item is thrown.
    world->dropItem(holder, 1, false);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(it->holder, nullptr);
}

TEST_F(itemWorld, removingAHeldItemSendsItsThreeMessagesInOrder)
{
    clientData* owner = addClient();
    addClient();
    dynamic* holder = standingAvatar(btVector3(0, 0, 0));
    owner->setControlling(holder);
    item* it = world->addItem(tool, 0, 1, 0);
    ASSERT_TRUE(world->pickUpItem(holder, it, 0, owner));
    const unsigned id = static_cast<unsigned>(it->netId);
    recorder.take();

    // Removing a held item sends three messages in this order: the owner's slot cleared, the item
    // gone, then its body gone.
    world->removeItem(it);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].to, owner->handle);
    EXPECT_EQ(readSlot(sent[0]), (slotMessage{0, false, 0}));

    // Recorded with no single client as target, unlike the per-client messages from adding the
    // item.
    EXPECT_EQ(sent[1].to, nullptr);
    EXPECT_TRUE(sent[1].reliable);
    zun::packet itemGone = sent[1].reader();
    EXPECT_EQ(itemGone.readUInt(5), 18u);
    EXPECT_FALSE(itemGone.readBit());
    EXPECT_EQ(itemGone.readUInt(12), id);
    // The removal form of type 18 has no type id: 5 + 1 + 12 = 18 bits.
    EXPECT_EQ(sent[1].message.getStreamPos(), 18u);

    EXPECT_EQ(sent[2].to, nullptr);
    zun::packet bodyGone = sent[2].reader();
    EXPECT_EQ(bodyGone.readUInt(5), 1u);
    EXPECT_EQ(bodyGone.readUInt(12), id);
    EXPECT_FALSE(bodyGone.readBit());

    EXPECT_EQ(holder->inventory[0], nullptr);
    EXPECT_TRUE(world->items.empty());
    EXPECT_EQ(world->dynamics, (std::vector<dynamic*>{holder}));
    EXPECT_EQ(world->itemByNetId(id), nullptr);
    // The holder's inventory slot is emptied too, and only the ground and the holder stay in the
    // physics world.
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 2); // ground and holder

    // Null is ignored.
    world->removeItem(nullptr);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(itemWorld, defineItemTypeLayouts)
{
    clientData* c = addClient();
    tool->displayName = "Paint Can";
    tool->iconPath = "icons/paint.png";
    tool->heldOffset[0] = 0.5f;
    tool->heldOffset[1] = -1.25f;
    tool->heldOffset[2] = 2;
    tool->heldRotation[0] = 0.5f;
    tool->heldRotation[1] = 0.25f;
    tool->heldRotation[2] = -0.5f;
    tool->heldRotation[3] = 0.75f;

    struct layout {
        bool flag;
        int byteA, byteB;
        unsigned nameAt; // bit at which the display name starts
    };
    // nameAt follows the header of 5 + 10 + 10 + 1 flag bit = 26. Flag set, no bytes gives 27.
    // Flag clear adds byteB's presence bit, 28. byteB is not sent while the flag is set, so {true,
    // -1, 7} is also 27. {false, 200, 7} gives 26+1+8+1+8 = 44, and {true, 200, -1} gives 26+1+8 =
    // 35.
    for (layout l : {layout{true, -1, -1, 27}, layout{false, -1, -1, 28}, layout{true, -1, 7, 27},
                     layout{false, 200, 7, 44}, layout{true, 200, -1, 35}}) {
        SCOPED_TRACE(testing::Message() << l.flag << " " << l.byteA << " " << l.byteB);
        tool->itemFlag = l.flag;
        tool->extraByteA = l.byteA;
        tool->extraByteB = l.byteB;
        tool->sendToClient(*world, c->handle);
        auto sent = recorder.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, c->handle);
        EXPECT_TRUE(sent[0].reliable);
        zun::packet p = sent[0].reader();
        EXPECT_EQ(p.readUInt(5), 17u);
        EXPECT_EQ(p.readUInt(10), 1u);
        EXPECT_EQ(p.readUInt(10), static_cast<unsigned>(tool->model->typeIndex));
        EXPECT_EQ(p.readBit(), l.flag);
        if (!l.flag) {
            EXPECT_EQ(p.readBit(), l.byteB != -1);
            if (l.byteB != -1) {
                EXPECT_EQ(p.readUInt(8), static_cast<unsigned>(l.byteB));
            }
        }
        EXPECT_EQ(p.readBit(), l.byteA != -1);
        if (l.byteA != -1) {
            EXPECT_EQ(p.readUInt(8), static_cast<unsigned>(l.byteA));
        }
        // After the header come the display name, the three held-offset floats, the icon path and
        // the four held-rotation floats, in that order, ending the message.
        EXPECT_EQ(p.getStreamPos(), l.nameAt);
        EXPECT_EQ(std::string(p.readString()), "Paint Can");
        for (float v : {0.5f, -1.25f, 2.0f})
            EXPECT_FLOAT_EQ(p.readFloat(), v);
        EXPECT_EQ(std::string(p.readString()), "icons/paint.png");
        for (float v : {0.5f, 0.25f, -0.5f, 0.75f})
            EXPECT_FLOAT_EQ(p.readFloat(), v);
        EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
    }
}
