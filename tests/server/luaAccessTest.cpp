/*
 * Tests the server's Lua evaluation gate. It grants access by comparing a sent digest with the
 * configured one, counts wrong digests per connection and per address, and runs evaluated code
 * with its errors logged and an instruction limit. It also cuts console lines to one datagram and
 * paces repeated log lines. accessFixture switches evaluation on with the digest, empties the
 * table from wrongDigestsByAddress() and joins one guest, ann; evalFixture also grants ann access.
 * Each test sends client messages, then reads back what the recorder captured and what the log
 * holds.
 */
#include "handlerFixture.h"

#include "connectionLife.h"
#include "events.h"
#include "luaAccess.h"
#include "pacedInput.h"
#include "schedule.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using testsupport::handlerFixture;
using testsupport::ofType;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// Clients send only the digest below; the password text is kept so TearDown can prove it never
// reaches the log.
const std::string password = "correct horse battery";
// SHA-256 of the password, as a client sends it.
const std::string digest = "9028ea0d15decaa35b2da21c0290af3b1a5ba0a30a591906f89b5074e209ea72";

// Returns an upper-cased copy, giving a digest that differs only in letter case. The cast to
// unsigned char keeps std::toupper defined for bytes above 127.
std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Runaway code counts as stopped when any error line of its run contains this text.
const std::string stopLine = "Evaluated code stopped after 10000000 instructions.";

struct accessFixture : handlerFixture {
    // Joined in SetUp; the guest every evalFixture test evaluates as.
    clientData* ann = nullptr;
    // Counts newGuest calls, so each guest gets a fresh name: the first is g1, the second g2.
    int guests = 0;

    // The base SetUp runs first so that world exists before evaluation is configured and ann
    // joins.
    void SetUp() override
    {
        handlerFixture::SetUp();
        world->useEvalPassword = true;
        world->evalPassword = digest;
        wrongDigestsByAddress().clear();
        ann = guest("ann");
        // Drops ann's join lines, so tests see only what their own steps log.
        log.clear();
    }

    void TearDown() override
    {
        // Neither the password nor its digest, in any case, is ever logged.
        for (const std::string& line : log.lines) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
            EXPECT_EQ(line.find(digest), std::string::npos) << line;
            // Wrong digests are built with upperCase, so this catches a log that echoes a refused
            // digest.
            EXPECT_EQ(line.find(upperCase(digest)), std::string::npos) << line;
        }
        wrongDigestsByAddress().clear();
        handlerFixture::TearDown();
    }

    clientData* newGuest() { return guest("g" + std::to_string(++guests)); }

    // Pushes the global, tests it and pops it, leaving the stack height that evalErrors checks
    // unchanged.
    bool isSet(const char* global)
    {
        lua_getglobal(L, global);
        bool set = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return set;
    }

    // The luaAccessResult answers among the messages, each checked to go
    // reliably to `to`.
    static std::vector<bool> answers(const std::vector<recordedMessage>& sent, zun::serverClientHandle* to)
    {
        std::vector<bool> out;
        for (const recordedMessage& m : ofType(sent, luaAccessResultType)) {
            EXPECT_EQ(m.to, to);
            EXPECT_TRUE(m.reliable);
            readMessage r(m);
            // Skips the 5-bit field that the transport test compares with luaAccessResultType; the
            // single bit after it is the answer.
            r.u(5);
            out.push_back(r.bit());
            // Equal positions prove the answer bit is the last thing in the message.
            EXPECT_EQ(r.p.getStreamPos(), m.message.getStreamPos());
        }
        return out;
    }

    // Asks for access; the answers it brought.
    std::vector<bool> ask(clientData* client, const std::string& sent)
    {
        // Taken before sending, since a third wrong digest ends the connection and the client may
        // be gone afterwards.
        zun::serverClientHandle* handle = client->handle;
        send(client, testclient::luaAccessRequest(sent));
        // take drains the recorder, so each call sees only the answers to its own request.
        return answers(recorder.take(), handle);
    }

    // Sends the correct digest by default, so evalFixture tests vary only the source.
    void eval(clientData* client, const std::string& source, const std::string& sent = digest)
    {
        send(client, testclient::evalCode(sent, source));
    }
};

struct evalFixture : accessFixture {
    void SetUp() override
    {
        accessFixture::SetUp();
        // An assert here stops every evalFixture test if ann cannot get access.
        ASSERT_EQ(ask(ann, digest), std::vector<bool>{true});
        log.clear();
    }

    // Evaluates as ann; the error lines it logged. The stack is as it was.
    std::vector<std::string> evalErrors(const std::string& source)
    {
        log.clear();
        int height = lua_gettop(L);
        eval(ann, source);
        EXPECT_EQ(lua_gettop(L), height) << source;
        // No hook left set after a run shows the instruction limit is removed once the code
        // returns or fails.
        EXPECT_EQ(lua_gethook(L), nullptr) << source;
        return log.errors();
    }
};

bool endsWith(const std::string& text, const std::string& end)
{
    // The size check comes first so the subtraction cannot wrap when text is shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST_F(accessFixture, accessIsGrantedForTheExactDigestOnly)
{
    struct row {
        const char* what;
        bool useEval;
        std::string expected; // evalPassword
        std::string sent;
        std::optional<bool> answer;
    };
    const std::vector<row> rows = {
        {"the digest", true, digest, digest, true},
        {"upper-case hex", true, digest, upperCase(digest), false},
        {"one character more", true, digest, digest + "0", false},
        {"one character less", true, digest, digest.substr(1), false},
        {"the password itself", true, digest, password, false},
        {"nothing", true, digest, "", false},
        {"evaluation off: no answer", false, digest, digest, std::nullopt},
        {"evaluation off, wrong: no answer", false, digest, "x", std::nullopt},
        {"no password: no answer", true, "", "", std::nullopt},
    };
    // Each row configures the world, joins a fresh guest and asks once.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        world->useEvalPassword = r.useEval;
        world->evalPassword = r.expected;
        // Each row starts with no address failures, so earlier wrong rows neither add up nor lock
        // the address.
        wrongDigestsByAddress().clear();
        clientData* client = newGuest();
        log.clear();
        std::vector<bool> got = ask(client, r.sent);
        // Without an answer the request is ignored entirely: nothing is sent, logged or counted.
        // An empty configured password therefore grants nothing, even when an empty digest is
        // sent.
        if (!r.answer) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(log.lines.empty());
            EXPECT_EQ(client->wrongDigests, 0);
            EXPECT_EQ(wrongDigestsByAddress().size(), 0u);
        } else {
            EXPECT_EQ(got, std::vector<bool>{*r.answer});
            EXPECT_EQ(client->evalAccess, *r.answer);
            EXPECT_EQ(log.has(client->playerName + " just authenticated and got Lua access!"), *r.answer);
            // The guest is fresh, so a wrong digest is always its first: "1 of 3".
            EXPECT_EQ(log.has("ERROR - Wrong Lua access digest from 127.0.0.1 (1 of 3)"), !*r.answer);
        }
        // Each row's guest comes from the one address, which holds a few
        // connections at most.
        leave(client);
    }
}

TEST_F(accessFixture, codeRunsOnlyWithAccessAndTheDigestEachTime)
{
    struct row {
        const char* what;
        bool useEval;
        bool access;
        std::string sent;
        const char* errorLine; // null: the code runs
    };
    const std::vector<row> rows = {
        {"evaluation off", false, true, digest, "Received eval code even though eval is turned off!"},
        {"no access", true, false, digest, "Received eval code from user who did not have access!"},
        {"a wrong digest", true, true, upperCase(digest), "Client failed to send eval password with code to be eval'd"},
        {"no digest", true, true, "", "Client failed to send eval password with code to be eval'd"},
        {"access and the digest", true, true, digest, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        world->useEvalPassword = r.useEval;
        clientData* client = newGuest();
        client->evalAccess = r.access;
        // Resets the counter, so ran ends at 1 only when the row's code actually ran.
        ASSERT_TRUE(run("ran = 0"));
        log.clear();
        eval(client, "ran = ran + 1", r.sent);
        EXPECT_EQ(number("ran"), r.errorLine ? 0 : 1);
        EXPECT_EQ(log.has(client->playerName + " is executing code ran = ran + 1"), r.errorLine == nullptr);
        if (r.errorLine) {
            ASSERT_FALSE(log.errors().empty());
            EXPECT_TRUE(log.has("ERROR - " + std::string(r.errorLine)));
        } else {
            EXPECT_TRUE(log.errors().empty());
        }
        // Only a wrong digest counts against the connection.
        EXPECT_EQ(client->wrongDigests, r.sent != digest ? 1 : 0);
    }
}

TEST_F(accessFixture, theThirdWrongDigestOnAConnectionEndsIt)
{
    zun::serverClientHandle* handle = ann->handle;
    IPaddress address = handle->clientAddress;
    int32_t id = ann->netId;
    // Trace: a wrong ask makes 1. The grant does not reset it. The eval with a wrong digest makes
    // 2, sends no answer and does not kick. The next wrong ask makes 3 and ends the connection.
    EXPECT_EQ(ask(ann, "wrong"), std::vector<bool>{false});
    // Being granted access does not forgive what went before.
    EXPECT_EQ(ask(ann, digest), std::vector<bool>{true});
    eval(ann, "ran = true", "wrong");
    EXPECT_EQ(answers(recorder.take(), handle), std::vector<bool>{});
    EXPECT_EQ(kickReasonAt(address), 0u);
    EXPECT_EQ(ask(ann, "wrong again"), std::vector<bool>{false});
    EXPECT_EQ(world->clientByNetId(id), nullptr);
    EXPECT_EQ(kickReasonAt(address), zun::kickReasonGame);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(log.count("Wrong Lua access digest from 127.0.0.1 (" + std::to_string(n) + " of 3)"), 1) << n;
    EXPECT_FALSE(isSet("ran"));
}

TEST_F(accessFixture, theRefusalReachesTheClientBeforeTheConnectionEnds)
{
    // Through the transport itself, which drops what is queued for a client
    // it kicks.
    transportSink toTransport(&world->udpServer);
    // Answers now go through udpServer rather than the recorder, so the test sees the datagrams a
    // client would receive.
    world->sink = &toTransport;
    zun::serverClientHandle* handle = ann->handle;
    IPaddress address = handle->clientAddress;
    for (int n = 0; n < 3; ++n) {
        send(handle, testclient::luaAccessRequest("wrong " + std::to_string(n)));
        // The third request is not followed by a run, so its refusal arrives only if it was queued
        // before the kick.
        if (n < 2)
            transport->run();
    }
    world->sink = &recorder;
    EXPECT_EQ(world->clientByHandle(handle), nullptr);

    // What arrived after the join: critical datagrams (kind 1 1 0, an 18-bit
    // id) with their answer, then the kick (kind 1 1 1 1 1).
    std::vector<bool> refusals;
    bool kicked = false;
    for (const auto& arrival : net.find(address)->inbox) {
        zun::packet datagram(arrival.bytes.data(), static_cast<unsigned>(arrival.bytes.size()));
        // A first field of 31 marks the kick datagram; its reason follows.
        if (datagram.readUInt(5) == 31) {
            EXPECT_EQ(datagram.readUInt(32), zun::kickReasonGame);
            kicked = true;
            continue;
        }
        // Rewinds to read the same datagram as a critical one.
        datagram.seek(0);
        if (!datagram.readBit() || !datagram.readBit() || datagram.readBit())
            continue;
        datagram.readUInt(18);
        if (datagram.readUInt(5) != luaAccessResultType)
            continue;
        // Each answer must come before the kick; otherwise the kick could have dropped it.
        EXPECT_FALSE(kicked) << "an answer after the kick";
        refusals.push_back(datagram.readBit());
    }
    EXPECT_TRUE(kicked);
    EXPECT_EQ(refusals, (std::vector<bool>{false, false, false}));
}

TEST_F(accessFixture, anAddressWithTenWrongDigestsIsLockedUntilTenMinutesAfterTheLast)
{
    // One player with access before the lock.
    ASSERT_EQ(ask(ann, digest), std::vector<bool>{true});
    // Each guest is allowed three wrong asks, a second apart, because the third ends its
    // connection. So guests one to three give three each and the fourth gives the tenth.
    for (int failures = 0; failures < 10;) {
        clientData* client = newGuest();
        for (int n = 0; n < 3 && failures < 10; ++n, ++failures) {
            clock.advance(1000);
            ask(client, "guess " + std::to_string(failures));
        }
    }
    // The lock is timed from this last failure.
    uint32_t lastFailure = clock.now;
    EXPECT_EQ(log.count("Wrong Lua access digest from"), 10);

    // Code from a player who had access before the lock is refused too.
    int32_t annId = ann->netId;
    eval(ann, "ran = true");
    // The refusal also ends ann's connection, and the code does not run.
    EXPECT_EQ(world->clientByNetId(annId), nullptr);
    EXPECT_FALSE(isSet("ran"));

    // Locked: not compared, not counted, refused and ended, until the lock
    // time has passed since the last wrong digest.
    struct row {
        uint32_t sinceLastMs;
        bool granted;
    };
    // Zero and one under addressLockMs stay locked; at exactly addressLockMs the correct digest is
    // granted.
    for (const row& r : {row{0, false}, row{addressLockMs - 1, false}, row{addressLockMs, true}}) {
        SCOPED_TRACE(r.sinceLastMs);
        clock.now = lastFailure + r.sinceLastMs;
        clientData* client = newGuest();
        IPaddress address = client->handle->clientAddress;
        log.clear();
        EXPECT_EQ(ask(client, digest), std::vector<bool>{r.granted});
        EXPECT_EQ(kickReasonAt(address), r.granted ? 0u : zun::kickReasonGame);
        EXPECT_EQ(log.has("Refusing Lua access to 127.0.0.1: too many wrong digests from it"), !r.granted);
        // While locked, a request is refused without being counted as a wrong digest. The granted
        // row sent the correct digest and logs none either.
        EXPECT_FALSE(log.has("Wrong Lua access digest"));
    }
}

TEST(wrongDigestTable, tenFailuresWithinTheLockTimeLock)
{
    struct row {
        const char* what;
        uint32_t start;
        uint32_t lastGapMs; // between the ninth failure and the tenth
        bool locked;
    };
    // Nine failures land a millisecond apart from start, then the tenth comes lastGapMs later.
    // Spread too far: the first is at 5000 and the tenth at 5008 plus addressLockMs, more than the
    // lock time apart. Just within: the tenth is at 4998 plus addressLockMs. Wrap: the tenth is at
    // 0xFFFFFFF9 plus 100, which wraps to 93 and must still count as within the window.
    for (const row& r : {row{"ten at once", 5000, 0, true}, row{"just within", 5000, addressLockMs - 10, true},
                         row{"spread too far", 5000, addressLockMs, false},
                         row{"across the clock's wrap", 0xFFFFFFF0u, 100, true}}) {
        SCOPED_TRACE(r.what);
        wrongDigestTable table;
        uint32_t now = r.start;
        for (int i = 0; i < 9; ++i)
            table.record("10.0.0.1", now++);
        // Nine failures are not enough.
        EXPECT_FALSE(table.locked("10.0.0.1", now));
        now += r.lastGapMs;
        table.record("10.0.0.1", now);
        EXPECT_EQ(table.locked("10.0.0.1", now), r.locked);
        // The lock applies only to the address that failed.
        EXPECT_FALSE(table.locked("10.0.0.2", now));
        // The lock ends addressLockMs after the last failure.
        EXPECT_FALSE(table.locked("10.0.0.1", now + addressLockMs));
    }
}

TEST(wrongDigestTable, keepsAtMostTheNewestAddresses)
{
    wrongDigestTable table;
    // Ten failures at one time lock 10.0.0.1.
    for (int i = 0; i < 10; ++i)
        table.record("10.0.0.1", 1000);
    ASSERT_TRUE(table.locked("10.0.0.1", 1000));
    for (uint32_t i = 0; i < maxTrackedAddresses; ++i)
        table.record("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), 2000 + i);
    EXPECT_EQ(table.size(), maxTrackedAddresses);
    EXPECT_FALSE(table.locked("10.0.0.1", 3000));
    // A failure after the lock time starts afresh.
    table.record("10.1.0.0", 2000 + addressLockMs + 5000);
    // Only the address just recorded remains.
    EXPECT_EQ(table.size(), 1u);
}

TEST(luaAccessDigest, matchesExactlyWhateverTheLength)
{
    EXPECT_TRUE(digestMatches(digest, digest));
    // Covers a case change, one extra and one missing character, empty input, and a same-length
    // string of NULs.
    for (const std::string& sent : {upperCase(digest), digest + "a", digest.substr(0, 63), std::string(),
                                    std::string(digest.size(), '\0')})
        EXPECT_FALSE(digestMatches(sent, digest)) << sent;
    // An empty digest never matches, not even an empty one.
    EXPECT_FALSE(digestMatches("", ""));
}

TEST_F(evalFixture, codeRunsWithItsErrorsLoggedEscapedAndTheStackAsFound)
{
    struct row {
        std::string source;
        std::string echoed;
        const char* errorEnd; // null: no error line
    };
    // Echoed source escapes every '[' as '\['. Error lines are red, with their text escaped the
    // same way. Values that only return, like "return 1, 2", log no error.
    const std::vector<row> rows = {
        {"x = 1", "x = 1", nullptr},
        {"return 1, 2", "return 1, 2", nullptr},
        {"error('[x')", "error('\\[x')", "[colour='FFFF0000']eval:1: \\[x\n"},
        {"local t = {} t[1] = nil + 1", "local t = {} t\\[1] = nil + 1", "attempt to perform arithmetic on a nil value\n"},
        {"x = = 1", "x = = 1", "unexpected symbol near '='\n"},
        {"error(42)", "error(42)", "[colour='FFFF0000']42\n"},
        // Error values without a text form, or with an empty one, say nothing.
        {"error({})", "error({})", nullptr},
        {"error('', 0)", "error('', 0)", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        std::vector<std::string> errors = evalErrors(r.source);
        EXPECT_EQ(log.count("ann_Guest is executing code " + r.echoed + "\n"), 1);
        if (!r.errorEnd) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(endsWith(errors[0], r.errorEnd)) << errors[0];
        EXPECT_NE(errors[0].find("ERROR - [colour='FFFF0000']"), std::string::npos) << errors[0];
    }

    // An empty source is logged and not run.
    EXPECT_TRUE(evalErrors("").empty());
    EXPECT_EQ(log.count("ann_Guest is executing code \n"), 1);
}

TEST_F(evalFixture, aBinaryChunkIsRefused)
{
    ASSERT_TRUE(run("dumped = string.dump(function() ran = true end)"));
    lua_getglobal(L, "dumped");
    std::size_t length = 0;
    // The length is read separately, since a dumped chunk can hold NUL bytes that a C string would
    // cut at.
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string chunk(bytes, length);
    lua_pop(L, 1);
    std::vector<std::string> errors = evalErrors(chunk);
    ASSERT_EQ(errors.size(), 1u);
    // The binary chunk is refused as text-only loading, so its function never runs and ran stays
    // unset.
    EXPECT_NE(errors[0].find("attempt to load a binary chunk"), std::string::npos) << errors[0];
    EXPECT_FALSE(isSet("ran"));
}

TEST_F(evalFixture, runawayCodeIsStoppedAtTheLimit)
{
    struct row {
        const char* what;
        std::string source;
        bool stopped;
    };
    const std::vector<row> rows = {
        {"an endless loop", "while true do end", true},
        {"a pcall loop", "while true do pcall(function() while true do end end) end", true},
        {"a loop in a coroutine", "coroutine.wrap(function() while true do end end)()", true},
        {"coroutines in a pcall loop",
         "while true do pcall(coroutine.wrap(function() while true do pcall(error) end end)) end", true},
        {"a listener it sets off", "function onChat() while true do end end "
                                   "registerEventListener('clientChat', 'onChat') "
                                   "while true do pcall(clientChatSay) end",
         true},
        // Eight million instructions: under the limit, whatever the interval.
        {"long but finite", "local n = 0 for i = 1, 4000000 do n = n + 1 end done = n", false},
    };
    // Calls clientChat for the first client from inside the evaluated code. The code's own chat
    // listener then runs within the same limited call, and its loop must be stopped too.
    define("clientChatSay", [](lua_State* S) -> int {
        // Discards whatever arguments pcall passed.
        lua_settop(S, 0);
        std::string line = "hello";
        clientChat(common_lua->clients.front(), line);
        return 0;
    });
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> errors = evalErrors(r.source);
        bool stopped = std::any_of(errors.begin(), errors.end(),
                                   [](const std::string& line) { return line.find(stopLine) != std::string::npos; });
        EXPECT_EQ(stopped, r.stopped);
        if (!r.stopped) {
            EXPECT_EQ(number("done"), 4000000);
        }
        // The next piece runs as usual.
        EXPECT_TRUE(evalErrors("after = (after or 0) + 1").empty());
    }
    // One successful follow-up per row: six in all.
    EXPECT_EQ(number("after"), static_cast<double>(rows.size()));
}

TEST_F(evalFixture, aCoroutineThatOutlivesTheCallRunsUnlimited)
{
    // The coroutine yields at once, and the evaluation returns. Its 7000000-step loop runs only
    // when the scheduled later() resumes it, after the eval call has ended.
    ASSERT_TRUE(evalErrors(R"(
        co = coroutine.create(function()
            coroutine.yield()
            local n = 0
            for i = 1, 7000000 do n = n + 1 end
            finished = n
        end)
        coroutine.resume(co)
        function later() local ok, e = coroutine.resume(co) failure = e end
        schedule(10, "later")
    )").empty());
    // Moves past the schedule delay of 10 so that runSchedules calls later.
    clock.advance(20);
    runSchedules(*world);
    EXPECT_EQ(number("finished"), 7000000);
    // failure stays nil because resume reported no error, so the instruction limit did not reach
    // this later resume.
    EXPECT_FALSE(isSet("failure"));
}

TEST(consoleLines, areCutToWhatOneDatagramCarries)
{
    struct row {
        const char* what;
        std::string line;
        unsigned payloadBits;
        std::string kept;
    };
    // 23 bits of header come before the text, so header + 24 leaves room for three bytes.
    const unsigned header = 5 + 2 + 16;
    // With header + 16 only two bytes fit. Keeping "a" plus the first byte of the two-byte
    // character that follows would split it, so only "a" is kept. Three bits cannot even hold the
    // header.
    const std::vector<row> rows = {
        {"fits", "abc", header + 24, "abc"},
        {"one byte over", "abcd", header + 24, "abc"},
        {"not inside a character", "a\xC3\xA9", header + 16, "a"},
        {"a whole character", "a\xC3\xA9", header + 24, "a\xC3\xA9"},
        {"no room", "abc", 3, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(fitConsoleLine(r.line, r.payloadBits), r.kept);
    }
}

TEST_F(evalFixture, aLongEchoStillReachesTheConsole)
{
    std::vector<std::string> lines;
    // Forwards each logged line to client consoles, as the server does, while keeping a copy to
    // measure.
    zun::logger::setCallback([&](std::string line) {
        lines.push_back(line);
        updateClientConsoles(line);
    });
    std::string source = "s = '" + std::string(1600, 'a') + "'";
    eval(ann, source);
    // Puts back the callback that fills log.lines.
    zun::logger::setCallback([this](std::string line) { log.lines.push_back(std::move(line)); });
    ASSERT_EQ(lines.size(), 1u);
    // The echo line alone is larger than one reliable payload.
    ASSERT_GT(lines[0].size() * 8, ann->handle->maxReliablePayloadBits());

    std::vector<recordedMessage> sent = ofType(recorder.take(), textMessageType);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, ann->handle);
    EXPECT_LE(sent[0].message.getStreamPos(), ann->handle->maxReliablePayloadBits());
    readMessage r(sent[0]);
    // Skips the 7 bits before the text.
    r.u(7);
    std::string shown = r.s();
    EXPECT_GT(shown.size(), 1400u);
    // The console gets a prefix of the echo, more than 1400 bytes long, rather than nothing.
    EXPECT_EQ(lines[0].compare(0, shown.size(), shown), 0);
    // The transport takes it as one reliable datagram.
    zun::packet again = sent[0].message;
    EXPECT_TRUE(ann->handle->queuePayload(&again, true));
}

TEST_F(evalFixture, evalFromAClientWithoutAccessLogsOneLineASecondWithTheCountLeftOut)
{
    // The server's own console forwarding: each line reaches the admin.
    zun::logger::setCallback([this](std::string line) {
        log.lines.push_back(line);
        updateClientConsoles(line);
    });
    clientData* eve = newGuest();
    // Drops eve's join traffic, so forwarded() counts only refusal lines.
    recorder.take();
    const std::string refusal = "Received eval code from user who did not have access!";
    auto forwarded = [&] {
        std::size_t n = 0;
        for (const recordedMessage& m : ofType(recorder.take(), textMessageType))
            n += m.to == ann->handle;
        return n;
    };

    // All 500 refusals arrive within one second: one line is logged and one is forwarded to ann.
    for (int i = 0; i < 500; ++i)
        eval(eve, "x = 1");
    EXPECT_EQ(log.count(refusal), 1);
    EXPECT_EQ(forwarded(), 1u);

    // Another kind of line from the same client has its own second.
    world->useEvalPassword = false;
    // The eval-off refusal is a different kind, so it logs at once despite the refusal held back
    // above.
    eval(eve, "x = 1");
    EXPECT_TRUE(log.has("Received eval code even though eval is turned off!"));
    world->useEvalPassword = true;
    log.clear();

    // The next line of the kind, a second on, tells how many were left out.
    clock.advance(1000);
    eval(eve, "x = 1");
    ASSERT_EQ(log.count(refusal), 1);
    // 499 is the 500 refusals of the first second minus the one logged.
    EXPECT_TRUE(log.has(refusal + " (499 more like this from " + eve->playerName + " left out)"));

    // Once the client falls quiet, the tick reports the rest: the last line
    // left out, standing for the others.
    for (int i = 0; i < 20; ++i)
        eval(eve, "x = 1");
    log.clear();
    // The held lines are due only a full second after the last one logged.
    clock.advance(999);
    sendHeldBackInput(*world);
    EXPECT_TRUE(log.lines.empty());
    clock.advance(1);
    sendHeldBackInput(*world);
    // The last of the 20 is logged, carrying the count of the other 19.
    EXPECT_EQ(log.count(refusal + " (19 more like this from " + eve->playerName + " left out)"), 1);
    sendHeldBackInput(*world);
    // The held lines were reported once; another tick at the same time logs nothing more.
    EXPECT_EQ(log.count(refusal), 1);
    zun::logger::setCallback([this](std::string line) { log.lines.push_back(std::move(line)); });
}

TEST_F(evalFixture, badInputOfManyKindsLogsAtMostFourLinesASecondAndLosesNoKind)
{
    clientData* eve = newGuest();
    log.clear();
    // Ten kinds in one go: only four lines pass at once.
    for (int kind = 0; kind < 10; ++kind)
        logBadInput(eve, inputLogLevel::error, "kind" + std::to_string(kind), "Bad input " + std::to_string(kind));
    EXPECT_EQ(log.lines.size(), 4u);

    // The kinds left out come a few a second, each as its own line.
    for (int second = 1; second <= 2; ++second) {
        clock.advance(1000);
        sendHeldBackInput(*world);
    }
    // The other six kinds arrive over the next two ticks, and each kind is logged exactly once.
    for (int kind = 0; kind < 10; ++kind)
        EXPECT_EQ(log.count("Bad input " + std::to_string(kind)), 1) << kind;
}
