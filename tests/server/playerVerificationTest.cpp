// Logged-in players against a stand-in master server over real HTTPS: the
// real dispatcher takes the login, the tick's master-server steps drive the
// request and admit or refuse the player.

#include "fakeMaster.h"
#include "handlerFixture.h"

#include "globals.h"
#include "mainLoop.h"
#include "masterServer.h"
#include "operatorLogin.h"
#include "playerVerification.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using testsupport::chatLines;
using testsupport::keywordOf;
using testsupport::listed;
using testsupport::playerLists;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// The password hash every verified login in this file sends; the first test checks that the master
// server received it unchanged in its "hash" field.
const std::string hash = "0123456789abcdef0123456789abcdef";

// Counts this process's descriptors whose /proc/self/fd link target starts with "socket:". A link
// that cannot be read sets the error code instead of throwing, and is then not counted.
int openSockets()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        // The bool adds 1 only for a readable link that names a socket, so one unreadable entry
        // never stops the count.
        count += !error && target.string().starts_with("socket:");
    }
    return count;
}

struct verificationFixture : testsupport::handlerFixture {
    // The default answer refuses every name, so a test that logs in a name its own script leaves
    // out sees that player refused.
    testsupport::fakeMaster master{R"({"/verifyPlayer.php": {"*": {"body": "BAD"}}})"};
    // Both globals are copied before SetUp changes them, so TearDown can put them back for the
    // next test.
    masterServerSettings savedSettings = masterSettings();
    bool wasSilent = silent;
    std::unique_ptr<mainLoop> loop;

    void SetUp() override
    {
        handlerFixture::SetUp();
        ASSERT_TRUE(master.ready()) << "python3 and openssl are needed for the stand-in master server";
        masterSettings().address = master.address();
        masterSettings().caFile = master.caFile();
        // No heartbeat: verification runs all the same.
        silent = true;
        // Verification transfers go into this multi handle; driveUntil and the tests poll and
        // perform on it directly.
        world->curlMulti = createCurlMulti();
        loop = std::make_unique<mainLoop>(*world);
    }

    void TearDown() override
    {
        // The loop goes first, then each remaining client's auth request is released, and only
        // after that is the multi handle cleaned up and cleared.
        loop.reset();
        for (clientData* client : world->clients)
            releaseAuthRequest(*world, client);
        curl_multi_cleanup(world->curlMulti);
        world->curlMulti = nullptr;
        masterSettings() = savedSettings;
        silent = wasSilent;
        handlerFixture::TearDown();
    }

    // Returns the handle rather than the client, because a refused client is removed from the
    // world; tests look it up again with clientByHandle, which then gives null.
    zun::serverClientHandle* logIn(const std::string& name)
    {
        clientData* client = connectFromOwnHost();
        send(client, testclient::verifiedLogin(name, hash, {0.5f, 0.25f, 1.0f}));
        return client->handle;
    }

    // Drives the open requests, as tick step 3 alone, until `done` holds;
    // nobody is admitted meanwhile.
    bool driveUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        // The condition is checked before any driving, so a condition that already holds returns
        // true without touching the master requests.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The master-server step alone starts and collects requests; admission happens only in
            // masterServerSteps, which this loop never calls.
            driveMasterRequests(*world);
            curl_multi_poll(world->curlMulti, nullptr, 0, 20, nullptr);
        }
        return true;
    }

    // True once every handle's client is either gone or past loginPending; false after
    // driveUntil's 20-second default.
    bool answered(const std::vector<zun::serverClientHandle*>& handles)
    {
        return driveUntil([&] {
            for (zun::serverClientHandle* handle : handles) {
                clientData* client = world->clientByHandle(handle);
                // A client that has already been removed counts as answered.
                if (client && client->loginState == loginPending)
                    return false;
            }
            return true;
        });
    }
};

} // namespace

TEST_F(verificationFixture, aVouchedPlayerJoinsAsAGuestDoesUnderItsPrintableName)
{
    // The watcher is already admitted as a guest; the waiting client is connected without logging
    // in. Both still receive the join, as the told list checks.
    clientData* watcher = guest("watcher");
    clientData* waiting = connect();
    ASSERT_TRUE(run(R"(
        function joined(c) joins = (joins or 0) + 1 joinedId = c.id end
        registerEventListener("clientJoin", "joined")
    )"));
    master.setScript(R"({"/verifyPlayer.php": {"al\u0001ice": {"body": "GOOD 1234"}}})");
    zun::serverClientHandle* handle = logIn("al\x01ice");
    clientData* client = world->clientByHandle(handle);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->loginState, loginPending);

    // While the master server thinks, nobody hears of the claimed name.
    EXPECT_TRUE(recorder.take().empty());
    // An answer only makes the player vouched; the second empty take shows that being vouched
    // sends nothing.
    ASSERT_TRUE(answered({handle}));
    EXPECT_EQ(client->loginState, loginVouched);
    EXPECT_TRUE(recorder.take().empty());

    // Read before admission, so the assertions can check that the admitted player takes exactly
    // this next net id.
    uint32_t netId = static_cast<uint32_t>(world->nextClientNetId);
    loop->masterServerSteps();
    EXPECT_EQ(client->loginState, loginAdmitted);
    EXPECT_EQ(client->accountId, 1234);
    EXPECT_EQ(static_cast<uint32_t>(client->netId), netId);
    EXPECT_EQ(client->authRequest, nullptr);
    // 0.25 is the second colour component that logIn sends, which shows the login's colour
    // survives until admission.
    EXPECT_EQ(client->playerColor[1], 0.25f);

    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].type(), loginAcceptedType);
    EXPECT_EQ(sent[0].to, handle);
    // Right after it, the join to every record; the first half lists the players again later.
    ASSERT_GE(sent.size(), 4u);
    std::vector<listed> joins = playerLists({sent.begin() + 1, sent.begin() + 4});
    ASSERT_EQ(joins.size(), 3u);
    std::vector<zun::serverClientHandle*> told;
    for (const listed& j : joins) {
        EXPECT_TRUE(j.joined);
        EXPECT_EQ(j.name, "alice");
        EXPECT_EQ(j.id, netId);
        told.push_back(j.to);
    }
    EXPECT_EQ(told, (std::vector<zun::serverClientHandle*>{watcher->handle, waiting->handle, handle}));
    EXPECT_EQ(chatLines(sent), std::vector<std::string>{"[colour='FF0000FF']alice connected."});
    // An "environment" message to the new player marks the first half of its load, which is sent
    // again after the join.
    bool firstHalf = false;
    for (const recordedMessage& m : sent)
        firstHalf = firstHalf || (keywordOf(m) == "environment" && m.to == handle);
    EXPECT_TRUE(firstHalf);
    EXPECT_EQ(number("joins"), 1);
    EXPECT_EQ(number("joinedId"), netId);
    EXPECT_TRUE(log.has("New logged in user from " + handle->getIP() + " now known as alice their netID is " +
                        std::to_string(netId)));
    EXPECT_EQ(log.count("Auth response: "), 1);
    EXPECT_TRUE(log.has("New max player record: 3"));

    // The master server got the hash and the name as the client sent them.
    std::vector<testsupport::masterRecord> asked = master.requestsTo("/verifyPlayer.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].fields(),
              (std::vector<std::pair<std::string, std::string>>{{"hash", hash}, {"name", "al\x01ice"}}));
}

// Each name gets a different answer. Only the whole body, the status and the size decide, and
// every player is admitted or refused in one masterServerSteps call.
TEST_F(verificationFixture, theWholeAnswerDecidesAndEveryoneIsSettledInOneTick)
{
    master.setScript(R"({"/verifyPlayer.php": {
        "ann":   {"body": "GOOD 1234"},
        "ben":   {"body": "BAD"},
        "cat":   {"pieces": ["GOOD ", "77"], "pause": 0.3},
        "dan":   {"body": "GOOD 5", "status": 500},
        "eve":   {"body": "GOOD 9)" + std::string(5000, ' ') + R"("},
        "gus":   {"body": "GOOD 12"}}})");
    struct row {
        std::string name;
        // Zero marks a row that is refused; the others give the expected account id.
        int32_t accountId; // 0: refused
        std::string reason;
    };
    const std::vector<row> rows = {
        {"ann", 1234, ""},
        {"ben", 0, "the master server did not vouch for the player"},
        // Judged piece by piece, the last piece alone would refuse.
        {"cat", 77, ""},
        {"dan", 0, "the master server answered with HTTP status 500"},
        {"eve", 0, "the answer is longer than 4096 bytes"},
        {"gus", 12, ""},
    };
    std::vector<zun::serverClientHandle*> handles;
    std::vector<IPaddress> addresses;
    for (const row& r : rows) {
        handles.push_back(logIn(r.name));
        // The address is kept because a refused client is gone afterwards, and kickReasonAt looks
        // the kick up by address.
        addresses.push_back(handles.back()->clientAddress);
    }
    ASSERT_TRUE(answered(handles));
    loop->masterServerSteps();

    uint32_t nextId = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        clientData* client = world->clientByHandle(handles[i]);
        if (r.accountId == 0) {
            EXPECT_EQ(client, nullptr);
            EXPECT_EQ(kickReasonAt(addresses[i]), zun::kickReasonGame);
            EXPECT_EQ(log.count("Verification of " + r.name + " failed: " + r.reason), 1);
            continue;
        }
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->loginState, loginAdmitted);
        EXPECT_EQ(client->accountId, r.accountId);
        // Admitted in list order, with consecutive net ids.
        if (nextId != 0) {
            EXPECT_EQ(static_cast<uint32_t>(client->netId), nextId);
        }
        nextId = static_cast<uint32_t>(client->netId) + 1;
    }
    // Once per answer, when its transfer has ended; the cut-off one never ended well.
    EXPECT_EQ(log.count("Auth response: "), static_cast<int>(rows.size()) - 1);
}

TEST_F(verificationFixture, loginsArrivingTogetherAreAskedAFewATickInTheirOrder)
{
    master.setScript(R"({"/verifyPlayer.php": {"*": {"body": "GOOD 8"}}})");
    constexpr int logins = 31;
    std::vector<zun::serverClientHandle*> handles;
    for (int i = 0; i < logins; ++i)
        handles.push_back(connectFromOwnHost()->handle);
    // Measured after the 31 connections exist but before any login, so the growth counts only
    // master-server connections.
    int socketsBefore = openSockets();
    for (int i = 0; i < logins; ++i)
        send(handles[i], testclient::verifiedLogin("p" + std::to_string(i), hash, {}));

    // Sent to the master server: in the multi handle, or already answered.
    auto startedFlags = [&] {
        std::vector<bool> flags;
        for (zun::serverClientHandle* handle : handles) {
            clientData* client = world->clientByHandle(handle);
            const masterRequest* request = requestOf(client->authRequest);
            // A login counts as started while its request is running in the multi handle, or once
            // it has left loginPending.
            flags.push_back((request && request->started) || client->loginState != loginPending);
        }
        return flags;
    };
    long startedBefore = 0;
    int ticks = 0;
    ASSERT_TRUE(driveUntil([&] {
        std::vector<bool> flags = startedFlags();
        long started = std::count(flags.begin(), flags.end(), true);
        // Each check follows at most one driveMasterRequests call, so the growth between checks is
        // what one tick started.
        EXPECT_LE(started - startedBefore, maxVerificationsStartedPerTick) << "tick " << ticks;
        // Started logins must form a prefix of the list, which means requests go out in login
        // order.
        EXPECT_TRUE(std::is_partitioned(flags.begin(), flags.end(), [](bool f) { return f; })) << "tick " << ticks;
        startedBefore = started;
        ++ticks;
        return std::all_of(handles.begin(), handles.end(), [&](zun::serverClientHandle* handle) {
            return world->clientByHandle(handle)->loginState == loginVouched;
        });
    }));
    // The ticks needed are rounded up: with a cap of 4, (31 + 3) / 4 = 8 ticks at least.
    EXPECT_GE(ticks, (logins + maxVerificationsStartedPerTick - 1) / maxVerificationsStartedPerTick);

    loop->masterServerSteps();
    for (int i = 0; i < logins; ++i) {
        clientData* client = world->clientByHandle(handles[i]);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->loginState, loginAdmitted);
        EXPECT_EQ(client->accountId, 8);
    }
    EXPECT_EQ(master.requestsTo("/verifyPlayer.php").size(), static_cast<std::size_t>(logins));
    // Finished connections are not kept beyond a few.
    EXPECT_LE(openSockets(), socketsBefore + maxIdleMasterConnections);
}

TEST_F(verificationFixture, aSecondLoginWhilePendingAsksNothingMore)
{
    // The 0.3 s delay keeps the first login pending while the second verified login and the guest
    // login arrive.
    master.setScript(R"({"/verifyPlayer.php": {"*": {"body": "GOOD 3", "delay": 0.3}}})");
    zun::serverClientHandle* handle = logIn("ann");
    send(handle, testclient::verifiedLogin("bob", hash, {}));
    send(handle, testclient::guestLogin("bob"));
    ASSERT_TRUE(answered({handle}));
    loop->masterServerSteps();
    clientData* client = world->clientByHandle(handle);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->playerName, "ann");
    // Neither later login is sent to the master server, and the player keeps the first name.
    EXPECT_EQ(master.requestsTo("/verifyPlayer.php").size(), 1u);
}

TEST_F(verificationFixture, leavingBeforeTheAdmissionTakesTheRequestAlong)
{
    // "slow" waits 30 s, longer than any drive here, so it is still pending when the players
    // leave; "quick" is vouched first.
    master.setScript(R"({"/verifyPlayer.php": {"slow": {"body": "GOOD 1", "delay": 30},
                                               "quick": {"body": "GOOD 2"}}})");
    // Still waiting at the master server, and answered but not yet admitted.
    zun::serverClientHandle* slow = logIn("slow");
    zun::serverClientHandle* quick = logIn("quick");
    ASSERT_TRUE(driveUntil([&] {
        return master.requestsTo("/verifyPlayer.php").size() == 2 &&
               world->clientByHandle(quick)->loginState == loginVouched;
    }));
    ASSERT_EQ(world->clientByHandle(slow)->loginState, loginPending);
    leave(world->clientByHandle(slow));
    leave(world->clientByHandle(quick));
    EXPECT_TRUE(world->clients.empty());
    int running = -1;
    curl_multi_perform(world->curlMulti, &running);
    // With both clients gone, no transfer is left running in the multi handle.
    EXPECT_EQ(running, 0);
    // Discards what the departures sent, so the empty check below sees only what admission would
    // have sent.
    recorder.take();
    loop->masterServerSteps();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_FALSE(log.has("New logged in user"));
}

// The listener kicks every player as it joins. ann and cat are admitted and then kicked, and ben
// is refused; the two admission log lines show that a kick inside the listener does not stop the
// rest of the step.
TEST_F(verificationFixture, aJoinListenerMayKickWhileTheOthersAreSettled)
{
    defineKickClient();
    ASSERT_TRUE(run(R"(
        function throwOut(c) kickClient(c.id) end
        registerEventListener("clientJoin", "throwOut")
    )"));
    master.setScript(R"({"/verifyPlayer.php": {"ann": {"body": "GOOD 1"}, "ben": {"body": "BAD"},
                                               "cat": {"body": "GOOD 2"}}})");
    std::vector<zun::serverClientHandle*> handles = {logIn("ann"), logIn("ben"), logIn("cat")};
    std::vector<IPaddress> addresses;
    for (zun::serverClientHandle* h : handles)
        addresses.push_back(h->clientAddress);
    ASSERT_TRUE(answered(handles));
    loop->masterServerSteps();
    EXPECT_TRUE(world->clients.empty());
    for (const IPaddress& address : addresses)
        EXPECT_EQ(kickReasonAt(address), zun::kickReasonGame);
    EXPECT_EQ(log.count("New logged in user"), 2);
}

TEST_F(verificationFixture, noAnswerInTimeOrAnUntrustedMasterRefuses)
{
    testsupport::tempDir other;
    ASSERT_TRUE(testsupport::makeCertificate(other.path, "other"));
    // "mute" never gets an answer, so its request can only end by the verification timeout.
    master.setScript(R"({"/verifyPlayer.php": {"mute": {"none": true}, "*": {"body": "GOOD 1"}}})");
    struct row {
        std::string name;
        std::string caFile;
        std::string reason;
    };
    const row rows[] = {
        {"mute", master.caFile(), "the request failed: Operation timed out"},
        {"ann", (other / "other.pem").string(), "the request failed: SSL certificate problem"},
    };
    // Set once before the loop, so it applies to both rows.
    masterSettings().verificationTimeoutMs = 500;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        masterSettings().caFile = r.caFile;
        zun::serverClientHandle* handle = logIn(r.name);
        IPaddress address = handle->clientAddress;
        ASSERT_TRUE(answered({handle}));
        loop->masterServerSteps();
        EXPECT_EQ(world->clientByHandle(handle), nullptr);
        EXPECT_EQ(kickReasonAt(address), zun::kickReasonGame);
        // On failure, the last log line is printed to show what was logged instead.
        EXPECT_EQ(log.count("Verification of " + r.name + " failed: " + r.reason), 1) << log.lines.back();
    }
    // Neither transfer finished with an answer, so no answer is ever logged.
    EXPECT_FALSE(log.has("Auth response: "));
}

TEST_F(verificationFixture, anOperatorLoginThatTimesOutIsAskedAgainUntilTheInputEnds)
{
    // The hosting-key request never gets an answer, and with 500 ms as the request timeout each
    // attempt ends in a timeout.
    master.setScript(R"({"/getHostingKey.php": {"*": {"none": true}}})");
    masterSettings().requestTimeoutMs = 500;
    testsupport::tempDir dir;
    // A last line without its line end is a password all the same.
    std::istringstream input("alice\nhunter2");
    // One attempt uses both lines. The prompt then comes a second time, the input has ended, and
    // the call returns false.
    EXPECT_FALSE(operatorLogin(input, (dir / "loginInfo.bin").string()));
    EXPECT_FALSE(loginOkay);
    EXPECT_EQ(log.count("Could not reach the master server: Operation timed out"), 1);
    EXPECT_EQ(log.count("No hosting key detected, please login to create one."), 2);
    EXPECT_TRUE(log.has("Standard input ended before the login finished; start with -silent to run unlisted."));
    EXPECT_FALSE(log.has("hunter2"));
    // Nothing is saved for a login that failed, and the password never appears in the log.
    EXPECT_FALSE(std::filesystem::exists(dir / "loginInfo.bin"));
    // The stand-in records a request on its own thread, which the timeout
    // need not have waited for.
    ASSERT_TRUE(master.waitForRequests("/getHostingKey.php", 1));
    ASSERT_EQ(master.requestsTo("/getHostingKey.php").size(), 1u);
    EXPECT_EQ(master.requestsTo("/getHostingKey.php")[0].field("pass"), "hunter2");
    // Clears the global username so it does not carry over into later tests.
    username.clear();
}
