/*
 * Tests the server's chat handling in-process through handlerFixture. A guest named ann sends chat
 * input, the recorder captures what the server sends back, and chatOf decodes the chat-line text
 * messages into recipient, text and category. Each say advances the fixture clock before sending,
 * so a test controls the rate limit by the gap it passes. Filter words come from the world's word
 * lists, and Lua listeners are registered with run. broadcastOf builds the exact coloured text
 * every client should receive.
 */
#include "handlerFixture.h"

#include "chat.h"

#include <string>
#include <vector>

using testsupport::handlerFixture;
using testsupport::ofType;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

struct chatLine {
    // Null means the line went to every client, as the broadcast checks expect.
    zun::serverClientHandle* to;
    std::string text;
    std::string category;
};

// Reads each text message in order: it discards the field read by u(5), then reads the subtype
// with u(2), and skips anything that is not a chat line. Text is read before category because that
// is their order in the message.
std::vector<chatLine> chatOf(const std::vector<recordedMessage>& sent)
{
    std::vector<chatLine> out;
    for (const recordedMessage& m : ofType(sent, textMessageType)) {
        readMessage r(m);
        r.u(5);
        if (r.u(2) != static_cast<unsigned>(textSubType::chatLine))
            continue;
        // Every chat line, whether broadcast or sent only to the speaker, must be reliable.
        EXPECT_TRUE(m.reliable);
        chatLine line{m.to, r.s(), ""};
        line.category = r.s();
        out.push_back(line);
    }
    return out;
}

// These are the exact error-category texts the server sends only to the speaker.
const std::string tooFast = "[colour='FFFF0000']Don't send messages so fast!";
const std::string nonoNotice = "[colour='FFFF0000']No-no word detected.";

struct chatFixture : handlerFixture {
    clientData* ann = nullptr;

    void SetUp() override
    {
        handlerFixture::SetUp();
        ann = guest("ann");
        // The join's own log lines are cleared so that later counts see only chat.
        log.clear();
    }

    // Sends a line and returns every chat line the server sent for it.
    std::vector<chatLine> say(const std::string& line, uint32_t afterMs = chatIntervalMs)
    {
        // The clock moves before the send. With the default of chatIntervalMs, each line clears
        // the rate limit; a smaller gap such as 10 ms tests a refusal.
        clock.advance(afterMs);
        send(ann, testclient::chatInput(line));
        // take empties the recorder, so each call returns only the messages caused by this line.
        return chatOf(recorder.take());
    }

    static std::string broadcastOf(const std::string& name, const std::string& line)
    {
        return "[colour='FFFFFF00']" + name + "[colour='FFFFFFFF']: " + line;
    }
};

} // namespace

TEST_F(chatFixture, aLineIsCutEscapedColouredAndBroadcast)
{
    struct row {
        const char* what;
        std::string sent;
        std::string shown;
    };
    // In the cut-before-escaping row, 199 'b' plus "[[" is cut to 200 characters, leaving one "[",
    // which is then escaped to "\[". The shown text is therefore 201 characters long.
    const std::vector<row> rows = {
        {"plain", "hello there", "hello there"},
        {"250 characters keep 200", std::string(250, 'a'), std::string(200, 'a')},
        {"a tag cannot be opened", "[colour='FFFF0000']red?", "\\[colour='FFFF0000']red?"},
        {"cut before escaping", std::string(199, 'b') + "[[", std::string(199, 'b') + "\\["},
        {"'>' is green", ">so true", "[colour='FF00FF00']>so true"},
        {"'<' is red", "<not so", "[colour='FFFF0000']<not so"},
        {"only at the start", "a > b < c", "a > b < c"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        std::vector<chatLine> lines = say(r.sent);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].to, nullptr);
        EXPECT_EQ(lines[0].text, broadcastOf("ann_Guest", r.shown));
        EXPECT_EQ(lines[0].category, "chat");
        // The log line has no colour around the name, but holds the same escaped and coloured text
        // as the broadcast.
        EXPECT_EQ(log.count("ann_Guest: " + r.shown), 1);
    }

    // An empty line is nothing at all, and does not count as spoken.
    uint32_t spoke = ann->lastChatMs;
    log.clear();
    EXPECT_TRUE(say("").empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(ann->lastChatMs, spoke);
}

TEST_F(chatFixture, theSpeakersNameCannotOpenATag)
{
    // The guest name itself contains a colour tag; the broadcast must escape its "[" as well.
    clientData* tagger = guest("[colour='FF0000FF']x");
    clock.advance(chatIntervalMs);
    send(tagger, testclient::chatInput("hi"));
    std::vector<chatLine> lines = chatOf(recorder.take());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, broadcastOf("\\[colour='FF0000FF']x_Guest", "hi"));
}

TEST_F(chatFixture, linesOfOnePlayerAreASecondApart)
{
    struct row {
        uint32_t gapMs;
        bool secondShown;
    };
    // The rows fix the limit's boundary: a gap of 999 ms is refused, while 1000 and 5000 are
    // shown. Each row's "first" comes a full interval after the previous row's last line.
    for (const row& r : {row{999, false}, row{1000, true}, row{5000, true}}) {
        SCOPED_TRACE(r.gapMs);
        ASSERT_EQ(say("first").size(), 1u);
        std::vector<chatLine> second = say("second", r.gapMs);
        ASSERT_EQ(second.size(), 1u);
        if (r.secondShown) {
            EXPECT_EQ(second[0].text, broadcastOf("ann_Guest", "second"));
        } else {
            EXPECT_EQ(second[0].to, ann->handle);
            EXPECT_EQ(second[0].text, tooFast);
            EXPECT_EQ(second[0].category, "error");
            // A refused line does not restart the wait: a second after the
            // first, the next is shown.
            EXPECT_EQ(say("third", chatIntervalMs - r.gapMs).size(), 1u);
        }
    }
}

TEST_F(chatFixture, aFirstLineIsShownEvenInTheServersFirstSecond)
{
    // At 300 ms, less than one interval after time zero, a new client's first line must still be
    // shown.
    clock.now = 300;
    clientData* early = guest("early");
    send(early, testclient::chatInput("first!"));
    std::vector<chatLine> lines = chatOf(recorder.take());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, broadcastOf("early_Guest", "first!"));
    // One millisecond short of an interval after the first line, the second is refused.
    clock.advance(chatIntervalMs - 1);
    send(early, testclient::chatInput("second"));
    lines = chatOf(recorder.take());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, tooFast);
}

TEST_F(chatFixture, aFilteredLineIsLoweredAndTheSpeakerToldOnce)
{
    // Words and replacements pair by index: darn becomes gosh and heck becomes ****.
    world->nonoWords = {"darn", "heck"};
    world->nonoReplacements = {"gosh", "****"};
    // Worked example: the line is lowered, the comma, apostrophe, brackets and '!' are dropped,
    // and each listed word is replaced, giving "gosh its **** cold gosh". Two darns still produce
    // only one notice.
    std::vector<chatLine> lines = say("Darn, it's [heck] COLD! darn");
    ASSERT_EQ(lines.size(), 2u);
    // The notice to the speaker comes before the broadcast.
    EXPECT_EQ(lines[0].to, ann->handle);
    EXPECT_EQ(lines[0].text, nonoNotice);
    EXPECT_EQ(lines[0].category, "error");
    EXPECT_EQ(lines[1].to, nullptr);
    EXPECT_EQ(lines[1].text, broadcastOf("ann_Guest", "gosh its **** cold gosh"));

    // Too fast: told of the word, then of the haste; nothing is shown.
    lines = say("darn", 10);
    // Both messages arrive, so the filter runs and notifies before the rate check refuses the
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, nonoNotice);
    EXPECT_EQ(lines[1].text, tooFast);
}

TEST_F(chatFixture, listenersSeeEveryLineAndMayRewriteOrCancelIt)
{
    world->nonoWords = {"darn"};
    world->nonoReplacements = {"gosh"};
    // The listener returns the line it wants shown and a cancel flag; seen records every line it
    // is offered.
    ASSERT_TRUE(run(R"(
        seen = {}
        function onChat(client, line)
            seen[#seen + 1] = line
            if line:find("secret") then return line, true end
            if line:find("shout") then return line:upper(), false end
            return line, false
        end
        registerEventListener("clientChat", "onChat")
    )")) << lastError;

    // The listener gets the line escaped and coloured; a cancelled line is
    // neither filtered nor counted for the rate limit.
    EXPECT_TRUE(say(">darn [secret]").empty());
    ASSERT_TRUE(run(R"(assert(seen[1] == "[colour='FF00FF00']>darn \\[secret]", seen[1]))")) << lastError;
    // A gap of 0 ms is shown only because the cancelled line did not count as spoken.
    std::vector<chatLine> lines = say("shout it", 0);
    ASSERT_EQ(lines.size(), 1u);
    // The listener's returned text replaces the line in the broadcast.
    EXPECT_EQ(lines[0].text, broadcastOf("ann_Guest", "SHOUT IT"));

    // Lines the rate limit then drops are offered too.
    EXPECT_EQ(say("again", 10)[0].text, tooFast);
    // The refused "again" was still offered to the listener, so listeners run before the rate
    // check too.
    ASSERT_TRUE(run("assert(#seen == 3 and seen[3] == 'again')")) << lastError;
}

TEST_F(chatFixture, aListenerThatKicksTheSpeakerEndsTheLine)
{
    // Makes kickClient callable from the Lua listener below.
    defineKickClient();
    world->nonoWords = {"darn"};
    world->nonoReplacements = {"gosh"};
    ASSERT_TRUE(run(R"(
        function onChat(client, line) kickClient(client.id) return line, false end
        registerEventListener("clientChat", "onChat")
    )")) << lastError;
    clientData* bob = guest("bob");
    // The address and netId are copied before the send, because bob is looked up by them after the
    // kick.
    IPaddress bobAddress = bob->handle->clientAddress;
    int32_t bobId = bob->netId;
    clock.advance(chatIntervalMs);
    send(bob, testclient::chatInput("darn"));
    // The kick has removed bob from the world by the time the send returns.
    EXPECT_EQ(world->clientByNetId(bobId), nullptr);
    EXPECT_EQ(kickReasonAt(bobAddress), zun::kickReasonGame);
    std::vector<chatLine> lines = chatOf(recorder.take());
    // Only the leave reached anyone: no notice, no line.
    ASSERT_EQ(lines.size(), 1u);
    // "darn" is a filter word, yet no notice was sent. The kick inside the listener stopped
    // handling before the filter ran.
    EXPECT_EQ(lines[0].text, "[colour='FF0000FF']bob_Guest has disconnected.");
    EXPECT_FALSE(log.has("bob_Guest: "));
}
