/*
 * Tests the server's login handling against a fixture world, with every sent message recorded and
 * every log line captured. Guest names are checked for truncation, word filtering, control-byte
 * removal and duplicate suffixes. Tests also cover the order of messages on admission, join
 * listeners that kick, client version checks, refused verified logins, ignored second logins and
 * bad colours. The file list is checked for its pacing: a count, then descriptions a share per
 * tick, paused while the client's reliable window is full. A connection without an admitted record
 * may only log in or answer pings.
 */
#include "handlerFixture.h"

#include "brickLoader.h"
#include "clock.h"
#include "contentLimits.h"
#include "customContent.h"
#include "customFiles.h"
#include "login.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

using testclient::fileListRequest;
using testclient::guestLogin;
using testsupport::chatLines;
using testsupport::handlerFixture;
using testsupport::listed;
using testsupport::ofType;
using testsupport::playerLists;
using testsupport::keywordOf;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// The "connected." chat line is expected to begin with this colour tag.
constexpr const char* red = "[colour='FF0000FF']";

// Adds a two-word filter to the base fixture so name tests can check both replacement and outright
// removal.
struct loginFixture : handlerFixture {
    void SetUp() override
    {
        handlerFixture::SetUp();
        // The lists pair by index: "bad" becomes "****" and "worse" is removed, so "My BAD-guy!"
        // turns into "my ****-guy" and "Worse" leaves an empty name, which is kicked.
        world->nonoWords = {"bad", "worse"};
        world->nonoReplacements = {"****", ""};
    }

    // Fixes the key and a grey colour so callers vary only the name.
    static zun::packet verifiedLogin(const std::string& name)
    {
        return testclient::verifiedLogin(name, "0123456789abcdef", {0.5f, 0.5f, 0.5f});
    }

    // Searches each message's raw bytes, so a name is found even inside a binary field; an empty
    // list gives false.
    static bool anyMentions(const std::vector<recordedMessage>& sent, const std::string& text)
    {
        for (const recordedMessage& m : sent) {
            const auto& bytes = m.message.data;
            if (std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end())
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(loginFixture, guestNamesFollowTheNameRules)
{
    struct row {
        const char* what;
        std::string requested;
        std::string expected; // empty: kicked
        std::string chatName; // as it appears in the "connected." line
    };
    // Thirty characters plus "_Guest" would make 36; the row expects the suffix cut to "_G",
    // giving 32. The 249 and 250 rows straddle a length limit: 249 plus the six-byte suffix is
    // 255, 250 plus it is 256.
    const std::string thirty(30, 'a');
    const std::vector<row> rows{
        {"plain name", "bob", "bob_Guest", "bob_Guest"},
        {"30 characters keep 2 of the suffix", thirty, thirty + "_G", thirty + "_G"},
        {"249 characters are cut to 32", std::string(249, 'c'), std::string(32, 'c'), std::string(32, 'c')},
        {"250 characters are too long with the suffix", std::string(250, 'd'), "", ""},
        {"a filtered word is replaced, lower-cased", "My BAD-guy!", "my ****-guy_Guest", "my ****-guy_Guest"},
        {"a name made only of a removed word is empty", "Worse", "", ""},
        {"empty", "", "", ""},
        {"control bytes are dropped", std::string("z\x01o\x1F") + "e\x7F", "zoe_Guest", "zoe_Guest"},
        {"nothing but control bytes", std::string("\x01\x02\x7F", 3), "", ""},
        {"bytes above 0x7F are kept", "h\xC3\xA9", "h\xC3\xA9_Guest", "h\xC3\xA9_Guest"},
        {"a bracket is escaped in chat only", "[b]x", "[b]x_Guest", "\\[b]x_Guest"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        clientData* bystander = connect(); // connected, never logged in: still told
        clientData* client = connect();
        ASSERT_NE(client, nullptr);
        zun::serverClientHandle* handle = client->handle;
        IPaddress address = handle->clientAddress;
        // Cleared per row so the exact log counts below see only this login.
        log.clear();
        send(client, guestLogin(r.requested, {0.25f, 0.5f, 0.75f}));
        std::vector<recordedMessage> sent = recorder.take();

        // A refused name is kicked silently: no message to anyone, no join line, and no error in
        // the log.
        if (r.expected.empty()) {
            EXPECT_EQ(world->clientByHandle(handle), nullptr);
            EXPECT_EQ(kickReasonAt(address), zun::kickReasonGame);
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(log.count("now known as"), 0);
            EXPECT_TRUE(log.errors().empty());
        } else {
            ASSERT_EQ(world->clientByHandle(handle), client);
            EXPECT_EQ(client->playerName, r.expected);
            EXPECT_TRUE(client->admitted());
            EXPECT_EQ(client->playerColor[0], 0.25f);
            EXPECT_EQ(client->playerColor[2], 0.75f);
            // Zero means no kick was recorded for this address.
            EXPECT_EQ(kickReasonAt(address), 0u);
            EXPECT_EQ(log.count("New guest from " + handle->getIP() + " now known as " + r.expected +
                                " their netID is " + std::to_string(client->netId)),
                      1);
            // The raw name goes to every record, the escaped one into the chat.
            std::vector<listed> joined = playerLists(sent);
            // At least two updates: one to the bystander and one to the new client itself.
            ASSERT_GE(joined.size(), 2u);
            EXPECT_EQ(joined[0].name, r.expected);
            EXPECT_EQ(joined[0].id, static_cast<unsigned>(client->netId));
            // Exactly one chat line, so nothing else is announced in chat on a guest join.
            EXPECT_EQ(chatLines(sent), (std::vector<std::string>{red + r.chatName + " connected."}));
            leave(client);
        }
        leave(bystander);
        // Drops the leave messages so the next row starts from an empty recording.
        recorder.take();
    }
}

TEST_F(loginFixture, aDuplicateNameDrawsItsSuffixUntilItIsUnique)
{
    // Seeding 7 and drawing twice gives the two suffixes the server will draw once it is reseeded
    // the same way.
    std::srand(7);
    const std::string first = std::to_string(std::rand());
    const std::string second = std::to_string(std::rand());

    clientData* bob = guest("bob");
    ASSERT_EQ(bob->playerName, "bob_Guest");

    // Reseeded so the server's first draw matches first.
    std::srand(7);
    clientData* another = guest("bob");
    EXPECT_EQ(another->playerName, "bob_Guest_" + first);

    // Names differ by case: no suffix.
    EXPECT_EQ(guest("BOB")->playerName, "BOB_Guest");

    // The first draw is taken now: the name is drawn again.
    std::srand(7);
    // With "bob_Guest_" + first already taken, the server's first draw collides and it draws
    // again, yielding second.
    EXPECT_EQ(guest("bob")->playerName, "bob_Guest_" + second);
}

TEST_F(loginFixture, admissionSendsItsMessagesInOrder)
{
    boxType();
    toolType("Wrench");
    withCatalogue();
    clientData* ann = guest("ann");
    clientData* waiting = connect();
    clientData* client = connect();
    // Only the last nine decimal digits of the steady clock are expected in the 32-bit field:
    // 1234567890123 gives 567890123.
    clock.steady = 1234567890123ull;
    ASSERT_TRUE(run(R"(
        function joined(c) joins = (joins or 0) + 1 joinedId = c.id end
        registerEventListener("clientJoin", "joined")
    )"));
    send(client, guestLogin("zed"));
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_GE(sent.size(), 6u);

    // loginAccepted, to the new client only.
    EXPECT_EQ(sent[0].to, client->handle);
    EXPECT_TRUE(sent[0].reliable);
    readMessage accepted(sent[0]);
    // Every message starts with a five-bit type.
    EXPECT_EQ(accepted.u(5), loginAcceptedType);
    EXPECT_TRUE(accepted.bit());
    EXPECT_EQ(accepted.u(32), 567890123u);
    EXPECT_EQ(accepted.u(10), static_cast<unsigned>(catalogue->specialCount));
    EXPECT_EQ(accepted.u(10), 2u); // the item's model is a dynamic type too
    EXPECT_EQ(accepted.u(10), 1u);

    // playerJoined to every record, logged in or not, in list order.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[1 + i].type(), playerListUpdateType);
        EXPECT_TRUE(sent[1 + i].reliable);
    }
    EXPECT_EQ(sent[1].to, ann->handle);
    EXPECT_EQ(sent[2].to, waiting->handle);
    EXPECT_EQ(sent[3].to, client->handle);

    // "PlayerConnect" to all, not positional, pitch and volume 1.
    EXPECT_EQ(sent[4].to, nullptr);
    readMessage sound(sent[4]);
    EXPECT_EQ(sound.u(5), startSoundType);
    EXPECT_EQ(sound.u(10), static_cast<unsigned>(world->findSound("PlayerConnect")));
    EXPECT_FALSE(sound.bit());
    EXPECT_TRUE(sound.bit());
    EXPECT_EQ(sound.f(), 1.0f);
    EXPECT_EQ(sound.f(), 1.0f);

    // The chat line comes right after the sound and before the world data.
    EXPECT_EQ(chatLines({sent[5]}), (std::vector<std::string>{std::string(red) + "zed_Guest connected."}));
    // The first half follows, to the client alone, starting with the environment.
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(keywordOf(sent[6]), "environment");
    for (std::size_t i = 6; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].to, client->handle) << i;
    // The event comes last, once, with the admitted client.
    EXPECT_EQ(number("joins"), 1);
    EXPECT_EQ(number("joinedId"), client->netId);
}

TEST_F(loginFixture, aJoinListenerMayKickTheNewPlayer)
{
    // Makes kickClient callable from the script.
    defineKickClient();
    clientData* other = guest("ann");
    ASSERT_TRUE(run(R"(
        function throwOut(c) kickClient(c.id) end
        registerEventListener("clientJoin", "throwOut")
    )"));
    clientData* client = connect();
    zun::serverClientHandle* handle = client->handle;
    send(handle, guestLogin("zed"));
    EXPECT_EQ(world->clientByHandle(handle), nullptr);
    // Only ann remains after the listener kicks the new client during its own admission.
    EXPECT_EQ(world->clients, std::vector<clientData*>{other});
    // Announced, then gone: the others hear both.
    std::vector<listed> changes = playerLists(recorder.take());
    ASSERT_FALSE(changes.empty());
    // The last list change is a leave for the new name, so it was announced and then removed.
    EXPECT_FALSE(changes.back().joined);
    EXPECT_EQ(changes.back().name, "zed_Guest");
}

TEST_F(loginFixture, versionsOtherThanTheCurrentOneAreKicked)
{
    struct row {
        uint32_t version;
        bool admitted;
        bool logged;
    };
    // Per version: whether it is admitted and whether the outdated-version line is logged; only
    // 10018 gets in, and 500 is kicked without that line.
    for (const row& r : std::vector<row>{{10018, true, false}, {500, false, false}, {10017, false, true},
                                         {0, false, true}, {0xFFFFFFFFu, false, true}}) {
        SCOPED_TRACE(r.version);
        clientData* client = connect();
        zun::serverClientHandle* handle = client->handle;
        IPaddress address = handle->clientAddress;
        log.clear();
        send(handle, guestLogin("vic", {}, r.version));
        EXPECT_EQ(world->clientByHandle(handle) != nullptr, r.admitted);
        EXPECT_EQ(kickReasonAt(address), r.admitted ? 0u : zun::kickReasonGame);
        EXPECT_EQ(log.count("Kicking client with outdated client version!"), r.logged ? 1 : 0);
        // Kicked clients are already gone; only the admitted one needs to leave.
        if (r.admitted)
            leave(client);
        recorder.take();
    }
}

TEST_F(loginFixture, aFileListRequestKeepsTheClientWaitingForItsLogin)
{
    clientData* client = connect();
    send(client, fileListRequest());
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, client->handle);
    EXPECT_TRUE(sent[0].reliable);
    readMessage count(sent[0]);
    // Skips the type bits.
    count.u(5);
    EXPECT_EQ(count.s(), "numCustomFiles");
    EXPECT_EQ(count.u(16), 0u);
    // The read ends where the message ends, so nothing follows the count.
    EXPECT_EQ(count.p.getStreamPos(), sent[0].message.getStreamPos());
    EXPECT_TRUE(log.has("Sending custom file list to client, files: 0"));
    // Answering the request does not admit the client.
    EXPECT_TRUE(client->awaitingLogin);

    // A second request is not answered again; the login still is.
    send(client, fileListRequest());
    EXPECT_TRUE(recorder.take().empty());
    send(client, guestLogin("amy"));
    EXPECT_EQ(client->playerName, "amy_Guest");
    EXPECT_FALSE(client->awaitingLogin);
}

TEST_F(loginFixture, theFileListDescribesEveryRegisteredFile)
{
    fileDescriptor file;
    file.fileId = 3;
    file.filePath = "car/horn.wav";
    file.fileKind = 1;
    file.fileSize = 4096;
    file.fileName = "horn.wav";
    file.fileChecksum = 0xDEADBEEF;
    world->customFiles = {file};
    clientData* client = connect();
    send(client, fileListRequest());
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    // The count comes first, then one description per file.
    EXPECT_EQ(keywordOf(sent[0]), "numCustomFiles");
    // Fields follow in this order: name, path, checksum, size, a four-bit kind and a sixteen-bit
    // id.
    readMessage d(sent[1]);
    d.u(5);
    EXPECT_EQ(d.s(), "customFileDescription");
    EXPECT_EQ(d.s(), "horn.wav");
    EXPECT_EQ(d.s(), "car/horn.wav");
    EXPECT_EQ(d.u(32), 0xDEADBEEFu);
    EXPECT_EQ(d.u(32), 4096u);
    EXPECT_EQ(d.u(4), 1u);
    EXPECT_EQ(d.u(16), 3u);
    EXPECT_EQ(sent[1].to, client->handle);
}

TEST_F(loginFixture, aFullRegistryIsListedOnceAShareATickWhileTheClientKeepsUp)
{
    // Fills the registry to its limit; the count and log line show that is 65535, the largest
    // value the sixteen-bit count holds.
    world->customFiles.resize(maxCustomFiles);
    for (std::size_t i = 0; i < maxCustomFiles; ++i) {
        world->customFiles[i].fileId = static_cast<int32_t>(i);
        world->customFiles[i].fileName = "f" + std::to_string(i);
    }
    clientData* client = connect();
    // A hundred requests before any login: one answer.
    for (int i = 0; i < 100; ++i)
        send(client, fileListRequest());
    std::vector<recordedMessage> sent = recorder.take();
    // The first request gets the count plus the first share; the other 99 get nothing.
    ASSERT_EQ(sent.size(), 1 + fileListDescriptionsPerTick);
    readMessage count(sent[0]);
    count.u(5);
    EXPECT_EQ(count.s(), "numCustomFiles");
    EXPECT_EQ(count.u(16), maxCustomFiles);
    EXPECT_EQ(log.count("Sending custom file list to client, files: 65535"), 1);

    // The rest a share a tick, in list order, while the client acknowledges.
    std::vector<unsigned> ids;
    // Skips the type, three strings, two 32-bit fields and the kind to reach the sixteen-bit id.
    auto takeIds = [&](const std::vector<recordedMessage>& messages) {
        for (const recordedMessage& m : messages) {
            EXPECT_EQ(keywordOf(m), "customFileDescription");
            EXPECT_EQ(m.to, client->handle);
            readMessage d(m);
            d.u(5);
            d.s();
            d.s();
            d.s();
            d.u(32);
            d.u(32);
            d.u(4);
            ids.push_back(d.u(16));
        }
    };
    takeIds({sent.begin() + 1, sent.end()});
    int ticks = 0;
    // The tick cap stops the loop if the list stalls, letting the size assertion fail instead of
    // hanging.
    while (ids.size() < maxCustomFiles && ticks++ < 10000) {
        continueCustomFileLists(*world);
        std::vector<recordedMessage> share = recorder.take();
        // No tick sends more than one share.
        ASSERT_LE(share.size(), fileListDescriptionsPerTick);
        takeIds(share);
    }
    ASSERT_EQ(ids.size(), maxCustomFiles);
    // Ids arrive in list order with none skipped or repeated.
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], i);
    // Once every description is sent, further ticks send nothing.
    continueCustomFileLists(*world);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(loginFixture, theListWaitsWhileTheClientLeavesReliableDatagramsUnacknowledged)
{
    world->customFiles.resize(1000);
    for (std::size_t i = 0; i < world->customFiles.size(); ++i)
        world->customFiles[i].fileId = static_cast<int32_t>(i);
    clientData* client = connect();
    // Datagrams the client has not acknowledged, filling its window.
    zun::packet filler = namedCommand("filler");
    // Sends reliable filler until the window has no room, as if the client had acknowledged
    // nothing.
    while (client->handle->reliableRoom() > 0)
        client->handle->send(&filler, true);
    send(client, fileListRequest());
    EXPECT_EQ(recorder.take().size(), 1u); // the count alone
    // Ten ticks with the window full send no descriptions.
    for (int i = 0; i < 10; ++i)
        continueCustomFileLists(*world);
    EXPECT_TRUE(recorder.take().empty());

    // Acknowledged, the list goes on where it stopped.
    for (zun::packet* p : client->handle->criticalPackets)
        delete p;
    client->handle->criticalPackets.clear();
    client->handle->unacknowledgedCount = 0;
    continueCustomFileLists(*world);
    std::vector<recordedMessage> share = recorder.take();
    // A full share is sent at once, beginning with a description.
    ASSERT_EQ(share.size(), fileListDescriptionsPerTick);
    readMessage d(share[0]);
    d.u(5);
    EXPECT_EQ(d.s(), "customFileDescription");
}

TEST_F(loginFixture, aVerifiedLoginIsRefusedAndItsNameShownToNobody)
{
    clientData* ann = guest("ann");
    ASSERT_TRUE(run(R"(
        function joined(c) joins = (joins or 0) + 1 end
        registerEventListener("clientJoin", "joined")
    )"));
    clientData* client = connect();
    zun::serverClientHandle* handle = client->handle;
    IPaddress address = handle->clientAddress;
    std::string ip = handle->getIP();
    // With no master server set, the login is refused before any name is accepted.
    send(handle, verifiedLogin("Mallory"));
    EXPECT_EQ(world->clientByHandle(handle), nullptr);
    EXPECT_EQ(kickReasonAt(address), zun::kickReasonGame);
    EXPECT_TRUE(log.has("Refusing a logged-in login from " + ip + ": no master server is set."));
    // The name is kept out of the log as well as out of every sent byte.
    EXPECT_FALSE(log.has("Mallory"));
    std::vector<recordedMessage> sent = recorder.take();
    EXPECT_FALSE(anyMentions(sent, "Mallory"));
    EXPECT_TRUE(playerLists(sent).empty());
    EXPECT_TRUE(chatLines(sent).empty());
    // No join event fires for a refused login.
    EXPECT_EQ(number("joins"), 0);
    EXPECT_EQ(world->clients, std::vector<clientData*>{ann});
}

TEST_F(loginFixture, aSecondLoginIsIgnored)
{
    zun::logger::setDebug(true);
    clientData* client = guest("amy");
    int32_t id = client->netId;
    // Not even the version is looked at: an admitted player is not kicked
    // for it, nor sent the file list again.
    for (zun::packet again : {guestLogin("eve"), verifiedLogin("eve"), guestLogin("eve", {}, 10017),
                              guestLogin("eve", {}, 500), fileListRequest()}) {
        send(client, again);
        EXPECT_TRUE(recorder.take().empty());
        ASSERT_EQ(world->clientByHandle(client->handle), client);
        EXPECT_EQ(client->playerName, "amy_Guest");
        EXPECT_EQ(client->netId, id);
    }
    // One ignore line per packet, five in all, the file list request included.
    EXPECT_EQ(log.count("Ignoring a second login"), 5);
}

TEST_F(loginFixture, aColourThatIsNotANumberIsKicked)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    clientData* ann = guest("ann");
    // Each colour component is tried non-finite in turn.
    for (const auto& [r, g, b] : std::vector<std::tuple<float, float, float>>{{nan, 1, 1}, {1, inf, 1}, {1, 1, -inf}}) {
        clientData* client = connect();
        zun::serverClientHandle* handle = client->handle;
        IPaddress address = handle->clientAddress;
        log.clear();
        send(handle, guestLogin("cal", {r, g, b}));
        EXPECT_EQ(world->clientByHandle(handle), nullptr);
        EXPECT_EQ(kickReasonAt(address), zun::kickReasonGame);
        // Unlike a refused name, a bad colour logs exactly one error.
        EXPECT_EQ(log.errors().size(), 1u);
        EXPECT_TRUE(recorder.take().empty());
    }
    // None of the three attempts leaves a record behind.
    EXPECT_EQ(world->clients, std::vector<clientData*>{ann});
}

TEST_F(loginFixture, anUnadmittedConnectionMayOnlyLogInAndAnswerPings)
{
    zun::logger::setDebug(true);
    withPhysics();
    withCatalogue();
    boxType();
    // Every type from 1 to 14 is sent before login, each with a body that would plant a brick if
    // read.
    for (unsigned type = 1; type <= 14; ++type) {
        SCOPED_TRACE(type);
        clientData* client = connect();
        // A body that would act if it were read: a basic brick to plant.
        zun::packet message = testsupport::basicPlant(0, 10, 0);
        // The type is overwritten at the start and the position restored to the end, so the body
        // and length are unchanged.
        const unsigned end = message.getStreamPos();
        message.seek(0);
        message.writeUInt(type, 4);
        message.seek(end);
        log.clear();
        send(client, message);
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(log.count("Ignoring message " + std::to_string(type) + " from a client that has not been admitted"),
                  1);
        // The plant body was never acted on.
        EXPECT_TRUE(world->allBricks.empty());
        EXPECT_EQ(client->player, nullptr);
        EXPECT_TRUE(client->awaitingLogin);
        leave(client);
    }

    // The ping reply is taken.
    clientData* client = connect();
    // Sets up an outstanding ping with id 9 so the matching reply is accepted.
    client->pingId = 9;
    client->awaitingPing = true;
    clock.now = 4321;
    send(client, testclient::pingReply(9));
    // The reply records the current clock value.
    EXPECT_EQ(client->pingReplyMs, 4321u);
    EXPECT_FALSE(client->awaitingPing);
}

TEST_F(loginFixture, aMessageFromAHandleWithoutARecordIsReported)
{
    clientData* client = connect();
    zun::serverClientHandle* handle = client->handle;
    // Leaves the handle connected but without a record.
    world->removeClient(client);
    send(handle, guestLogin("ghost"));
    EXPECT_TRUE(log.has("Received packet from client which does not have an allocated clientData yet!"));
    EXPECT_TRUE(recorder.take().empty());
    // The stray login does not create a record.
    EXPECT_TRUE(world->clients.empty());
}
