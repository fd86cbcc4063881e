/*
 * Checks how particle types, emitter types and placed emitters are written to clients, and how the
 * world creates, expires and removes emitters. Each test builds on worldFixture, whose recorder
 * captures outgoing messages. recorder.take() drains them, so each check sees only what one call
 * sent. Packets are re-read field by field with the widths the tests assert. The final stream
 * position is compared with the sent message's so that no trailing field goes unchecked. Timing
 * tests set clock.now directly and call expireEmitters, including across the 32-bit wrap.
 */
#include "logCapture.h"
#include "worldFixture.h"

#include <string>
#include <vector>

using testsupport::logCapture;
using testsupport::recordedMessage;
using testsupport::worldFixture;

namespace {

// Adds a single helper to worldFixture for registering particle types.
struct emitterWorld : worldFixture {
    particleType* addParticle(const std::string& name)
    {
        particleType* type = new particleType();
        // The id is the list length before the push, so the first type added gets 0 and the second
        // gets 1.
        type->particleTypeId = static_cast<int32_t>(world->particleTypes.size());
        type->dbName = name;
        world->particleTypes.push_back(type);
        return type;
    }
};

} // namespace

TEST_F(emitterWorld, particleTypeDefinition)
{
    clientData* c = addClient();
    // A throwaway first type gives smoke the id 1 rather than 0, so a zero written in place of the
    // id would fail the 10-bit id check.
    addParticle("unused");
    particleType* smoke = addParticle("smoke");
    smoke->texture = "base/smoke.png";
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i)
            smoke->colors[k][i] = 0.1 * (k * 4 + i);
        smoke->sizes[k] = 2.0f + static_cast<float>(k);
        smoke->times[k] = 0.2f * static_cast<float>(k);
    }
    smoke->drag[0] = 0.5, smoke->drag[1] = 0.25, smoke->drag[2] = 0.125;
    smoke->gravity[0] = -1, smoke->gravity[1] = -2, smoke->gravity[2] = -3;
    smoke->inheritedVelFactor = 0.75f;
    smoke->lifetimeMS = 2500;
    smoke->lifetimeVarianceMS = 300;
    smoke->spinSpeed = 45;
    smoke->useInvAlpha = false;
    smoke->needsSorting = true;

    // The message goes to one client handle, not to everyone.
    smoke->sendToClient(*world, c->handle);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, c->handle);
    EXPECT_TRUE(sent[0].reliable);
    zun::packet p = sent[0].reader();
    // The layout as asserted is 30 in the first 5 bits, then a clear bit, then the 10-bit type id,
    // then the texture string. The emitter type test reads a set bit in the same place.
    EXPECT_EQ(p.readUInt(5), 30u);
    EXPECT_FALSE(p.readBit());
    EXPECT_EQ(p.readUInt(10), 1u);
    EXPECT_EQ(std::string(p.readString()), "base/smoke.png");
    // For each keyframe k the wire holds four colour floats, then the size, then the time,
    // interleaved rather than sent as three separate arrays.
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(p.readFloat(), static_cast<float>(0.1 * (k * 4 + i)));
        EXPECT_FLOAT_EQ(p.readFloat(), 2.0f + static_cast<float>(k));
        EXPECT_FLOAT_EQ(p.readFloat(), 0.2f * static_cast<float>(k));
    }
    // The remaining floats are three drag values, three gravity values and the inherited velocity
    // factor. Then come the integer lifetime and lifetime variance written as floats (2500, 300),
    // then the spin speed.
    for (float v : {0.5f, 0.25f, 0.125f, -1.0f, -2.0f, -3.0f, 0.75f, 2500.0f, 300.0f, 45.0f})
        EXPECT_FLOAT_EQ(p.readFloat(), v);
    // useInvAlpha and then needsSorting are sent as single bits, in that order.
    EXPECT_FALSE(p.readBit());
    EXPECT_TRUE(p.readBit());
    EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
}

TEST_F(emitterWorld, emitterTypeDefinition)
{
    clientData* c = addClient();
    particleType* first = addParticle("a");
    particleType* second = addParticle("b");
    // Ids assigned after creation are what go on the wire; both 3 and 1000 fit the 10-bit field
    // read below.
    first->particleTypeId = 3;
    second->particleTypeId = 1000;
    namedEmitterType("unused");
    emitterType* jet = namedEmitterType("playerJetEmitter", 1500);
    jet->particles = {first, second};
    jet->ejectionOffset = 0.5f;
    jet->ejectionPeriodMS = 10;
    jet->ejectionVelocity = 3;
    jet->periodVarianceMS = 2;
    jet->phiReferenceVel = 4;
    jet->phiVariance = 360;
    jet->thetaMin = 0;
    jet->thetaMax = 20;
    jet->velocityVariance = 1.5f;

    struct shape {
        std::string uiName;
        uint32_t lifetime;
        float lifetimeOnWire;
    };
    // The cases cover a named type, an unnamed one, and the largest 32-bit lifetime. The lifetime
    // travels as a float, so 4294967295 is compared with its float conversion.
    for (const shape& s : {shape{"Jet", 1500, 1500.0f}, shape{"", 1500, 1500.0f},
                           shape{"", 4294967295u, 4294967295.0f}}) {
        SCOPED_TRACE(s.uiName + " " + std::to_string(s.lifetime));
        jet->uiName = s.uiName;
        jet->lifetimeMS = s.lifetime;
        jet->sendToClient(*world, c->handle);
        auto sent = recorder.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, c->handle);
        EXPECT_TRUE(sent[0].reliable);
        zun::packet p = sent[0].reader();
        EXPECT_EQ(p.readUInt(5), 30u);
        // A set bit here marks an emitter type, where the particle definition has a clear bit.
        EXPECT_TRUE(p.readBit());
        EXPECT_EQ(p.readUInt(10), 1u);
        // An 8-bit particle count (2) is followed by each particle's 10-bit id in list order: 3,
        // then 1000.
        EXPECT_EQ(p.readUInt(8), 2u);
        EXPECT_EQ(p.readUInt(10), 3u);
        EXPECT_EQ(p.readUInt(10), 1000u);
        // The order is ejection offset, period, velocity, period variance, phi reference velocity,
        // phi variance, theta min, theta max, velocity variance.
        for (float v : {0.5f, 10.0f, 3.0f, 2.0f, 4.0f, 360.0f, 0.0f, 20.0f, 1.5f})
            EXPECT_FLOAT_EQ(p.readFloat(), v);
        EXPECT_FLOAT_EQ(p.readFloat(), s.lifetimeOnWire);
        // The UI name is optional: a presence bit comes first, and the string only when the name
        // is non-empty. The unnamed cases therefore end one bit after the lifetime.
        EXPECT_EQ(p.readBit(), !s.uiName.empty());
        if (!s.uiName.empty()) {
            EXPECT_EQ(std::string(p.readString()), s.uiName);
        }
        EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
    }
}

// The three attachments of the add form, the remove form, and the order of
// precedence when a brick and a dynamic are both set.
TEST_F(emitterWorld, emitterAddAndRemoveForms)
{
    withCatalogue();
    clientData* a = addClient();
    clientData* b = addClient();
    emitterType* unused = namedEmitterType("unused");
    emitterType* sparks = namedEmitterType("hammerSparkEmitter");
    (void)unused;
    // Seeding the counter shows the id is used as it stands and then incremented: 0xABCDE becomes
    // the netId and 0xABCDF the next id.
    world->nextEmitterId = 0xABCDE;
    // With false as the last argument the add form goes out: each of the two clients gets its own
    // reliable copy, in client order.
    emitter* e = world->addEmitter(sparks, 1.5f, -2.0f, 300.25f, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->netId, 0xABCDE);
    EXPECT_EQ(world->nextEmitterId, 0xABCDFu);
    EXPECT_EQ(e->createdMs, clock.now);
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{e}));

    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].to, a->handle);
    EXPECT_EQ(sent[1].to, b->handle);
    for (const recordedMessage& m : sent) {
        EXPECT_TRUE(m.reliable);
        zun::packet p = m.reader();
        // The add form is 31 in 5 bits, a set bit, the 20-bit netId and the 10-bit type id (sparks
        // is second, so 1). Then come the colour (white by default), a clear bit for no override,
        // and the 2-bit kind 2 followed by the three coordinates given to addEmitter.
        EXPECT_EQ(p.readUInt(5), 31u);
        EXPECT_TRUE(p.readBit());
        EXPECT_EQ(p.readUInt(20), 0xABCDEu);
        EXPECT_EQ(p.readUInt(10), 1u);
        for (float v : {1.0f, 1.0f, 1.0f})
            EXPECT_FLOAT_EQ(p.readFloat(), v);
        EXPECT_FALSE(p.readBit());
        EXPECT_EQ(p.readUInt(2), 2u);
        for (float v : {1.5f, -2.0f, 300.25f})
            EXPECT_FLOAT_EQ(p.readFloat(), v);
        EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos());
    }

    brick* b1 = plant(basicBrick(0, 10, 0));
    world->nextDynamicId = 4000;
    dynamic* body = world->addDynamic(boxType()->typeIndex, 1, 1, 1);
    // Drains whatever planting the brick and adding the dynamic recorded, so the loop sees only
    // the emitter's own messages.
    recorder.take();
    e->overrideColor[0] = 0.25, e->overrideColor[1] = 0.5, e->overrideColor[2] = 0;
    e->hasOverrideColor = true;
    e->nodeName = "RHand";

    struct attachment {
        brick* onBrick;
        dynamic* onDynamic;
        unsigned kind;
    };
    // The third case sets both a brick and a dynamic and still expects kind 0, so the brick takes
    // precedence.
    for (attachment at : {attachment{b1, nullptr, 0}, attachment{nullptr, body, 1}, attachment{b1, body, 0}}) {
        SCOPED_TRACE(at.kind);
        e->attachedBrick = at.onBrick;
        e->attachedDynamic = at.onDynamic;
        e->sendToClient(*world, a->handle);
        auto one = recorder.take();
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].to, a->handle);
        zun::packet p = one[0].reader();
        // Skips the header, the add bit, the 20-bit id and the 10-bit type id (5+1+20+10 = 36
        // bits), landing on the colour.
        p.move(5 + 1 + 20 + 10);
        for (float v : {0.25f, 0.5f, 0.0f})
            EXPECT_FLOAT_EQ(p.readFloat(), v);
        EXPECT_TRUE(p.readBit());
        EXPECT_EQ(p.readUInt(2), at.kind);
        if (at.kind == 0) {
            // Kind 0 carries the brick's 20-bit netId. Kind 1 carries a 12-bit dynamic id (4000
            // fits below 4096) and then the node name.
            EXPECT_EQ(p.readUInt(20), static_cast<unsigned>(b1->netId));
        } else {
            EXPECT_EQ(p.readUInt(12), 4000u);
            EXPECT_EQ(std::string(p.readString()), "RHand");
        }
        EXPECT_EQ(p.getStreamPos(), one[0].message.getStreamPos());
    }
    e->attachedBrick = nullptr;
    e->attachedDynamic = nullptr;

    // Removal is recorded with a null recipient. It sends the remove form: 31, a clear bit and the
    // 20-bit id, 5+1+20 = 26 bits in all.
    world->removeEmitter(e);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, nullptr);
    EXPECT_TRUE(sent[0].reliable);
    zun::packet gone = sent[0].reader();
    EXPECT_EQ(gone.readUInt(5), 31u);
    EXPECT_FALSE(gone.readBit());
    EXPECT_EQ(gone.readUInt(20), 0xABCDEu);
    EXPECT_EQ(sent[0].message.getStreamPos(), 26u);
    EXPECT_TRUE(world->emitters.empty());
    EXPECT_EQ(world->emitterByNetId(0xABCDE), nullptr);
}

TEST_F(emitterWorld, placingWithoutSendingOrWithoutAType)
{
    addClient();
    emitterType* t = namedEmitterType("CameraEmitter");
    // With true as the last argument nothing is recorded, even though a client is connected.
    emitter* quiet = world->addEmitter(t, 0, 0, 0, true);
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(recorder.take().empty());
    // A null type yields nullptr and uses no id: the counter stays at 1, taken only by the quiet
    // emitter.
    EXPECT_EQ(world->addEmitter(nullptr, 0, 0, 0, false), nullptr);
    EXPECT_EQ(world->emitters.size(), 1u);
    EXPECT_EQ(world->nextEmitterId, 1u);
    EXPECT_TRUE(recorder.take().empty());

    // An emitter that lost its type is not described to anyone.
    emitter untyped;
    logCapture log;
    // A default-constructed emitter has no type, so sendToClient logs this error and records no
    // message.
    untyped.sendToClient(*world, world->clients[0]->handle);
    EXPECT_TRUE(log.has("emitter::sendToClient lacked type!"));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(emitterWorld, expiryWithoutAMessage)
{
    addClient();
    clientData* painter = addClient();
    emitterType* brief = namedEmitterType("brief", 1000);
    emitterType* lasting = namedEmitterType("lasting", 0);
    clock.now = 5000;
    emitter* timed = world->addEmitter(brief, 0, 0, 0, false);
    emitter* forever = world->addEmitter(lasting, 0, 0, 0, false);
    // Being held by a client and referenced from its paintEmitter slot does not keep the emitter
    // alive; expiry clears the slot.
    timed->heldByClient = true;
    painter->paintEmitter = timed;
    recorder.take();

    // Created at 5000 with lifetime 1000, the emitter survives through 6000 inclusive, since
    // elapsed time must exceed the lifetime. So 6001 is the first instant at which it goes.
    for (uint32_t t : {5000u, 5999u, 6000u}) {
        clock.now = t;
        world->expireEmitters();
        EXPECT_EQ(world->emitters.size(), 2u) << t;
    }
    clock.now = 6001;
    world->expireEmitters();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{forever}));
    EXPECT_EQ(painter->paintEmitter, nullptr);
    // netId 0 belonged to the timed emitter, the first one added in this fixture.
    EXPECT_EQ(world->emitterByNetId(0), nullptr);
    // Expiry sends nothing to clients, unlike removeEmitter.
    EXPECT_TRUE(recorder.take().empty());

    // Lifetime 0 never runs out, however long the wait.
    clock.now = 0x7FFFFFF0u;
    world->expireEmitters();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{forever}));
}

TEST_F(emitterWorld, expiryAcrossTheClockWrap)
{
    emitterType* brief = namedEmitterType("brief", 1000);
    clock.now = 0xFFFFFF00u; // 256 ms before the wrap
    emitter* e = world->addEmitter(brief, 0, 0, 0, true);
    // Elapsed time is taken as an unsigned difference across the wrap. At 744 it is 256+744 =
    // 1000, not yet over; at 745 it is 1001 and the emitter goes.
    for (uint32_t t : {0xFFFFFFFFu, 0u, 100u, 744u}) {
        clock.now = t;
        world->expireEmitters();
        EXPECT_EQ(world->emitters, (std::vector<emitter*>{e})) << t;
    }
    clock.now = 745;
    world->expireEmitters();
    EXPECT_TRUE(world->emitters.empty());
}

// Lifetimes of 2^31 ms and more count elapsed time, so they do not look
// already past.
TEST_F(emitterWorld, longLifetimesRunTheirCourse)
{
    emitterType* half = namedEmitterType("half", 0x80000005u);
    emitterType* longest = namedEmitterType("longest", 0xFFFFFFFFu);
    clock.now = 0xFFFF0000u;
    emitter* a = world->addEmitter(half, 0, 0, 0, true);
    emitter* b = world->addEmitter(longest, 0, 0, 0, true);
    // Up to elapsed time equal to 0x80000005 both emitters remain.
    for (uint32_t later : {1u, 86400000u, 0x80000005u}) {
        clock.now = 0xFFFF0000u + later;
        world->expireEmitters();
        EXPECT_EQ(world->emitters, (std::vector<emitter*>{a, b})) << later;
    }
    // One millisecond past its lifetime, a is removed while b stays.
    clock.now = 0xFFFF0000u + 0x80000006u;
    world->expireEmitters();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{b}));
    // The elapsed time here is 0xFFFFFFFF, equal to b's lifetime and not over it, so b still
    // stays.
    clock.now = 0xFFFF0000u + 0xFFFFFFFFu;
    world->expireEmitters();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{b}));
}

TEST_F(emitterWorld, removalClearsEveryClientSlotThatHoldsIt)
{
    clientData* a = addClient();
    clientData* b = addClient();
    emitterType* t = namedEmitterType("Paint");
    emitter* paint = world->addEmitter(t, 0, 0, 0, true);
    emitter* other = world->addEmitter(t, 0, 0, 0, true);
    paint->heldByClient = other->heldByClient = true;
    a->paintEmitter = paint;
    b->leftJetEmitter = paint;
    b->rightJetEmitter = paint;
    b->orbEmitter = other;
    // Every client slot pointing at the removed emitter is cleared, across slot kinds and clients,
    // while a slot holding another emitter is untouched.
    world->removeEmitter(paint);
    EXPECT_EQ(a->paintEmitter, nullptr);
    EXPECT_EQ(b->leftJetEmitter, nullptr);
    EXPECT_EQ(b->rightJetEmitter, nullptr);
    EXPECT_EQ(b->orbEmitter, other);
    EXPECT_EQ(recorder.take().size(), 1u);
    // Removing nullptr does nothing and records no message.
    world->removeEmitter(nullptr);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(emitterWorld, anEmitterOutsideTheListIsReportedAndLeftAlone)
{
    clientData* c = addClient();
    emitterType* t = namedEmitterType("Orb");
    emitter* listed = world->addEmitter(t, 0, 0, 0, true);
    emitter stray; // not the world's: deleting it would be fatal
    stray.emitterKind = t;
    // The stray shares the listed emitter's netId, yet the listed one survives: removal matches by
    // pointer, not by id.
    stray.netId = listed->netId;
    stray.heldByClient = true;
    c->orbEmitter = &stray;

    logCapture log;
    // For an emitter absent from world->emitters, removal logs one error and still clears the
    // client slot pointing at it. It sends nothing and leaves the list as it was.
    world->removeEmitter(&stray);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("How did an emitter get outside the emitters vector!"), std::string::npos);
    EXPECT_EQ(c->orbEmitter, nullptr);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{listed}));
    EXPECT_EQ(world->emitterByNetId(listed->netId), listed);
}

TEST_F(emitterWorld, typesAreFoundByTheirExactName)
{
    emitterType* jet = namedEmitterType("playerJetEmitter");
    emitterType* twin = namedEmitterType("playerJetEmitter");
    (void)twin;
    // Of two types with the same name, the first one added is returned.
    EXPECT_EQ(world->getEmitterType("playerJetEmitter"), jet);
    // Matching is exact and case-sensitive: other case, a trailing space, an empty string and a
    // prefix all miss.
    for (const char* miss : {"playerjetemitter", "PlayerJetEmitter", "playerJetEmitter ", "", "playerJet"})
        EXPECT_EQ(world->getEmitterType(miss), nullptr) << miss;
}

TEST_F(emitterWorld, emittersGoWithTheBrickOrBodyTheyAreOn)
{
    withCatalogue();
    addClient();
    emitterType* t = namedEmitterType("Fire");
    brick* b = plant(basicBrick(0, 10, 0));
    dynamic* d = world->addDynamic(boxType()->typeIndex, 1, 1, 1);
    emitter* onBrick = world->addEmitter(t, 0, 0, 0, true);
    emitter* onBody = world->addEmitter(t, 0, 0, 0, true);
    emitter* loose = world->addEmitter(t, 0, 0, 0, true);
    onBrick->attachedBrick = b;
    onBody->attachedDynamic = d;
    recorder.take();

    // Collects the netIds of remove-form messages (31 then a clear bit) among everything recorded
    // since the last take.
    auto removedEmitters = [&] {
        std::vector<unsigned> ids;
        for (const recordedMessage& m : recorder.take()) {
            zun::packet p = m.reader();
            if (p.readUInt(5) == 31u && !p.readBit())
                ids.push_back(static_cast<unsigned>(p.readUInt(20)));
        }
        return ids;
    };
    // The ids are copied before removal, while the emitters still exist to be read.
    const unsigned brickEmitter = static_cast<unsigned>(onBrick->netId);
    const unsigned bodyEmitter = static_cast<unsigned>(onBody->netId);
    // Removing the brick removes only the emitter attached to it. Removing the dynamic then
    // removes its own, and the loose emitter stays.
    world->removeBrick(b, false);
    EXPECT_EQ(removedEmitters(), (std::vector<unsigned>{brickEmitter}));
    world->removeDynamic(d, false);
    EXPECT_EQ(removedEmitters(), (std::vector<unsigned>{bodyEmitter}));
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{loose}));
}
