// Messages about one object reach the peer in the order they were sent, over
// a link that loses, delays and reorders: each waits for the acknowledgement
// of the one before it about the same object; a restatement replaces one that
// has not left; a removal takes back what never left; a clear goes only once
// no copy of its id can still arrive.

#include "environmentNumber.h"
#include "orderingScenario.h"
#include "transportFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

using namespace transporttest;

namespace {

constexpr uint8_t stateAspect = 1;

struct topicOf {
    std::vector<uint64_t> objects;
    std::vector<uint64_t> references = {};
    uint8_t aspect = 0;
    bool creates = false;
    bool removes = false;
};

zun::packet about(unsigned value, const topicOf& t)
{
    zun::packet p = payloadOf(value);
    for (uint64_t o : t.objects)
        p.topic.objects.add(o);
    if (!t.references.empty())
        p.topic.reference = t.references.front();
    p.topic.aspect = t.aspect;
    p.topic.creates = t.creates;
    p.topic.removes = t.removes;
    return p;
}

// The reliable payloads (their 16-bit values) and ids among what went out.
struct reliableSent {
    std::vector<unsigned> values;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> cleared;
    explicit reliableSent(const std::vector<std::unique_ptr<zun::packet>>& datagrams)
    {
        for (const auto& d : datagrams) {
            d->seek(0);
            zun::datagramKind kind = zun::readKind(d.get());
            if (kind == zun::datagramKind::critical) {
                ids.push_back(static_cast<uint32_t>(d->readUInt(18)));
                values.push_back(static_cast<unsigned>(d->readUInt(16)));
            } else if (kind == zun::datagramKind::clear) {
                for (auto n = d->readUInt(10); n > 0; --n)
                    cleared.push_back(static_cast<uint32_t>(d->readUInt(18)));
            }
        }
    }
};

struct orderedFixture : transportFixture {
    std::optional<rawPeer> peer;
    zun::serverClientHandle* handle = nullptr;

    void SetUp() override
    {
        transportFixture::SetUp();
        peer.emplace(connectRawPeer(1));
        handle = srv->clientSlots[0];
    }

    void send(unsigned value, const topicOf& t)
    {
        zun::packet p = about(value, t);
        ASSERT_TRUE(handle->send(&p, true));
    }
    reliableSent run()
    {
        clock.advance(20);
        srv->run();
        return reliableSent(peer->receiveAll());
    }
    void acknowledge(const std::vector<uint32_t>& ids) { peer->send(acknowledgementOf(ids)); }
};

} // namespace

TEST_F(orderedFixture, aMessageWaitsForTheEarlierOneAboutItsObjectAndForNoOther)
{
    send(1, {.objects = {10}, .creates = true});
    send(2, {.objects = {10}});
    send(3, {.objects = {11}, .creates = true});
    send(4, {.objects = {}});
    // A light on brick 11 waits for the brick; a batch naming 10 and 12 for 10.
    send(5, {.objects = {20}, .references = {11}, .creates = true});
    send(6, {.objects = {12, 10}, .creates = true});
    reliableSent first = run();
    EXPECT_EQ(first.values, (std::vector<unsigned>{1, 3, 4}));
    EXPECT_EQ(handle->heldCount, 3u);
    EXPECT_EQ(handle->waitingCount(), 6u);
    // Sent again and again, still nothing of theirs goes.
    clock.advance(6000);
    EXPECT_EQ(run().values, (std::vector<unsigned>{1, 3, 4}));
    acknowledge({first.ids[1]});
    EXPECT_EQ(run().values, (std::vector<unsigned>{5}));
    acknowledge({first.ids[0]});
    reliableSent next = run();
    EXPECT_EQ(next.values, (std::vector<unsigned>{2}));
    acknowledge(next.ids);
    next = run();
    EXPECT_EQ(next.values, (std::vector<unsigned>{6}));
    EXPECT_EQ(handle->heldCount, 0u);
}

// While a restatement has not left, a newer one of the same thing takes its
// place, whether it waits behind an earlier message or is queued to go: a
// peer that lags gets the latest state, once. The newer one goes where the
// newest message goes, so it overtakes nothing sent between them.
TEST_F(orderedFixture, aRestatementReplacesOneThatHasNotLeftAndOvertakesNothing)
{
    send(1, {.objects = {10}, .aspect = stateAspect, .creates = true});
    reliableSent first = run();
    ASSERT_EQ(first.values, (std::vector<unsigned>{1}));
    for (unsigned v = 2; v <= 50; ++v)
        send(v, {.objects = {10}, .aspect = stateAspect});
    send(60, {.objects = {10}, .aspect = stateAspect + 1});
    send(61, {.objects = {11}, .aspect = stateAspect});
    send(62, {.objects = {11}, .aspect = stateAspect});
    EXPECT_EQ(run().values, (std::vector<unsigned>{62}));
    EXPECT_EQ(handle->heldCount, 2u) << "the latest state and the other aspect";
    acknowledge(first.ids);
    reliableSent second = run();
    EXPECT_EQ(second.values, (std::vector<unsigned>{50}));
    acknowledge(second.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{60}));

    // One that left is never replaced: the next waits for it.
    send(70, {.objects = {12}, .aspect = stateAspect, .creates = true});
    reliableSent made = run();
    send(71, {.objects = {12}, .aspect = stateAspect});
    EXPECT_TRUE(run().values.empty());
    acknowledge(made.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{71}));
}

// Parts of one aspect (a body's nodes) are restated apart, and all of them
// at once. A part replaces the unsent ones of the same part, all parts every
// unsent one; either goes after whatever was sent before it, so the peer
// ends with what was sent last of each part.
TEST_F(orderedFixture, partsAndWholesOfOneAspectEndAsTheyWereSentLast)
{
    constexpr uint32_t head = 1, hand = 2, all = 0;
    auto part = [this](unsigned value, uint32_t node) {
        zun::packet p = about(value, {.objects = {13}, .aspect = stateAspect});
        p.topic.aspectPart = node;
        ASSERT_TRUE(handle->send(&p, true));
    };
    send(1, {.objects = {13}, .creates = true});
    reliableSent made = run();
    // A script's head, then a new appearance (every node), then the script's
    // head again: the appearance must not overtake the last head.
    part(10, head);
    part(11, all);
    part(12, head);
    part(13, hand);
    part(14, hand);
    EXPECT_EQ(handle->heldCount, 3u) << "every node, then the last head and the last hand";
    acknowledge(made.ids);
    std::vector<unsigned> order;
    for (int i = 0; i < 4; ++i) {
        reliableSent next = run();
        order.insert(order.end(), next.values.begin(), next.values.end());
        acknowledge(next.ids);
    }
    EXPECT_EQ(order, (std::vector<unsigned>{11, 12, 14}));

    // The reverse: a head, then every node: the head is restated by it.
    part(20, head);
    part(21, hand);
    reliableSent inFlight = run();
    ASSERT_EQ(inFlight.values, (std::vector<unsigned>{20}));
    part(22, head);
    part(23, all);
    EXPECT_EQ(handle->heldCount, 1u) << "every node restates the held head and hand";
    acknowledge(inFlight.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{23}));
}

// Something attached to an object the peer does not have yet waits for it;
// attached elsewhere before it left, it goes at once to the new place, and
// nothing about that place waits behind it for good.
TEST_F(orderedFixture, aMessageMovedOffAnObjectItWaitedForGoesAndHoldsNothingBack)
{
    send(1, {.objects = {20}, .creates = true}); // the first brick, on its way
    send(2, {.objects = {21}, .creates = true}); // the second, which arrives
    reliableSent bricks = run();
    acknowledge({bricks.ids[1]});
    run();
    send(3, {.objects = {30}, .references = {20}, .aspect = stateAspect, .creates = true});
    EXPECT_TRUE(run().values.empty()) << "it waits for the first brick";
    send(4, {.objects = {30}, .references = {21}, .aspect = stateAspect});
    reliableSent moved = run();
    EXPECT_EQ(moved.values, (std::vector<unsigned>{4})) << "made on the second brick at once";
    send(5, {.objects = {21}, .aspect = stateAspect});
    acknowledge(moved.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{5})) << "the second brick's paint";
    EXPECT_EQ(handle->heldCount, 0u);
}

// However often an object is made and removed, or moved between two others,
// while its first making is on its way, what waits for it stays a message
// or two and drains in one round trip.
TEST_F(orderedFixture, whatWaitsAboutOneObjectStaysBounded)
{
    send(1, {.objects = {40}, .creates = true});
    reliableSent made = run();
    for (unsigned i = 0; i < 60; ++i) {
        send(100 + 2 * i, {.objects = {40}, .removes = true});
        send(101 + 2 * i, {.objects = {40}, .creates = true});
        EXPECT_LE(handle->heldCount, 2u);
    }
    send(300, {.objects = {40}, .removes = true});
    EXPECT_EQ(handle->heldCount, 1u) << "the first removal alone";
    EXPECT_TRUE(run().values.empty());
    acknowledge(made.ids);
    reliableSent removal = run();
    EXPECT_EQ(removal.values, (std::vector<unsigned>{100}));
    acknowledge(removal.ids);

    send(2, {.objects = {41}, .creates = true});
    send(3, {.objects = {42}, .creates = true});
    send(4, {.objects = {50}, .references = {41}, .aspect = stateAspect, .creates = true});
    reliableSent first = run();
    ASSERT_EQ(first.values, (std::vector<unsigned>{2, 3}));
    for (unsigned i = 0; i < 60; ++i) {
        send(400 + i, {.objects = {50}, .references = {i % 2 ? 41u : 42u}, .aspect = stateAspect});
        EXPECT_LE(handle->heldCount, 1u);
    }
    acknowledge(first.ids);
    reliableSent latest = run();
    EXPECT_EQ(latest.values, (std::vector<unsigned>{459})) << "made where it is now, once";
    EXPECT_EQ(handle->waitingCount(), 1u);
}

// Two objects made, not yet sent; something attached to the first, moved
// to the second; the first removed. Its making is taken back, and nothing
// that refers to it is left behind to name it.
TEST_F(orderedFixture, aMakingTakenBackLeavesNothingThatNamesIt)
{
    auto sendAll = [this] {
        std::vector<unsigned> order;
        for (int i = 0; i < 4; ++i) {
            reliableSent next = run();
            order.insert(order.end(), next.values.begin(), next.values.end());
            acknowledge(next.ids);
        }
        return order;
    };
    send(3, {.objects = {60}, .creates = true});
    send(4, {.objects = {61}, .creates = true});
    send(5, {.objects = {70}, .references = {60}, .aspect = stateAspect, .creates = true});
    send(6, {.objects = {70}, .references = {61}, .aspect = stateAspect});
    send(7, {.objects = {60}, .removes = true});
    // 3 and 7 were taken back together; 6 made the thing on the second.
    EXPECT_EQ(sendAll(), (std::vector<unsigned>{4, 6}));

    // Removed together with something made on it that never left: the
    // first was made long before, and a making that merely refers to it is
    // none of its own, so the removal (which names both) still goes.
    send(20, {.objects = {63}, .creates = true});
    EXPECT_EQ(sendAll(), (std::vector<unsigned>{20}));
    send(21, {.objects = {72}, .references = {63}, .creates = true});
    send(22, {.objects = {72, 63}, .removes = true});
    EXPECT_EQ(sendAll(), (std::vector<unsigned>{21, 22}));

    // Still referred to by a making that stays, the first's making goes too,
    // and its removal after both.
    send(10, {.objects = {62}, .creates = true});
    send(11, {.objects = {71}, .references = {62}, .creates = true});
    send(12, {.objects = {62}, .removes = true});
    EXPECT_EQ(sendAll(), (std::vector<unsigned>{10, 11, 12}));
}

// A removal of everything in a run of objects (every brick at once) comes
// after whatever was sent about any of them, takes back what never left,
// and whatever comes about them after it waits for it.
TEST_F(orderedFixture, aSweepGoesAfterWhatLeftAndTakesBackWhatDidNot)
{
    send(1, {.objects = {100, 101, 102}, .creates = true});
    reliableSent inFlight = run();
    send(2, {.objects = {101}, .aspect = stateAspect});
    send(3, {.objects = {103, 104}, .creates = true});
    send(4, {.objects = {200}, .creates = true}); // of another kind of thing
    zun::packet sweep = about(5, {});
    sweep.topic.objects.addRun(100, 100);
    sweep.topic.removes = true;
    sweep.topic.sweeps = true;
    ASSERT_TRUE(handle->send(&sweep, true));
    send(6, {.objects = {103}, .creates = true});
    reliableSent next = run();
    EXPECT_EQ(next.values, (std::vector<unsigned>{4})) << "the update and the unsent batch are taken back";
    acknowledge(next.ids);
    EXPECT_TRUE(run().values.empty()) << "the sweep waits for the batch on its way";
    acknowledge(inFlight.ids);
    reliableSent swept = run();
    EXPECT_EQ(swept.values, (std::vector<unsigned>{5}));
    acknowledge(swept.ids);
    reliableSent made = run();
    EXPECT_EQ(made.values, (std::vector<unsigned>{6}));

    // Swept again and again while the client lags: one sweep waits, and
    // what was made between them never goes.
    for (unsigned i = 0; i < 50; ++i) {
        sweep.topic.removes = sweep.topic.sweeps = true;
        ASSERT_TRUE(handle->send(&sweep, true));
        send(100 + i, {.objects = {150}, .creates = true});
    }
    send(200, {.objects = {150}, .removes = true});
    EXPECT_LE(handle->heldCount, 1u);
    acknowledge(made.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{5}));
}

// A copy of an object's making sent to a peer that may hold the object
// already is no making: taken back by a removal, the removal still goes.
TEST_F(orderedFixture, aRemovalAfterACopyThatIsNoMakingStillGoes)
{
    send(1, {.objects = {80}, .aspect = stateAspect, .creates = true});
    reliableSent made = run();
    acknowledge(made.ids);
    run();
    send(2, {.objects = {80}, .aspect = stateAspect}); // the copy
    send(3, {.objects = {80}, .removes = true});
    EXPECT_EQ(run().values, (std::vector<unsigned>{3}));
}

// A removal takes back whatever about the object has not left; when what
// made it there never left either, nothing goes at all. A removal after a
// creation that left waits for it.
TEST_F(orderedFixture, aRemovalTakesBackWhatNeverLeft)
{
    send(1, {.objects = {10}, .aspect = stateAspect, .creates = true});
    send(2, {.objects = {10}, .aspect = stateAspect});
    send(3, {.objects = {10}, .removes = true});
    EXPECT_TRUE(run().values.empty());
    EXPECT_EQ(handle->waitingCount(), 0u);

    send(10, {.objects = {11}, .creates = true});
    reliableSent made = run();
    ASSERT_EQ(made.values, (std::vector<unsigned>{10}));
    send(11, {.objects = {11}, .aspect = stateAspect});
    send(12, {.objects = {11}, .removes = true});
    EXPECT_TRUE(run().values.empty());
    EXPECT_EQ(handle->heldCount, 1u) << "the update taken back, the removal waiting";
    acknowledge(made.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{12}));

    // Made in a batch with another: the batch goes, and the removal after it.
    send(20, {.objects = {12, 13}, .creates = true});
    send(21, {.objects = {12}, .removes = true});
    reliableSent batch = run();
    EXPECT_EQ(batch.values, (std::vector<unsigned>{20}));
    acknowledge(batch.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{21}));
}

// Objects made together and removed in pieces while their making has not
// left: each piece waits with the making, and once the last object is gone
// the making and every piece are taken back, whatever the pieces. Once the
// making has left, the pieces follow it.
TEST_F(orderedFixture, aBatchRemovedInPiecesIsTakenBackOnceAllOfItIsGone)
{
    const std::vector<std::vector<std::vector<uint64_t>>> splits = {
        {{10}, {11}, {12}, {13}, {14}},
        {{14}, {13}, {12}, {11}, {10}},
        {{10, 11}, {12, 13}, {14}},
        {{10}, {11, 12, 13, 14}},
        {{11, 13}, {10}, {12, 14}},
    };
    for (const auto& pieces : splits) {
        send(1, {.objects = {10, 11, 12, 13, 14}, .creates = true});
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(handle->heldCount, i) << "each piece waits with the making";
            send(static_cast<unsigned>(2 + i), {.objects = pieces[i], .removes = true});
        }
        EXPECT_EQ(handle->waitingCount(), 0u);
        EXPECT_TRUE(run().values.empty());
    }

    send(1, {.objects = {10, 11, 12}, .creates = true});
    reliableSent made = run();
    send(2, {.objects = {11}, .removes = true});
    send(3, {.objects = {10, 12}, .removes = true});
    EXPECT_TRUE(run().values.empty());
    acknowledge(made.ids);
    EXPECT_THAT(run().values, testing::UnorderedElementsAre(2, 3)) << "the making left: the pieces follow it";
}

// Removals that take objects of two batches at once: when every object of
// both is gone and none of it left, all of it is taken back; a sweep takes
// back batches removed in part and their pieces. While one object of them
// stays, every piece goes, each after what made its objects.
TEST_F(orderedFixture, removalsAcrossBatchesAreTakenBackOnceEveryObjectOfThemIsGone)
{
    send(1, {.objects = {20, 21}, .creates = true});
    send(2, {.objects = {22, 23}, .creates = true});
    send(3, {.objects = {21, 22}, .removes = true});
    send(4, {.objects = {20}, .removes = true});
    EXPECT_EQ(handle->heldCount, 2u);
    send(5, {.objects = {23}, .removes = true});
    EXPECT_EQ(handle->waitingCount(), 0u);

    send(6, {.objects = {30, 31, 32}, .creates = true});
    send(7, {.objects = {31}, .removes = true});
    zun::packet sweep = about(8, {});
    sweep.topic.objects.addRun(30, 10);
    sweep.topic.removes = sweep.topic.sweeps = true;
    ASSERT_TRUE(handle->send(&sweep, true));
    EXPECT_EQ(run().values, (std::vector<unsigned>{8})) << "the sweep alone";
    EXPECT_EQ(handle->heldCount, 0u);

    send(11, {.objects = {20, 21}, .creates = true});
    send(12, {.objects = {22, 23}, .creates = true});
    send(13, {.objects = {21, 22}, .removes = true});
    send(14, {.objects = {20}, .removes = true});
    reliableSent made = run();
    EXPECT_THAT(made.values, testing::UnorderedElementsAre(11, 12)) << "23 stays: its batch and what names it go";
    acknowledge(made.ids);
    EXPECT_THAT(run().values, testing::UnorderedElementsAre(13, 14));
}

// Two objects made together and removed one by one, ten thousand times,
// for a peer that acknowledges nothing: what waits stays what it was.
TEST_F(orderedFixture, batchesRemovedOneByOneNeverPileUpForAPeerThatLags)
{
    for (unsigned i = 0; i < 100; ++i)
        send(i, {});
    run();
    const std::size_t before = handle->waitingCount();
    for (unsigned i = 0; i < 10000; ++i) {
        const uint64_t first = 1000 + 2 * (i % 500);
        send(1, {.objects = {first, first + 1}, .creates = true});
        send(2, {.objects = {first + (i % 2)}, .removes = true});
        send(3, {.objects = {first + 1 - (i % 2)}, .removes = true});
        if (i % 100 == 0)
            run();
    }
    EXPECT_EQ(handle->waitingCount(), before);
}

// A form that says it makes its object (a light's first form) is its
// making: taken back with all that followed it, the removal after it goes
// nowhere, and one that took a making's place makes it too.
TEST_F(orderedFixture, aFormThatMakesItsObjectIsTakenBackWithItsRemoval)
{
    send(1, {.objects = {50}, .aspect = stateAspect, .creates = true});
    reliableSent made = run();
    send(2, {.objects = {50}, .removes = true});
    send(3, {.objects = {50}, .aspect = stateAspect, .creates = true});
    send(4, {.objects = {50}, .aspect = stateAspect + 1});
    send(5, {.objects = {50}, .removes = true});
    EXPECT_EQ(handle->heldCount, 1u) << "the first removal alone";
    send(6, {.objects = {50}, .aspect = stateAspect, .creates = true});
    send(7, {.objects = {50}, .aspect = stateAspect}); // takes its place
    send(8, {.objects = {50}, .removes = true});
    EXPECT_EQ(handle->heldCount, 1u);
    acknowledge(made.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{2}));
}

// A clear waits behind every line about its objects and goes once the last
// of them frees, however they were cut meanwhile: each acknowledgement or
// withdrawal tells the clear, and nothing about its objects goes before it.
TEST_F(orderedFixture, aClearGoesOnceTheLastLineInFrontOfItFrees)
{
    std::vector<unsigned> values;
    for (unsigned b = 0; b < 40; ++b) {
        send(100 + b, {.objects = {200 + 3 * b, 201 + 3 * b}, .creates = true});
        send(300 + b, {.objects = {201 + 3 * b}, .aspect = stateAspect}); // cuts its batch's line
    }
    reliableSent first = run();
    ASSERT_EQ(first.values.size(), 40u);
    send(400, {.objects = {500}, .references = {203}, .creates = true}); // on a brick, waiting for it
    zun::packet sweep = about(7, {});
    sweep.topic.objects.addRun(200, 200);
    sweep.topic.removes = sweep.topic.sweeps = true;
    ASSERT_TRUE(handle->send(&sweep, true));
    send(401, {.objects = {250}, .creates = true});
    send(402, {.objects = {500}, .removes = true}); // takes its making back
    EXPECT_EQ(handle->heldCount, 2u) << "the updates taken back; the clear and the making after it wait";
    for (std::size_t i = 0; i + 1 < first.ids.size(); ++i) {
        acknowledge({first.ids[i]});
        EXPECT_TRUE(run().values.empty()) << i;
    }
    acknowledge({first.ids.back()});
    reliableSent swept = run();
    EXPECT_EQ(swept.values, (std::vector<unsigned>{7}));
    acknowledge(swept.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{401}));
}

// A car is described in several messages: the parts that continue the first
// go beside it, and what follows about the car waits for all of them; a
// description held behind an earlier message goes whole once it may. One
// removed before any part left goes nowhere, nor does its removal.
TEST_F(orderedFixture, thePartsOfOneDescriptionGoTogether)
{
    auto describe = [this](unsigned first, uint64_t car) {
        send(first, {.objects = {car}, .creates = true});
        for (unsigned part = 1; part <= 3; ++part) {
            zun::packet p = about(first + part, {.objects = {car}});
            p.topic.continues = true;
            ASSERT_TRUE(handle->send(&p, true));
        }
    };
    describe(1, 30);
    reliableSent description = run();
    EXPECT_EQ(description.values, (std::vector<unsigned>{1, 2, 3, 4}));
    send(9, {.objects = {30}, .removes = true});
    describe(11, 30);
    EXPECT_TRUE(run().values.empty());
    acknowledge({description.ids[0], description.ids[1], description.ids[2]});
    EXPECT_TRUE(run().values.empty()) << "one part still on its way";
    acknowledge({description.ids[3]});
    reliableSent removal = run();
    EXPECT_EQ(removal.values, (std::vector<unsigned>{9}));
    acknowledge(removal.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{11, 12, 13, 14}));

    describe(21, 31);
    send(29, {.objects = {31}, .removes = true});
    EXPECT_TRUE(run().values.empty());
}

// The peer forgets an id when our clear for it arrives; a copy resent before
// the acknowledgement came back may still be on its way then, and would be
// handed on again. The clear goes a resend's wait after the last copy.
TEST_F(orderedFixture, aClearGoesOnlyOnceNoCopyOfItsIdCanStillArrive)
{
    send(1, {});
    reliableSent first = run();
    ASSERT_EQ(first.ids.size(), 1u);
    const uint32_t wait = handle->resendAfterMs();
    clock.advance(wait);
    reliableSent again = run();
    ASSERT_EQ(again.ids, first.ids) << "resent";
    const uint32_t lastSent = clock.now;
    acknowledge(first.ids);
    uint32_t clearedAt = 0;
    for (int i = 0; i < 400 && !clearedAt; ++i)
        if (!run().cleared.empty())
            clearedAt = clock.now;
    ASSERT_NE(clearedAt, 0u);
    EXPECT_GE(zun::msSince(clearedAt, lastSent), handle->resendAfterMs());
    EXPECT_LT(zun::msSince(clearedAt, lastSent), handle->resendAfterMs() + 40);
}

// Shapes the world makes, each played to one to three receivers over
// faulty links: every delivery names only what the receiver holds in the
// life it was sent about, what is held stays within its bound on every
// tick, and once the links are clean each receiver holds the server's
// objects.
TEST(orderingScenarioRuns, batchesRemovedInPiecesAcrossBatchesAndBehindClears)
{
    using scenario = testclient::orderingScenario;
    struct shape {
        const char* name;
        void (*play)(scenario&, unsigned round);
    };
    const shape shapes[] = {
        {"a batch of two made and removed one by one",
         [](scenario& s, unsigned round) {
             s.makeBatch(2, 2, round);
             s.remove(2 + round % 2, true);
             if (round % 3 == 0)
                 s.tick();
             s.remove(3 - round % 2, true);
             if (round % 5 == 0)
                 s.tick();
         }},
        {"batches of five removed in every split, painted meanwhile",
         [](scenario& s, unsigned round) {
             s.makeBatch(4, 5, round);
             s.restatePart(5 + round % 4, round, round);
             s.removeSplit(4, round);
             s.tick(round % 2);
         }},
        {"removals across two batches, each batch's other object removed with the next batch",
         [](scenario& s, unsigned round) {
             // One object of the first batch stays; the rest is a chain.
             if (round == 1)
                 s.makeBatch(0, 2, round);
             const unsigned pair = 2 + 2 * (round % 7), carried = round == 1 ? 1 : 2 + 2 * ((round - 1) % 7) + 1;
             s.makeBatch(pair, 2, round);
             s.removeMany({carried, pair}, true);
             s.tick(round % 4 == 0);
         }},
        {"a clear behind many lines, things on the objects and made after it",
         [](scenario& s, unsigned round) {
             s.makeBatch(0, 5, round);
             s.makeBatch(5, 5, round);
             s.make(12, round, 1 + round % 8);
             s.paintAll(round, round);
             s.tick(round % 3);
             s.removeAll();
             s.makeBatch(round % 10, 3, round);
             s.remove(round % 10, round % 2);
             s.tick(round % 2);
         }},
    };
    for (const shape& sh : shapes)
        for (unsigned receivers = 1; receivers <= 3; ++receivers) {
            SCOPED_TRACE(std::string(sh.name) + ", " + std::to_string(receivers) + " receivers");
            scenario s(receivers, receivers);
            for (unsigned d = 0; d <= receivers; ++d)
                s.setFaults(d, receivers + d);
            for (unsigned round = 1; round <= 60 && s.failure().empty(); ++round)
                sh.play(s, round);
            if (s.failure().empty())
                s.finish();
            EXPECT_EQ(s.failure(), "");
        }
}

// Random operations on a few objects (made alone or in batches, restated
// whole or in part, attached to each other, removed alone, in many, in
// pieces of their batch or all at once, made again) to one to three
// receivers over links that lose, duplicate, delay and reorder, checked as
// above. BRICK_ORDERING_SEEDS runs more seeds, BRICK_ORDERING_SEED others.
TEST(orderingScenarioRuns, randomOperationsOverFaultyLinksEndWithTheServersObjects)
{
    const uint64_t firstSeed = testsupport::environmentNumber("BRICK_ORDERING_SEED", 1);
    const uint64_t seeds = testsupport::environmentNumber("BRICK_ORDERING_SEEDS", 24);
    for (uint64_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(static_cast<unsigned>(seed));
        auto pick = [&](unsigned below) { return std::uniform_int_distribution<unsigned>(0, below - 1)(random); };
        testclient::orderingScenario s(1 + pick(3), seed);
        for (unsigned d = 0; d < 4; ++d)
            s.setFaults(d, static_cast<unsigned>(seed + d));
        uint32_t value = 0;
        for (int step = 0; step < 1500 && s.failure().empty(); ++step) {
            unsigned object = pick(testclient::orderingScenario::objectPool);
            auto reference = [&]() -> std::optional<unsigned> {
                if (pick(2))
                    return pick(testclient::orderingScenario::objectPool);
                return std::nullopt;
            };
            switch (pick(16)) {
            case 0: s.make(object, ++value, reference()); break;
            case 1: s.makeBatch(object, 1 + pick(5), ++value); break;
            case 2: s.restateWhole(object, ++value); break;
            case 3: s.restatePart(object, pick(3), ++value); break;
            case 4: s.refer(object, reference()); break;
            case 5: s.remove(object, pick(2)); break;
            case 6: s.removeMany({object, object + 1, object + 3}, pick(2)); break;
            case 7:
                if (pick(20) == 0)
                    s.removeAll();
                break;
            case 8: s.aboutNothing(); break;
            case 9:
                if (pick(50) == 0)
                    s.setFaults(pick(4), pick(6));
                break;
            case 10: s.removeSplit(object, pick(16)); break;
            case 11:
                if (pick(10) == 0)
                    s.paintAll(pick(3), ++value);
                break;
            default: s.tick(1 + pick(3)); break;
            }
        }
        if (s.failure().empty())
            s.finish();
        EXPECT_EQ(s.failure(), "");
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORDERING_HEAP_REPLACED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORDERING_HEAP_REPLACED 1
#endif

#include <malloc.h>

// Everything the transport keeps for a client counts in its backlog's
// bound, what keeps its messages in order included: lines cut apart by
// single objects, messages held with their payloads, names of many runs.
// Measured against what the heap hands out (not where a sanitizer replaces
// the allocator).
TEST_F(orderedFixture, whatTheOrderingKeepsIsCountedInTheBacklog)
{
#ifdef ORDERING_HEAP_REPLACED
    GTEST_SKIP() << "the heap is the sanitizer's";
#else
    auto heap = [] { return mallinfo2().uordblks; };
    const std::size_t heapBefore = heap(), countedBefore = handle->heldBytes;
    for (unsigned m = 0; m < 2000; ++m) {
        zun::packet p = payloadOf(m);
        for (unsigned b = 0; b < 82; ++b)
            p.topic.objects.add(100000 + m * 82 + b);
        p.topic.creates = true;
        ASSERT_TRUE(handle->send(&p, true));
        // Every tenth brick painted: its line is cut out, and the paint held.
        zun::packet paint = about(m, {.objects = {100000 + m * 82 + m % 82}, .aspect = stateAspect});
        ASSERT_TRUE(handle->send(&paint, true));
        // Removals of scattered ones, named as many runs, held behind them.
        zun::packet removal = payloadOf(m);
        for (unsigned b = 1; b < 82; b += 3)
            removal.topic.objects.add(100000 + m * 82 + b);
        removal.topic.removes = true;
        ASSERT_TRUE(handle->send(&removal, true));
    }
    const double heapTaken = double(heap() - heapBefore), counted = double(handle->heldBytes - countedBefore);
    EXPECT_GT(handle->heldCount, 2000u);
    EXPECT_LE(heapTaken, 1.5 * counted) << heapTaken << " bytes of heap, " << counted << " counted";
    EXPECT_GE(heapTaken, 0.67 * counted) << heapTaken << " bytes of heap, " << counted << " counted";
    // All of it is handed back as the peer takes it.
    for (int i = 0; i < 200 && handle->waitingCount() > 0; ++i) {
        reliableSent sent = run();
        acknowledge(sent.ids);
    }
    EXPECT_EQ(handle->waitingCount(), 0u);
    EXPECT_EQ(handle->heldBytes, countedBefore);
#endif
}
