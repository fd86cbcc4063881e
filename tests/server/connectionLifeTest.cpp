/*
 * Tests what happens when a client's connection ends: connections that never log in, refused
 * logins, admitted players whose leave is announced, leave listeners that kick others, and the
 * emitter and driven car a leaver leaves behind. Further tests send console lines to clients with
 * Lua access and check that a send which logs is not forwarded again. lifeFixture registers a Lua
 * "clientLeave" listener that counts calls in `leaves` and keeps the leaver's id in `leftId`. Each
 * test calls recorder.take() to set aside earlier messages, then checks only what the step under
 * test sent.
 */
#include "handlerFixture.h"

#include "brickCar.h"
#include "dynamic.h"
#include "emitter.h"

#include <functional>
#include <string>
#include <vector>

using testsupport::chatLines;
using testsupport::handlerFixture;
using testsupport::listed;
using testsupport::ofType;
using testsupport::playerLists;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// The leaves announced in the messages; anything else there is a fault.
std::vector<listed> playersLeft(const std::vector<recordedMessage>& sent)
{
    // Each player-list entry must be a reliable list change that removes a player. A join fails
    // the calling test but is still returned, so the count checks that follow still run.
    std::vector<listed> out = playerLists(sent);
    for (const listed& l : out) {
        EXPECT_TRUE(l.listChange);
        EXPECT_FALSE(l.joined) << "a join where only leaves were expected";
        EXPECT_TRUE(l.reliable);
    }
    return out;
}

// Installs a log callback for its lifetime, as start-up installs the console
// mirror; the test's own capture is gone meanwhile.
struct consoleMirror {
    explicit consoleMirror(std::function<void(std::string)> callback) { zun::logger::setCallback(std::move(callback)); }
    ~consoleMirror() { zun::logger::setCallback(nullptr); }
    // Copying is deleted so that only one object's destructor clears the callback.
    consoleMirror(const consoleMirror&) = delete;
    consoleMirror& operator=(const consoleMirror&) = delete;
};

struct lifeFixture : handlerFixture {
    void SetUp() override
    {
        handlerFixture::SetUp();
        // The listener stores -1 when it gets no record, so `leftId` shows whether a record was
        // passed at all.
        ASSERT_TRUE(run(R"(
            leaves = 0
            function left(c) leaves = leaves + 1 leftId = c and c.id or -1 end
            registerEventListener("clientLeave", "left")
        )"));
    }
};

} // namespace

TEST_F(lifeFixture, aConnectionThatNeverLogsInComesAndGoesUnnoticed)
{
    clientData* other = guest("ann");
    // One round runs plain and one after a file-list request, so a connection that only asked for
    // content is also dropped without any broadcast.
    for (bool askedForFiles : {false, true}) {
        SCOPED_TRACE(askedForFiles);
        log.clear();
        clientData* client = connect();
        ASSERT_NE(client, nullptr);
        zun::serverClientHandle* handle = client->handle;
        const std::string ip = handle->getIP();
        // A fresh connection starts unnamed, awaiting login and allowed to build, and is appended
        // at the end of the client list.
        EXPECT_EQ(client->playerName, "Unnamed");
        EXPECT_TRUE(client->awaitingLogin);
        EXPECT_TRUE(client->canBuild);
        EXPECT_EQ(world->clients.back(), client);
        EXPECT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.has("Someone attempted to connect, IP: " + ip));
        if (askedForFiles) {
            send(client, testclient::fileListRequest());
        }
        // The connect's own output is set aside so that only what the leave sends is checked.
        recorder.take();
        log.clear();
        leave(client);
        EXPECT_EQ(world->clientByHandle(handle), nullptr);
        // An unlogged connection's leave sends no message at all and never runs the script
        // listener.
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.has("Someone attempted to disconnect, IP: " + ip));
        EXPECT_EQ(number("leaves"), 0);
    }
    // After both rounds only ann remains, so neither connection leaves a record behind.
    EXPECT_EQ(world->clients, std::vector<clientData*>{other});
}

TEST_F(lifeFixture, aRefusedLoginLeavesWithoutTellingAnyoneOrTheScripts)
{
    clientData* ann = guest("ann");
    clientData* client = connect();
    ASSERT_NE(client, nullptr);
    zun::serverClientHandle* handle = client->handle;
    // The connect's output is set aside so the check below sees only messages from the refused
    // login.
    recorder.take();
    // A colour that is not a number is refused, and the connection with it.
    send(client, testclient::guestLogin("bob", {std::nanf(""), 1, 1}));
    // The refusal removes the record at once, without a separate leave.
    EXPECT_EQ(world->clientByHandle(handle), nullptr);
    EXPECT_EQ(world->clients, std::vector<clientData*>{ann});
    EXPECT_EQ(number("leaves"), 0);
    EXPECT_TRUE(playersLeft(recorder.take()).empty());
}

TEST_F(lifeFixture, anAdmittedPlayersLeaveIsToldToEveryoneElse)
{
    // Physics and a box type are set up before bob is given an avatar through spawnPlayer.
    withPhysics();
    boxType();
    clientData* ann = guest("ann");
    clientData* bob = guest("[b]ob");
    // This record connects after bob's join and never logs in, so it must not hear of bob's leave.
    clientData* waiting = connect();
    clientData* cid = guest("cid");
    world->spawnPlayer(bob, 0, 10, 0);
    // The avatar's id and bob's own id and handle are read now, because bob's record and avatar
    // are gone after the leave.
    const int32_t avatarId = bob->player->netId;
    // Both queued for respawn; only bob's entry goes.
    world->respawnQueue = {cid, bob};
    // The due times run in step with the queue. Removing bob's entry must drop 6000 and keep cid's
    // 5000.
    world->respawnDueMs = {5000, 6000};
    const int32_t bobId = bob->netId;
    zun::serverClientHandle* handle = bob->handle;
    recorder.take();
    log.clear();

    leave(bob);
    EXPECT_EQ(world->clientByHandle(handle), nullptr);
    // The remaining records keep their order.
    EXPECT_EQ(world->clients, (std::vector<clientData*>{ann, waiting, cid}));
    EXPECT_EQ(world->dynamicByNetId(avatarId), nullptr);
    EXPECT_EQ(world->respawnQueue, std::vector<clientData*>{cid});
    EXPECT_EQ(world->respawnDueMs, std::vector<uint32_t>{5000});
    EXPECT_EQ(number("leaves"), 1);
    // The listener gets bob's client id, not the id of the avatar body.
    EXPECT_EQ(number("leftId"), bobId);
    EXPECT_TRUE(log.has("[b]ob_Guest left."));

    std::vector<recordedMessage> sent = recorder.take();
    // The avatar's removal, the leaves to every other record that heard of
    // bob in order (not the one that connected after bob joined and has not
    // logged in), the chat line and the sound.
    std::vector<unsigned> types;
    for (const recordedMessage& m : sent)
        types.push_back(m.type());
    // Besides the four trailing messages checked by type, at least the avatar's removal must come
    // before them.
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ(std::vector<unsigned>(types.end() - 4, types.end()),
              (std::vector<unsigned>{playerListUpdateType, playerListUpdateType, textMessageType, startSoundType}));
    // There are two leaves, to ann and then cid, in client-list order. The record waiting for
    // login gets none.
    std::vector<listed> left = playersLeft(sent);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].to, ann->handle);
    EXPECT_EQ(left[1].to, cid->handle);
    for (const listed& l : left) {
        EXPECT_EQ(l.name, "[b]ob_Guest");
        EXPECT_EQ(l.id, static_cast<unsigned>(bobId));
    }
    // The chat line carries a colour tag, and the bracket in bob's name comes escaped with a
    // backslash.
    EXPECT_EQ(chatLines(sent), std::vector<std::string>{"[colour='FF0000FF']\\[b]ob_Guest has disconnected."});
    readMessage sound(sent.back());
    // The five-bit message type is skipped. The next ten bits are the sound's index, which must be
    // the "PlayerLeave" sound.
    sound.u(5);
    EXPECT_EQ(static_cast<int>(sound.u(10)), world->findSound("PlayerLeave"));
    // The sound has no single recipient, unlike the per-client leaves.
    EXPECT_EQ(sent.back().to, nullptr);
    bool removalBeforeLeaves = false;
    // Messages are scanned up to the first list update. The avatar's removal, with no single
    // recipient, must already have been sent by then.
    for (const recordedMessage& m : sent) {
        if (m.type() == playerListUpdateType)
            break;
        if (m.type() == addOrRemoveDynamicType && m.to == nullptr)
            removalBeforeLeaves = true;
    }
    EXPECT_TRUE(removalBeforeLeaves);
}

TEST_F(lifeFixture, anAdmittedUnnamedPlayerLeavesWithoutChatOrSound)
{
    clientData* ann = guest("ann");
    clientData* client = connect();
    // Clearing awaitingLogin and admitting the record by hand gives an admitted player that kept
    // the default name.
    client->awaitingLogin = false;
    world->admitClient(client);
    recorder.take();
    log.clear();
    leave(client);
    std::vector<recordedMessage> sent = recorder.take();
    std::vector<listed> left = playersLeft(sent);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].to, ann->handle);
    EXPECT_EQ(left[0].name, "Unnamed");
    // The single leave is the only message: an unnamed leaver gets no chat line or sound, although
    // its leave is still logged.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(log.has("Unnamed left."));
}

TEST_F(lifeFixture, aLeaveListenerMayKickAnyone)
{
    // kickClient is made callable from the Lua listener.
    defineKickClient();
    clientData* ann = guest("ann");
    clientData* bob = guest("bob");
    clientData* cid = guest("cid");
    const int32_t bobId = bob->netId, cidId = cid->netId;
    // Kicking the leaving client does nothing more: one leave, one event.
    ASSERT_TRUE(run("function left(c) leaves = leaves + 1 kickClient(c.id) end"));
    leave(bob);
    EXPECT_EQ(world->clients, (std::vector<clientData*>{ann, cid}));
    EXPECT_EQ(number("leaves"), 1);
    std::vector<recordedMessage> sent = recorder.take();
    std::vector<listed> left = playersLeft(sent);
    // ann and cid each still get bob's leave once. The kick inside the listener adds no second
    // leave.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, static_cast<unsigned>(bobId));
    EXPECT_EQ(left[1].id, static_cast<unsigned>(bobId));
    EXPECT_EQ(chatLines(sent).size(), 1u);

    // Kicking another client runs its whole leave first; the first leave
    // then goes on among those who remain.
    ASSERT_TRUE(run("leaves = 0 function left(c) leaves = leaves + 1 if c.id ~= " + std::to_string(cidId) +
                    " then kickClient(" + std::to_string(cidId) + ") end end"));
    // ann's leave runs the listener for ann, which kicks cid. cid's own leave runs the listener
    // again, and the id check stops a second kick there.
    leave(ann);
    EXPECT_TRUE(world->clients.empty());
    // Two events run, for ann and cid, and each leave gives one chat line.
    EXPECT_EQ(number("leaves"), 2);
    sent = recorder.take();
    EXPECT_EQ(chatLines(sent).size(), 2u);
    for (const listed& l : playersLeft(sent))
        EXPECT_EQ(l.id, static_cast<unsigned>(cidId)) << "ann's leave reached nobody: nobody remains";
}

TEST_F(lifeFixture, theLeaverLosesItsOrbEmitter)
{
    clientData* bob = guest("bob");
    emitterType* orb = namedEmitterType("orbEmitter");
    bob->orbEmitter = world->addEmitter(orb, 0, 10, 0, true);
    ASSERT_NE(bob->orbEmitter, nullptr);
    leave(bob);
    // bob's orb was the only emitter, so an empty list shows that the leave removed it.
    EXPECT_TRUE(world->emitters.empty());
}

TEST_F(lifeFixture, consoleLinesReachOnlyClientsWithLuaAccess)
{
    clientData* ann = guest("ann");
    guest("bob"); // without Lua access: never sent a line
    clientData* cid = guest("cid");
    // Only ann and cid may get console lines.
    ann->evalAccess = true;
    cid->evalAccess = true;
    std::vector<std::string> lines;
    // The mirror both keeps each line and forwards it, so each sent message can be matched to the
    // exact text that was logged.
    consoleMirror mirror([&](std::string line) {
        lines.push_back(line);
        updateClientConsoles(line);
    });
    zun::info("hello consoles");
    zun::error("something broke");
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(lines.size(), 2u);
    // Two lines to two clients make four messages: for each line in turn, ann's first and then
    // cid's.
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].to, (i % 2 == 0 ? ann : cid)->handle);
        EXPECT_TRUE(sent[i].reliable);
        readMessage r(sent[i]);
        // Each message holds a five-bit type, a two-bit subtype and then the line as a string.
        EXPECT_EQ(r.u(5), textMessageType);
        EXPECT_EQ(r.u(2), static_cast<unsigned>(textSubType::consoleLine));
        EXPECT_EQ(r.s(), lines[i / 2]);
        // The reader ends exactly where the message ends, so nothing follows the string.
        EXPECT_EQ(r.p.getStreamPos(), sent[i].message.getStreamPos());
    }
    // Error lines carry the "ERROR - " prefix in the mirrored text.
    EXPECT_NE(lines[1].find("ERROR - something broke"), std::string::npos);

    // With access withdrawn from both, a line reaches nobody.
    ann->evalAccess = cid->evalAccess = false;
    zun::info("to nobody");
    EXPECT_TRUE(recorder.take().empty());

    // Without a world nothing is sent and nothing breaks.
    common_lua = nullptr;
    cid->evalAccess = true;
    zun::info("no world");
    EXPECT_TRUE(recorder.take().empty());
    // The world pointer is put back so nothing later in the test runs without a world.
    common_lua = world.get();
}

namespace {

// A sink that logs whenever it sends, as a failing transport would.
struct loggingSink : testsupport::recorderSink {
    bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
    {
        // This logs from inside every send. If that line were forwarded, it would send again,
        // which would log again, without end.
        zun::info("sending to a console");
        return recorderSink::sendToClient(handle, message, reliable);
    }
};

} // namespace

TEST_F(lifeFixture, consoleForwardingNeverFeedsItself)
{
    clientData* ann = guest("ann");
    ann->evalAccess = true;
    loggingSink sink;
    world->sink = &sink;
    {
        // The mirror is scoped to this block, so the callback is cleared before the fixture's
        // recorder is put back in place of the local sink.
        consoleMirror mirror(updateClientConsoles);
        zun::info("one line");
    }
    world->sink = &recorder;
    // Exactly one message goes out: the line logged from within the send was not forwarded.
    ASSERT_EQ(sink.sent.size(), 1u);
    readMessage r(sink.sent[0]);
    // Seven bits are skipped: the five-bit type and the two-bit subtype, as in the test above.
    r.u(7);
    EXPECT_NE(r.s().find("one line"), std::string::npos);
}

namespace {

struct carLife : testsupport::carHandlerFixture {};

} // namespace

TEST_F(carLife, aDriverWhoLeavesLeavesTheCarFree)
{
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    clientData* driver = guest("dan");
    // The car is marked occupied and linked to the driver by hand.
    car->occupied = true;
    driver->drivenCar = car;
    leave(driver);
    // The car stays in the world; only its occupied flag is cleared.
    ASSERT_EQ(world->brickCars, std::vector<brickCar*>{car});
    EXPECT_FALSE(car->occupied);
}
