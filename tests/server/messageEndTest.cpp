// Client messages whose fields run past what arrived: reads there yield
// zeros, so such a message is dropped with a bad-input line before it has
// any effect, while the same message whole is handled.

#include "carLoadFixture.h"

#include "brick.h"
#include "chat.h"
#include "luaAccess.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tc = testclient;
using testsupport::ofType;

namespace {

// SHA-256 of "correct horse battery", as a client sends it.
const std::string digest = "9028ea0d15decaa35b2da21c0290af3b1a5ba0a30a591906f89b5074e209ea72";
// Bits of transport header in front of the message, as on the wire.
constexpr unsigned headerBits = 3;

// The message as the transport hands it over, in whole bytes less `cutBytes`.
zun::packet arrived(const zun::packet& built, unsigned cutBytes)
{
    zun::packet framed;
    framed.writeUInt(0, headerBits);
    framed.writePacket(built);
    zun::packet datagram(framed.data.data(), framed.getByteLength() - cutBytes);
    datagram.seek(headerBits);
    return datagram;
}

std::string droppedLine(const char* type)
{
    return std::string("Dropped ") + type + " message from ";
}

struct messageEndFixture : testsupport::carLoadFixture {
    int guests = 0;

    void SetUp() override
    {
        carLoadFixture::SetUp();
        world->useEvalPassword = true;
        world->evalPassword = digest;
        wrongDigestsByAddress().clear();
        ASSERT_TRUE(run(R"(
            function orb(c, start, handled, x, y, z) orbCalls = (orbCalls or 0) + 1 end
            registerEventListener("clientAdminOrb", "orb")
        )"));
    }
    void TearDown() override
    {
        wrongDigestsByAddress().clear();
        carLoadFixture::TearDown();
    }

    // A guest of its own host: each row starts from a fresh record.
    clientData* freshGuest()
    {
        clientData* c = connectFromOwnHost();
        send(c, tc::guestLogin("g" + std::to_string(++guests)));
        recorder.take();
        return world->clientByHandle(c->handle);
    }

    void deliver(clientData* to, const zun::packet& built, unsigned cutBytes)
    {
        zun::packet message = arrived(built, cutBytes);
        receiveData(transport.get(), to->handle, &message);
    }

    bool chatSent(const char* text)
    {
        for (const auto& m : ofType(recorder.take(), textMessageType)) {
            testsupport::readMessage r(m);
            r.u(5);
            if (r.u(2) == static_cast<unsigned>(textSubType::chatLine) && r.s().find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(messageEndFixture, aChatLineClaimingMoreThanArrivedIsDropped)
{
    clientData* ann = freshGuest();
    clock.advance(chatIntervalMs);
    // A string of 150 characters (a two-byte prefix) of which "hello" arrived.
    zun::packet claim;
    claim.writeUInt(static_cast<unsigned>(tc::clientType::chatInput), 4);
    claim.writeUChar(64 | (150 & 63));
    claim.writeUChar(150 / 64);
    for (char c : std::string("hello"))
        claim.writeUChar(static_cast<unsigned char>(c));
    log.clear();
    deliver(ann, claim, 0);
    EXPECT_FALSE(chatSent("hello"));
    EXPECT_FALSE(log.has(": hello"));
    EXPECT_EQ(log.count("ERROR - " + droppedLine("chatInput") + "g1"), 1) << testing::PrintToString(log.lines);
    EXPECT_EQ(ann->lastChatMs, 0u);

    // The line arrives whole at once after: nothing of the cut one counted.
    deliver(ann, tc::chatInput("hello"), 0);
    EXPECT_TRUE(chatSent("hello"));
}

TEST_F(messageEndFixture, everyMessageCutShortIsDroppedBeforeItActs)
{
    struct row {
        const char* what;
        const char* type;
        // Readies the sender (or puts another in its place) and gives the
        // message, whole.
        std::function<zun::packet(clientData*& sender)> message;
        // Whether the message took effect.
        std::function<bool(clientData* sender)> acted;
    };
    brick* target = nullptr;
    tc::playerInputState input;
    input.typing = true;
    input.camera = tc::vec3{1, 2, 3};
    input.reported = tc::playerInputState::motion{{0, 5, 0}, {1, 0, 1}};
    tc::carWheel wheel;
    wheel.radius = 1;
    wheel.typeId = static_cast<unsigned>(wheelType);
    tc::carSpecialBrick wheelBrick;
    wheelBrick.typeId = static_cast<unsigned>(wheelType);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto loading = [](clientData* c) { return c->pendingCar != nullptr; };
    const std::vector<row> rows = {
        {"a guest's login", "clientLogin",
         [&](clientData*& sender) {
             sender = connectFromOwnHost();
             return tc::guestLogin("newcomer");
         },
         [](clientData* c) { return c->admitted(); }},
        {"input with typing, camera and position", "playerInput", [&](clientData*&) { return tc::playerInput(input); },
         [](clientData* c) { return c->typing; }},
        {"a plant", "plantBrick", [](clientData*&) { return testsupport::basicPlant(0, 20, 0); },
         [](clientData* c) { return !c->ownBricks.empty() || !c->paces.heldBackBuilds.empty(); }},
        {"a selection box", "selectionBox", [](clientData*&) { return tc::selectionBox({-4, 0, -4}, {4, 8, 4}); },
         [](clientData* c) { return c->lastSelectionMs.has_value(); }},
        {"a Lua access request", "luaAccessRequest", [](clientData*&) { return tc::luaAccessRequest(digest); },
         [](clientData* c) { return c->evalAccess; }},
        {"evaluated code", "evalCode",
         [](clientData*& sender) {
             sender->evalAccess = true;
             return tc::evalCode(digest, "evaluated = 1");
         },
         [&](clientData*) { return number("evaluated") == 1; }},
        {"a click along no ray", "clickRay", [&](clientData*&) { return tc::clickRay(true, {0, 5, 0}, {nan, 0, 1}); },
         [&](clientData*) { return log.has("clicked along a ray that is not a number"); }},
        {"a wrench submission", "submitWrench",
         [&](clientData*& sender) {
             target = new brick();
             target->widthStuds = target->heightPlates = target->lengthStuds = 1;
             target->gridY = 40;
             EXPECT_TRUE(world->addBrick(target, true, true, false));
             sender->wrenchBrick = target;
             tc::brickSettings named;
             named.name = "door";
             return tc::submitBrickWrench(named);
         },
         [&](clientData* c) { return !c->wrenchBrick && target->brickName == "door"; }},
        {"a car's header", "loadCar", [](clientData*&) { return tc::loadCarHeader(2, 0, true, {0, 10, 0}); },
         loading},
        {"a car's lights", "loadCar", [](clientData*&) { return tc::loadCarLights({tc::carLight{}, tc::carLight{}}); },
         loading},
        {"a car's wheels", "loadCar", [&](clientData*&) { return tc::loadCarWheels({wheel, wheel}); }, loading},
        {"a car's basic bricks", "loadCar",
         [](clientData*&) { return tc::loadCarBasicBricks({tc::carBasicBrick{}, tc::carBasicBrick{}}); }, loading},
        {"a car's special bricks", "loadCar",
         [&](clientData*&) { return tc::loadCarSpecialBricks({wheelBrick, wheelBrick}); }, loading},
        {"a chat line", "chatInput", [](clientData*&) { return tc::chatInput("hello"); },
         [&](clientData*) { return chatSent("hello"); }},
        {"node colours", "appearancePrefs",
         [](clientData*&) { return tc::appearancePrefs(3, {{"head", 1, 2, 3}, {"torso", 4, 5, 6}}); },
         [](clientData* c) { return c->nodeNames.size() == 2; }},
        {"leaving the admin orb", "adminOrbToggle", [](clientData*&) { return tc::adminOrbLeave({0, 20, 0}); },
         [&](clientData*) { return number("orbCalls") > 0; }},
        {"a ping reply", "pingReply",
         [](clientData*& sender) {
             sender->awaitingPing = true;
             return tc::pingReply(sender->pingId);
         },
         [](clientData* c) { return !c->awaitingPing; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(run("evaluated, orbCalls = nil, nil"));
        clock.advance(1000);
        clientData* sender = freshGuest();
        zun::packet whole = r.message(sender);
        log.clear();
        recorder.take();

        deliver(sender, whole, 1);
        EXPECT_FALSE(r.acted(sender));
        EXPECT_EQ(log.count("ERROR - " + droppedLine(r.type)), 1) << testing::PrintToString(log.lines);

        deliver(sender, whole, 0);
        EXPECT_TRUE(r.acted(sender));
        EXPECT_EQ(log.count(droppedLine(r.type)), 1);
    }
}

TEST_F(messageEndFixture, aCutBrickMessageLeavesTheLoadAsItWas)
{
    clientData* bob = freshGuest();
    tc::carBasicBrick plate;
    plate.width = 4;
    plate.length = 4;
    tc::carBasicBrick top = plate;
    top.height = 1;
    zun::packet bricks = tc::loadCarBasicBricks({plate, top});
    for (const zun::packet& m :
         {tc::loadCarHeader(2, 0, false, {0, 10, 0}), tc::loadCarLights({}), tc::loadCarWheels({})})
        deliver(bob, m, 0);
    ASSERT_NE(bob->pendingCar, nullptr);

    deliver(bob, bricks, 1);
    EXPECT_EQ(bob->pendingBasicLeft, 2);
    EXPECT_EQ(bob->pendingBricksReceived, 0);
    EXPECT_TRUE(bob->pendingCar->carBricks.empty());

    // Sent again whole, it completes the load: both bricks are placed.
    deliver(bob, bricks, 0);
    EXPECT_EQ(bob->pendingCar, nullptr);
    EXPECT_EQ(bob->ownBricks.size(), 2u);
}

TEST_F(messageEndFixture, aCutDigestIsNotCountedAsWrong)
{
    clientData* ann = freshGuest();
    ann->evalAccess = true;
    const std::string wrong(64, 'a');
    log.clear();
    // Cut into the digest: the request's last field, or before evalCode's
    // two-byte source.
    deliver(ann, tc::luaAccessRequest(wrong), 1);
    // A second apart: a client's bad input logs one line of a kind a second.
    clock.advance(1000);
    deliver(ann, tc::evalCode(wrong, "x"), 3);
    EXPECT_EQ(ann->wrongDigests, 0);
    EXPECT_FALSE(log.has("Client failed to send eval password"));
    EXPECT_TRUE(ofType(recorder.take(), luaAccessResultType).empty());
    EXPECT_EQ(log.count(droppedLine("luaAccessRequest")), 1);
    EXPECT_EQ(log.count(droppedLine("evalCode")), 1);

    // Whole, the same digest counts.
    deliver(ann, tc::luaAccessRequest(wrong), 0);
    EXPECT_EQ(ann->wrongDigests, 1);
}

// A message cut short writes the one line that drops it: no bits past its
// end decide another, nor spend the sender's allowance of lines.
TEST_F(messageEndFixture, aMessageCutShortLogsNoLineOfItsOwn)
{
    struct row {
        const char* what;
        const char* type;
        std::function<zun::packet(clientData* sender)> message;
        // The handler's own line, which the whole message writes.
        const char* line;
    };
    tc::playerInputState unpainted;
    unpainted.paint = tc::colour4{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1};
    auto plainBrick = [this](clientData* sender) {
        brick* b = new brick();
        b->widthStuds = b->heightPlates = b->lengthStuds = 1;
        b->gridY = 40 + 4 * static_cast<uint16_t>(guests);
        EXPECT_TRUE(world->addBrick(b, true, true, false));
        sender->wrenchBrick = b;
    };
    const std::vector<row> rows = {
        {"a paint colour that is not a number", "playerInput", [&](clientData*) { return tc::playerInput(unpainted); },
         "is not a number; no paint."},
        {"wheel settings for a brick that is no wheel", "submitWrench",
         [&](clientData* sender) {
             plainBrick(sender);
             return tc::submitWheelWrench({});
         },
         "wheel wrench data for non-wheel brick"},
        {"steering settings for a brick that is no steering", "submitWrench",
         [&](clientData* sender) {
             plainBrick(sender);
             return tc::submitSteeringWrench({});
         },
         "steering wrench data for non-steering brick"},
    };
    zun::logger::setDebug(true);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        clock.advance(1000);
        clientData* sender = freshGuest();
        zun::packet whole = r.message(sender);
        log.clear();
        deliver(sender, whole, 1);
        EXPECT_EQ(log.count(droppedLine(r.type)), 1) << testing::PrintToString(log.lines);
        EXPECT_EQ(log.count(r.line), 0) << testing::PrintToString(log.lines);
        clock.advance(1000);
        deliver(sender, whole, 0);
        EXPECT_EQ(log.count(r.line), 1) << testing::PrintToString(log.lines);
    }
    zun::logger::setDebug(false);
}
