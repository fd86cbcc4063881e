/*
 * Decodes the world's snapshot messages bit by bit with readers of its own and checks them against
 * the bodies, items, cars and ropes that snapshotWorld places. decode reads a 5-bit type, a 32-bit
 * time and three lists of dynamics, cars and ropes, each led by an 8-bit count. decodeAll requires
 * each message to end exactly where it was written and to stay within 1499 bytes. The readers fix
 * the entry sizes: 140 bits for a body or a lying item, 173 for a player, 28 for a held item, 173
 * plus 127 per wheel for a car, and 20 plus 96 per node for a rope. The tests use these sizes to
 * predict where messages split.
 */
#include "carFixture.h"
#include "dynamic.h"
#include "item.h"
#include "quaternion.h"
#include "rope.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

using testsupport::carWorld;

namespace {

// One decoded dynamics entry. Which fields get filled depends on the item, held and player bits,
// as readDynamic reads them; the others keep their defaults.
struct dynamicEntry {
    unsigned netId = 0;
    bool item = false;
    bool held = false;
    unsigned holder = 0;
    bool holstered = false;
    bool fired = false;
    std::array<float, 3> position{};
    zun::quaternion rotation;
    bool player = false;
    bool walking = false;
    float headPitch = 0;
};

struct wheelEntry {
    std::array<float, 3> position{};
    zun::quaternion rotation;
    bool skidding = false;
};

struct carEntry {
    unsigned carId = 0;
    std::array<float, 3> position{};
    float speed = 0;
    zun::quaternion rotation;
    std::vector<wheelEntry> wheels;
};

struct ropeEntry {
    unsigned ropeId = 0;
    std::vector<std::array<float, 3>> nodes;
};

struct snapshot {
    unsigned time = 0;
    std::vector<dynamicEntry> dynamics;
    std::vector<carEntry> cars;
    std::vector<ropeEntry> ropes;
    bool complete = false; // the reader ended exactly where the writer did
    unsigned bytes = 0;
};

// Three 32-bit floats in x, y, z order, 96 bits in all, used for every position, wheel and rope
// node.
std::array<float, 3> readPosition(zun::packet& p)
{
    std::array<float, 3> out{};
    for (float& v : out)
        v = p.readFloat();
    return out;
}

// A held item is 12+1+1+12+1+1 = 28 bits. A lying item is 12+1+1+96 plus the rotation, which makes
// 140 if the rotation takes 30 bits. Any other dynamic is 12+1+96+30+1 = 140 bits, or 173 when the
// player bit adds the walking bit and a 32-bit head pitch.
dynamicEntry readDynamic(zun::packet& p)
{
    dynamicEntry e;
    e.netId = static_cast<unsigned>(p.readUInt(12));
    e.item = p.readBit();
    if (e.item) {
        e.held = p.readBit();
        if (e.held) {
            e.holder = static_cast<unsigned>(p.readUInt(12));
            e.holstered = p.readBit();
            e.fired = p.readBit();
        } else {
            e.position = readPosition(p);
            e.rotation = zun::readQuat(&p);
        }
        // Item entries end here and never carry the player bit.
        return e;
    }
    e.position = readPosition(p);
    e.rotation = zun::readQuat(&p);
    e.player = p.readBit();
    if (e.player) {
        e.walking = p.readBit();
        e.headPitch = p.readFloat();
    }
    return e;
}

// 173 bits come before the wheels (10 + 96 + 32 + 30 + 5), then 127 per wheel (96 + 30 + 1). The
// 5-bit count allows at most 31 wheels.
carEntry readCar(zun::packet& p)
{
    carEntry c;
    c.carId = static_cast<unsigned>(p.readUInt(10));
    c.position = readPosition(p);
    c.speed = p.readFloat();
    c.rotation = zun::readQuat(&p);
    unsigned wheels = static_cast<unsigned>(p.readUInt(5));
    for (unsigned i = 0; i < wheels; ++i) {
        wheelEntry w;
        w.position = readPosition(p);
        w.rotation = zun::readQuat(&p);
        w.skidding = p.readBit();
        c.wheels.push_back(w);
    }
    return c;
}

// 20 bits of id and node count, then 96 bits per node; the 8-bit count caps a rope at 255 nodes.
ropeEntry readRope(zun::packet& p)
{
    ropeEntry r;
    r.ropeId = static_cast<unsigned>(p.readUInt(12));
    unsigned nodes = static_cast<unsigned>(p.readUInt(8));
    for (unsigned i = 0; i < nodes; ++i)
        r.nodes.push_back(readPosition(p));
    return r;
}

// Reads a copy from its start, so the caller's packet and its position stay as they were. The
// copy's end position is then compared with the writer's end, which catches entries longer or
// shorter than the readers expect.
snapshot decode(const zun::packet& message)
{
    zun::packet p(message);
    p.seek(0);
    snapshot s;
    EXPECT_EQ(p.readUInt(5), 7u);
    s.time = static_cast<unsigned>(p.readUInt(32));
    for (unsigned n = static_cast<unsigned>(p.readUInt(8)); n > 0; --n)
        s.dynamics.push_back(readDynamic(p));
    for (unsigned n = static_cast<unsigned>(p.readUInt(8)); n > 0; --n)
        s.cars.push_back(readCar(p));
    for (unsigned n = static_cast<unsigned>(p.readUInt(8)); n > 0; --n)
        s.ropes.push_back(readRope(p));
    s.complete = p.getStreamPos() == message.getStreamPos();
    s.bytes = message.getByteLength();
    return s;
}

// Every message decoded, each checked to be whole and to fit one datagram.
std::vector<snapshot> decodeAll(const std::vector<zun::packet>& messages)
{
    std::vector<snapshot> out;
    for (const zun::packet& m : messages) {
        out.push_back(decode(m));
        EXPECT_TRUE(out.back().complete);
        EXPECT_LE(out.back().bytes, 1499u);
    }
    return out;
}

// Entries per list in one message, comparable so a test can state a whole split as a vector of
// these.
struct counts {
    std::size_t dynamics, cars, ropes;
    bool operator==(const counts&) const = default;
};

std::vector<counts> countsOf(const std::vector<snapshot>& messages)
{
    std::vector<counts> out;
    for (const snapshot& s : messages)
        out.push_back({s.dynamics.size(), s.cars.size(), s.ropes.size()});
    return out;
}

// gtest finds this through argument-dependent lookup, so a failed comparison prints {dynamics,
// cars, ropes} instead of raw bytes.
void PrintTo(const counts& c, std::ostream* os)
{
    *os << "{" << c.dynamics << ", " << c.cars << ", " << c.ropes << "}";
}

// Same rotation, up to the sign and the 30-bit packing.
void expectRotation(const zun::quaternion& sent, const btQuaternion& body)
{
    // q and -q are the same rotation, so the absolute dot product is tested; 0.9995 leaves room
    // for the precision lost in packing.
    double dot = sent.x * body.x() + sent.y * body.y() + sent.z * body.z() + sent.w * body.w();
    EXPECT_GT(std::fabs(dot), 0.9995) << sent.x << " " << sent.y << " " << sent.z << " " << sent.w;
}

// Positions travel as full floats, so each must equal the body's value narrowed to float, with no
// tolerance.
void expectPosition(const std::array<float, 3>& sent, const btVector3& at)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sent[static_cast<std::size_t>(i)], static_cast<float>(at[i])) << i;
}

// Adds a box dynamic type and a tool item type to the car world. It fixes the steady clock at
// 1234567 so every message's time field is known.
struct snapshotWorld : carWorld {
    dynamicType* prop = nullptr;
    itemType* tool = nullptr;

    void SetUp() override
    {
        carWorld::SetUp();
        prop = boxType(btVector3(0.5, 0.5, 0.5));
        tool = toolType("Hammer");
        clock.steady = 1234567;
    }

    // The dynamic's place and turn come from the transform set right after it is added.
    dynamic* propAt(const btVector3& at, const btQuaternion& turn = btQuaternion::getIdentity())
    {
        dynamic* d = world->addDynamic(prop->typeIndex, 1, 1, 1);
        d->setWorldTransform(btTransform(turn, at));
        return d;
    }

    // n props in a row along x; each is a plain 140-bit entry, in the world's order.
    std::vector<dynamic*> props(int n)
    {
        std::vector<dynamic*> out;
        for (int i = 0; i < n; ++i)
            out.push_back(propAt(btVector3(i, 1, 0)));
        return out;
    }

    // addRope is passed nodes - 2, and the tests expect nodeCount() to equal `nodes`. Each call
    // also adds two props to the dynamics.
    rope* ropeOf(int nodes)
    {
        dynamic* a = propAt(btVector3(0, 10, 0));
        dynamic* b = propAt(btVector3(10, 10, 0));
        return world->addRope(a, b, btVector3(10, 10, 0), btVector3(0, 10, 0), nodes - 2, 0);
    }

    // Dynamics and cars are sent through snapshotMessages, ropes through messages of their own.
    std::vector<snapshot> snapshots() { return decodeAll(world->snapshotMessages()); }
    std::vector<snapshot> ropeSnapshots() { return decodeAll(world->ropeSnapshotMessages()); }
};

} // namespace

// Checks each entry's size as reported and as written, then decodes all six from one message in
// list order.
TEST_F(snapshotWorld, dynamicAndItemEntries)
{
    const btQuaternion turn(btVector3(1, 2, 3).normalized(), 0.8);
    dynamic* plain = propAt(btVector3(1.5, 2.25, -3), turn);
    dynamic* player = propAt(btVector3(-7, 0.5, 4));
    player->playerFlag = true;
    player->walking = true;
    player->lookDirection[1] = -1;
    dynamic* crouching = propAt(btVector3(0, 0, 0));
    crouching->playerFlag = true;
    crouching->lookDirection[1] = 0.6f;
    crouching->crouch = 0.5f;
    item* lying = world->addItem(tool, 3, 4, 5);
    lying->setWorldTransform(btTransform(turn, btVector3(3, 4, 5)));
    item* held = world->addItem(tool, 0, 0, 0);
    // The next dynamic added, the holder, takes net id 4000, which the held item's 12-bit holder
    // field must then carry.
    world->nextDynamicId = 4000;
    dynamic* holder = propAt(btVector3(0, 0, 0));
    ASSERT_TRUE(world->pickUpItem(holder, held, 1, nullptr));
    // With these set, the two flag bits are read back as false and true.
    held->holstered = false;
    held->fired = true;

    struct expectedSize {
        dynamic* d;
        int bits;
    };
    for (expectedSize e : {expectedSize{plain, 140}, expectedSize{player, 173}, expectedSize{crouching, 173},
                           expectedSize{lying, 140}, expectedSize{held, 28}, expectedSize{holder, 140}}) {
        SCOPED_TRACE(e.d->netId);
        EXPECT_EQ(e.d->getPacketBits(), e.bits);
        zun::packet p;
        e.d->addToPacket(&p);
        EXPECT_EQ(p.getStreamPos(), static_cast<unsigned>(e.bits));
    }

    std::vector<snapshot> messages = snapshots();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].time, 1234567u);
    EXPECT_TRUE(messages[0].cars.empty());
    EXPECT_TRUE(messages[0].ropes.empty());
    const std::vector<dynamicEntry>& sent = messages[0].dynamics;
    ASSERT_EQ(sent.size(), 6u); // in the order of the world's list
    std::vector<dynamic*> order{plain, player, crouching, lying, held, holder};
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(sent[i].netId, static_cast<unsigned>(order[i]->netId)) << i;

    EXPECT_FALSE(sent[0].item);
    EXPECT_FALSE(sent[0].player);
    expectPosition(sent[0].position, btVector3(1.5, 2.25, -3));
    expectRotation(sent[0].rotation, turn);

    EXPECT_TRUE(sent[1].player);
    EXPECT_TRUE(sent[1].walking);
    // Head pitch is asin of the negated look y, so y = -1 gives asin(1), about 1.5708.
    EXPECT_EQ(sent[1].headPitch, std::asin(1.0f));
    EXPECT_NEAR(sent[1].headPitch, 1.5708f, 1e-4);
    EXPECT_FALSE(sent[2].walking);
    // Crouching lowers the pitch by crouch times 1.57075: asin(-0.6) - 0.5 x 1.57075.
    EXPECT_EQ(sent[2].headPitch, std::asin(-0.6f) - 0.5f * 1.57075f);

    EXPECT_TRUE(sent[3].item);
    EXPECT_FALSE(sent[3].held);
    expectPosition(sent[3].position, btVector3(3, 4, 5));
    expectRotation(sent[3].rotation, turn);

    EXPECT_TRUE(sent[4].item);
    EXPECT_TRUE(sent[4].held);
    EXPECT_EQ(sent[4].holder, 4000u);
    EXPECT_FALSE(sent[4].holstered);
    EXPECT_TRUE(sent[4].fired);
}

// A look direction is stored as sent, of any length: beyond 1 up or down the
// head pitch is a straight look, never "not a number".
TEST_F(snapshotWorld, theHeadPitchOfAnyLookDirectionIsANumber)
{
    // Each y maps to asin(-y) with -y clamped to [-1, 1]: 2 gives asin(-1), -1e30 and -1.0000001
    // give asin(1), and 0.5 stays asin(-0.5).
    const struct {
        float y;
        float pitch;
    } rows[] = {
        {2, std::asin(-1.0f)}, {-1e30f, std::asin(1.0f)}, {-1.0000001f, std::asin(1.0f)}, {0.5f, std::asin(-0.5f)}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.y);
        dynamic* player = propAt(btVector3(0, 0, 0));
        player->playerFlag = true;
        player->lookDirection[1] = r.y;
        std::vector<snapshot> messages = snapshots();
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_EQ(messages[0].dynamics.size(), 1u);
        EXPECT_EQ(messages[0].dynamics[0].headPitch, r.pitch);
        // Removed each round so the next row's message holds only its own player.
        world->removeDynamic(player, true);
    }
}

TEST_F(snapshotWorld, carEntryCarriesChassisAndEveryWheel)
{
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    const btTransform placed(btQuaternion(btVector3(0, 1, 0), 1.0) * btQuaternion(btVector3(1, 0, 0), 0.2),
                             btVector3(12, 6, -8));
    placeChassis(car, placed);
    // The sent speed is the length of this velocity: sqrt(9 + 16 + 144) = 13.
    car->chassis->setLinearVelocity(btVector3(3, 4, 12));
    car->wheels[2].skidding = true;

    // 173 + 4 x 127 = 681 bits for the four wheels.
    EXPECT_EQ(car->getPacketBits(), 681);
    zun::packet entry;
    car->addToPacket(&entry);
    EXPECT_EQ(entry.getStreamPos(), 681u);

    std::vector<snapshot> messages = snapshots();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].cars.size(), 1u);
    EXPECT_TRUE(messages[0].dynamics.empty());
    const carEntry& sent = messages[0].cars[0];
    EXPECT_EQ(sent.carId, static_cast<unsigned>(car->carId));
    expectPosition(sent.position, placed.getOrigin());
    EXPECT_FLOAT_EQ(sent.speed, 13);
    expectRotation(sent.rotation, placed.getRotation());
    ASSERT_EQ(sent.wheels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The wheels follow the chassis where it stands now.
        car->vehicle->updateWheelTransform(i, false);
        const btTransform& wheel = car->vehicle->getWheelInfo(i).m_worldTransform;
        // In the chassis frame each wheel's x must match its connection point, which shows the
        // wheel moved with the chassis.
        const btVector3 local = placed.inverse() * wheel.getOrigin();
        EXPECT_NEAR(local.x(), car->wheels[static_cast<std::size_t>(i)].connectionPoint[0], 1e-6);
        expectPosition(sent.wheels[static_cast<std::size_t>(i)].position, wheel.getOrigin());
        expectRotation(sent.wheels[static_cast<std::size_t>(i)].rotation, wheel.getRotation());
        EXPECT_EQ(sent.wheels[static_cast<std::size_t>(i)].skidding, i == 2);
    }

    // A bare brickCar shows the size growing by 127 bits per wheel, from none up to 31, the most a
    // 5-bit count holds.
    brickCar record;
    for (std::size_t wheels : {0u, 1u, 31u}) {
        record.wheels.resize(wheels);
        EXPECT_EQ(record.getPacketBits(), 173 + 127 * static_cast<int>(wheels));
    }
}

TEST_F(snapshotWorld, ropeEntryCarriesEveryNode)
{
    rope* r = ropeOf(5);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->nodeCount(), 5);
    zun::packet entry;
    r->addToPacket(&entry);
    // 20 + 96 x 5 = 500 bits.
    EXPECT_EQ(entry.getStreamPos(), 20u + 96 * 5);

    std::vector<snapshot> messages = ropeSnapshots();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].time, 1234567u);
    EXPECT_TRUE(messages[0].dynamics.empty());
    EXPECT_TRUE(messages[0].cars.empty());
    ASSERT_EQ(messages[0].ropes.size(), 1u);
    const ropeEntry& sent = messages[0].ropes[0];
    EXPECT_EQ(sent.ropeId, static_cast<unsigned>(r->ropeId));
    ASSERT_EQ(sent.nodes.size(), 5u);
    for (int i = 0; i < 5; ++i)
        expectPosition(sent.nodes[static_cast<std::size_t>(i)], r->softBody->m_nodes[i].m_x);
    // The last node lies at x = 10, where the second prop stands.
    EXPECT_FLOAT_EQ(sent.nodes[4][0], 10);
}

TEST_F(snapshotWorld, emptyWorldSendsNothing)
{
    // No entries means no message at all, not one with zero counts.
    EXPECT_TRUE(world->snapshotMessages().empty());
    EXPECT_TRUE(world->ropeSnapshotMessages().empty());
}

TEST_F(snapshotWorld, messagesCloseBeforeTheBudget)
{
    // 11,151 bits hold 79 entries of 140 bits (11,060), not 80.
    std::vector<dynamic*> hundred = props(100);
    std::vector<snapshot> messages = snapshots();
    // Entries keep the world's order across messages, so the second message starts at the 80th
    // prop.
    EXPECT_EQ(countsOf(messages), (std::vector<counts>{{79, 0, 0}, {21, 0, 0}}));
    std::size_t next = 0;
    for (const snapshot& s : messages) {
        EXPECT_EQ(s.time, 1234567u);
        for (const dynamicEntry& e : s.dynamics)
            EXPECT_EQ(e.netId, static_cast<unsigned>(hundred[next++]->netId));
    }
    EXPECT_EQ(next, 100u);
    clearWorld();

    // Lying items are also 140 bits, so 80 of them split the same way.
    for (int i = 0; i < 80; ++i)
        world->addItem(tool, static_cast<float>(i), 1, 0);
    EXPECT_EQ(countsOf(snapshots()), (std::vector<counts>{{79, 0, 0}, {1, 0, 0}}));
    clearWorld();

    // Players take 173 bits: 64 of them fill 11,072.
    for (dynamic* d : props(65))
        d->playerFlag = true;
    EXPECT_EQ(countsOf(snapshots()), (std::vector<counts>{{64, 0, 0}, {1, 0, 0}}));
}

TEST_F(snapshotWorld, carsFollowTheDynamicsOnlyWhenAllDynamicsFitted)
{
    brickCar* first = standardCar(0, 0, 0);
    brickCar* second = standardCar(0, 0, 50);
    ASSERT_TRUE(first && second);

    struct layout {
        int dynamics;
        std::vector<counts> expected;
    };
    // 74 x 140 + 681 = 11,041 still leaves room for one car. 75 x 140 + 681 = 11,181 leaves none,
    // so both cars move to the next message. At 80, the last dynamic opens the second message and
    // both cars follow it.
    for (const layout& l : std::vector<layout>{
             {10, {{10, 2, 0}}},
             // 73 x 140 + 681 = 10,901; the second car does not fit beside them.
             {73, {{73, 1, 0}, {0, 1, 0}}},
             {74, {{74, 1, 0}, {0, 1, 0}}},
             {75, {{75, 0, 0}, {0, 2, 0}}},
             {79, {{79, 0, 0}, {0, 2, 0}}},
             {80, {{79, 0, 0}, {1, 2, 0}}},
         }) {
        SCOPED_TRACE(l.dynamics);
        props(l.dynamics);
        std::vector<snapshot> messages = snapshots();
        EXPECT_EQ(countsOf(messages), l.expected);
        std::vector<unsigned> carIds;
        for (const snapshot& s : messages)
            for (const carEntry& c : s.cars)
                carIds.push_back(c.carId);
        // Cars keep their creation order however the messages split.
        EXPECT_EQ(carIds, (std::vector<unsigned>{static_cast<unsigned>(first->carId),
                                                 static_cast<unsigned>(second->carId)}));
        clearWorld();
    }

    // Cars alone split by the same budget: 16 of 681 bits fit (10,896).
    for (int i = 2; i < 17; ++i)
        ASSERT_NE(standardCar(0, 0, 50 * i), nullptr);
    EXPECT_EQ(countsOf(snapshots()), (std::vector<counts>{{0, 16, 0}, {0, 1, 0}}));
}

TEST_F(snapshotWorld, countsNeverPassTwoHundredFiftyFive)
{
    // 400 entries: 100 holders and the 300 items they hold (28 bits each),
    // which the bit budget alone would pack far beyond 255 a message.
    std::vector<dynamic*> holders = props(100);
    std::vector<item*> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(world->addItem(tool, 0, 0, 0));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(world->pickUpItem(holders[static_cast<std::size_t>(i / 3)], items[static_cast<std::size_t>(i)],
                                      i % 3, nullptr));

    std::vector<snapshot> messages = snapshots();
    // The holders come first in the world's list, and 79 of them fill the first message by bits.
    // The second holds the other 21 and 234 items: 21 x 140 + 234 x 28 = 9,492 bits, stopped by
    // the 255 count. The last 66 items follow.
    EXPECT_EQ(countsOf(messages), (std::vector<counts>{{79, 0, 0}, {255, 0, 0}, {66, 0, 0}}));
    std::size_t next = 0;
    for (const snapshot& s : messages)
        for (const dynamicEntry& e : s.dynamics) {
            ASSERT_LT(next, world->dynamics.size());
            // Held items appear in world->dynamics in the same order as the entries.
            EXPECT_EQ(e.netId, static_cast<unsigned>(world->dynamics[next++]->netId));
        }
    EXPECT_EQ(next, 400u);
}

TEST_F(snapshotWorld, ropesGoFiveAtATimeWithinTheBudget)
{
    std::vector<rope*> ropes;
    for (int i = 0; i < 12; ++i)
        ropes.push_back(ropeOf(3));
    std::vector<snapshot> messages = ropeSnapshots();
    // A three-node rope is 308 bits, so five per message is a limit on count, not on bits.
    EXPECT_EQ(countsOf(messages), (std::vector<counts>{{0, 0, 5}, {0, 0, 5}, {0, 0, 2}}));
    std::size_t next = 0;
    for (const snapshot& s : messages)
        for (const ropeEntry& r : s.ropes)
            EXPECT_EQ(r.ropeId, static_cast<unsigned>(ropes[next++]->ropeId));
    EXPECT_EQ(next, 12u);
    // Ropes never ride in the dynamics' messages.
    for (const snapshot& s : snapshots())
        EXPECT_TRUE(s.ropes.empty());
    clearWorld();

    // 50 nodes take 4,820 bits: two ropes a message.
    for (int i = 0; i < 5; ++i)
        ropeOf(50);
    // Three 50-node ropes would need 14,460 bits.
    EXPECT_EQ(countsOf(ropeSnapshots()), (std::vector<counts>{{0, 0, 2}, {0, 0, 2}, {0, 0, 1}}));
    clearWorld();

    // 115 nodes fill 11,060 bits; 116 (11,156) fit no message and are skipped.
    rope* fits = ropeOf(115);
    rope* tooLong = ropeOf(116);
    rope* small = ropeOf(3);
    messages = ropeSnapshots();
    // The skipped rope does not stop the ones after it: the 3-node rope still goes, in its own
    // message.
    ASSERT_EQ(countsOf(messages), (std::vector<counts>{{0, 0, 1}, {0, 0, 1}}));
    EXPECT_EQ(messages[0].ropes[0].ropeId, static_cast<unsigned>(fits->ropeId));
    EXPECT_EQ(messages[1].ropes[0].ropeId, static_cast<unsigned>(small->ropeId));
    // The skipped rope keeps its 116 nodes; nothing is trimmed to fit.
    EXPECT_EQ(tooLong->nodeCount(), 116);
}
