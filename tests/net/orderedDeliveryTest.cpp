// Messages about one object reach the peer in the order they were sent, over
// a link that loses, delays and reorders: each waits for the acknowledgement
// of the one before it about the same object; a restatement replaces one that
// has not left; a removal takes back what never left; a clear goes only once
// no copy of its id can still arrive.

#include "transportFixture.h"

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
    p.topic.objects = t.objects;
    p.topic.references = t.references;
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
// peer that lags gets the latest state, once.
TEST_F(orderedFixture, aRestatementReplacesOneThatHasNotLeftAndNoOther)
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

    // Parts of one aspect (a body's nodes) are restated apart.
    auto part = [this](unsigned value, const char* name) {
        zun::packet p = about(value, {.objects = {13}, .aspect = stateAspect});
        p.topic.aspectPart = name;
        ASSERT_TRUE(handle->send(&p, true));
    };
    part(80, "head");
    part(81, "hand");
    part(82, "head");
    EXPECT_EQ(run().values, (std::vector<unsigned>{82})) << "the head's colour went at once, replaced";
    EXPECT_EQ(handle->heldCount, 1u) << "the hand's waits for it";

    // One that left is never replaced: the next waits for it.
    send(70, {.objects = {12}, .aspect = stateAspect, .creates = true});
    reliableSent made = run();
    send(71, {.objects = {12}, .aspect = stateAspect});
    EXPECT_TRUE(run().values.empty());
    acknowledge(made.ids);
    EXPECT_EQ(run().values, (std::vector<unsigned>{71}));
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

namespace {

// What the peer holds of each object: its state, as the messages left it.
// A creation and a restatement carry the whole object (as an emitter's add
// form does, sent again when it is attached); an update changes one that is
// there (as a brick's update does) and is ignored otherwise.
enum class op : unsigned { create = 0, restate = 1, update = 2, remove = 3, plain = 4 };
constexpr uint8_t updateAspect = 2;

zun::packet opMessage(op o, unsigned object, unsigned state)
{
    zun::packet p;
    p.writeUInt(static_cast<unsigned>(o), 3);
    p.writeUInt(object, 6);
    p.writeUInt(state, 16);
    if (o == op::plain)
        return p;
    p.topic.objects = {object};
    p.topic.creates = o == op::create;
    p.topic.removes = o == op::remove;
    p.topic.aspect = o == op::update ? updateAspect : o == op::remove ? 0 : stateAspect;
    return p;
}

} // namespace

// Random creations, updates and removals of a few objects (their ids taken
// again and again) beside messages about nothing, over a link that loses,
// delays and reorders both ways: at the end the peer holds exactly what the
// server holds, and nothing reached it twice.
TEST_F(transportFixture, overALossyLinkThePeerEndsWithTheServersObjects)
{
    struct row {
        double loss;
        uint32_t delayMs, jitterMs;
        double duplicate;
    };
    for (row r : {row{0, 0, 0, 0}, row{0, 50, 0, 0}, row{0.01, 50, 0, 0}, row{0.05, 50, 10, 0}, row{0.05, 30, 60, 0.02}, row{0.2, 10, 100, 0.05}}) {
        SCOPED_TRACE(std::to_string(r.loss) + " loss, jitter " + std::to_string(r.jitterMs));
        net.setFaults(serverAddress, {});
        net.setFaults(loopbackAddress(7), {});
        startServer();
        auto client = connectClient(7);
        const testclient::networkFaults faults{.loss = r.loss, .duplicate = r.duplicate, .delayMs = r.delayMs,
                                               .jitterMs = r.jitterMs};
        net.setFaults(serverAddress, faults);
        net.setFaults(loopbackAddress(7), faults);
        std::mt19937 random(99);
        std::map<unsigned, unsigned> server, peer;
        std::set<unsigned> handedOn;
        unsigned serial = 0;
        auto receive = [&] {
            for (; !client->inbox.empty(); client->inbox.pop_front()) {
                zun::packet& p = *client->inbox.front();
                auto o = static_cast<op>(p.readUInt(3));
                unsigned object = static_cast<unsigned>(p.readUInt(6)), state = static_cast<unsigned>(p.readUInt(16));
                EXPECT_TRUE(handedOn.insert(state).second) << "handed on twice: " << state;
                if (o == op::create || o == op::restate)
                    peer[object] = state;
                else if (o == op::update && peer.count(object))
                    peer[object] = state;
                else if (o == op::remove)
                    peer.erase(object);
            }
        };
        for (int t = 0; t < 3000; ++t) {
            for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) {
                unsigned object = std::uniform_int_distribution<unsigned>(0, 7)(random);
                unsigned state = ++serial;
                op o = !server.count(object) ? op::create
                                             : static_cast<op>(std::uniform_int_distribution<unsigned>(1, 4)(random));
                if (o != op::remove && o != op::plain)
                    server[object] = state;
                else if (o == op::remove)
                    server.erase(object);
                zun::packet p = opMessage(o, object, state);
                srv->send(&p, true, 0);
            }
            tick({client.get()});
            receive();
        }
        for (int t = 0; t < 5000 && srv->clientSlots[0] && srv->clientSlots[0]->waitingCount() > 0; ++t) {
            tick({client.get()});
            receive();
        }
        ASSERT_NE(srv->clientSlots[0], nullptr);
        EXPECT_EQ(srv->clientSlots[0]->waitingCount(), 0u);
        EXPECT_EQ(peer, server);
        client->disconnect();
        srv->run();
    }
}
