// The master-server client's own rules: its setting, the heartbeat's form and
// schedule, how an answer is judged, and "loginInfo.bin".

#include "clock.h"
#include "fakeMaster.h"
#include "globals.h"
#include "logCapture.h"
#include "mainLoop.h"
#include "masterServer.h"
#include "operatorLogin.h"
#include "playerVerification.h"
#include "preference.h"
#include "tempDir.h"
#include "unifiedWorld.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Restores the process-wide master settings and login globals.
struct masterState {
    masterServerSettings saved = masterSettings();
    bool wasSilent = silent;
    ~masterState()
    {
        masterSettings() = saved;
        silent = wasSilent;
        username.clear();
        keyID.clear();
        key.clear();
        loginOkay = false;
    }
};

std::string le32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
}

const std::string fortyKey = "0123456789abcdefghijABCDEFGHIJ0123456789";

std::string loginFile(uint32_t magic, uint32_t n, const std::string& name, uint32_t m, const std::string& id,
                      const std::string& keyField)
{
    return le32(magic) + le32(n) + name + le32(m) + id + keyField;
}

std::string decoded(const std::string& value)
{
    int length = 0;
    char* text = curl_easy_unescape(nullptr, value.c_str(), static_cast<int>(value.size()), &length);
    std::string out(text, static_cast<std::size_t>(length));
    curl_free(text);
    return out;
}

} // namespace

TEST(masterServer, onlyAnHttpsAddressWithoutAPathIsUsed)
{
    struct row {
        std::string given, used;
    };
    const row rows[] = {
        {"https://master.example", "https://master.example"},
        {"https://127.0.0.1:4433", "https://127.0.0.1:4433"},
        {"https://master.example:4433/", "https://master.example:4433"},
        {"HTTPS://Master.Example", "https://Master.Example"},
        {"http://master.example", ""},
        {"ftp://master.example", ""},
        {"master.example:4433", ""},
        {"https://master.example/list", ""},
        {"https://master.example/?x=1", ""},
        {"https://user:pass@master.example", ""},
        {"https://", ""},
        {"", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(masterBaseAddress(r.given), r.used) << r.given;

    masterState restore;
    testsupport::logCapture log;
    preferenceFile config;
    config.addStringPreference("MasterServer", "http://master.example");
    config.addStringPreference("MASTERSERVERCAFILE", "/etc/master.pem");
    readMasterServerSettings(config);
    EXPECT_FALSE(masterServerSet());
    EXPECT_EQ(masterSettings().caFile, "/etc/master.pem");
    EXPECT_EQ(log.errors().size(), 1u);
}

TEST(masterServer, heartbeatBodyHasSevenFieldsWhateverTheServerName)
{
    masterState restore;
    key = fortyKey;
    keyID = "7";
    unifiedWorld world;
    world.serverName = "Bob & Al = \"best\" caf\xC3\xA9 100%";
    world.isMature = true;
    std::string body = heartbeatBody(world);

    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        std::string piece = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t equals = piece.find('=');
        ASSERT_NE(equals, std::string::npos) << piece;
        EXPECT_EQ(piece.find('=', equals + 1), std::string::npos) << piece;
        fields.emplace_back(piece.substr(0, equals), decoded(piece.substr(equals + 1)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"key", fortyKey}, {"id", "7"},          {"players", "0"},      {"maxplayers", "30"},
        {"mature", "1"},   {"servername", world.serverName}, {"bricks", "0"},
    };
    EXPECT_EQ(fields, expected);
}

TEST(masterServer, heartbeatsGoOutAtStartUpAndThenAfterTheFirstTickPast240000)
{
    masterState restore;
    // Nothing listens there; the request's fate is never looked at.
    masterSettings().address = "https://127.0.0.1:9";
    zun::manualClock clock;
    zun::scopedClock use(clock);
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        silent = quiet;
        unifiedWorld world;
        world.curlMulti = createCurlMulti();
        {
            clock.now = 70000; // start-up ended late
            mainLoop loop(world);
            loop.postFirstHeartbeat();
            EXPECT_EQ(loop.heartbeatRequest != nullptr, !quiet);
            struct step {
                uint32_t now;
                uint32_t lastHeartbeat; // after the tick
            };
            const step steps[] = {{70000, 0}, {240000, 0}, {240001, 240001}, {300000, 240001}, {480001, 240001},
                                  {480002, 480002}};
            for (const step& s : steps) {
                clock.now = s.now;
                loop.tick();
                EXPECT_EQ(loop.lastHeartbeatMs, quiet ? 0u : s.lastHeartbeat) << s.now;
                EXPECT_EQ(loop.heartbeatRequest != nullptr, !quiet) << s.now;
            }
        }
        curl_multi_cleanup(world.curlMulti);
    }
}

TEST(masterServer, onlyGoodWithAnAccountIdVouches)
{
    struct row {
        const char* what;
        std::string answer;
        int32_t accountId; // 0: refused
    };
    const row rows[] = {
        {"an id", "GOOD 1234", 1234},
        {"white space around the id", "GOOD\t 1234\r\n", 1234},
        {"the largest id", "GOOD 2147483647", 2147483647},
        {"leading zeros", "GOOD 0042", 42},
        {"GOOD alone", "GOOD", 0},
        {"GOOD and a space", "GOOD ", 0},
        {"not a number", "GOOD x", 0},
        {"digits then letters", "GOOD 12ab", 0},
        {"a second word", "GOOD 7 0123456789abcdefghijABCDEFGHIJ0123456789", 0},
        {"no space", "GOOD1234", 0},
        {"a sign", "GOOD -5", 0},
        {"the guests' account", "GOOD 0", 0},
        {"past 31 bits", "GOOD 2147483648", 0},
        {"past 32 bits, wrapping to 1", "GOOD 4294967297", 0},
        {"lower case", "good 5", 0},
        {"refused", "BAD", 0},
        {"no account", "NOACCOUNT", 0},
        {"empty", "", 0},
    };
    for (const row& r : rows) {
        verificationVerdict v = judgeVerification(CURLE_OK, "", 200, r.answer, false);
        EXPECT_EQ(v.accepted, r.accountId != 0) << r.what;
        EXPECT_EQ(v.accountId, r.accountId) << r.what;
        EXPECT_EQ(v.reason.empty(), r.accountId != 0) << r.what;
    }

    // A good answer is still refused when the transfer or the reply failed.
    verificationVerdict timedOut =
        judgeVerification(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 20000 milliseconds", 0, "", false);
    EXPECT_FALSE(timedOut.accepted);
    EXPECT_EQ(timedOut.reason, "the request failed: Operation timed out after 20000 milliseconds");
    verificationVerdict serverError = judgeVerification(CURLE_OK, "", 500, "GOOD 1", false);
    EXPECT_FALSE(serverError.accepted);
    EXPECT_EQ(serverError.reason, "the master server answered with HTTP status 500");
    verificationVerdict tooLong = judgeVerification(CURLE_WRITE_ERROR, "Failure writing output", 200, "GOOD 1", true);
    EXPECT_FALSE(tooLong.accepted);
    EXPECT_EQ(tooLong.reason, "the answer is longer than 4096 bytes");
}

TEST(masterServer, anAnswerPastFourKilobytesStopsTheTransfer)
{
    masterRequest request;
    std::string piece(4000, 'a');
    EXPECT_EQ(keepAnswerPiece(piece.data(), 1, piece.size(), &request), piece.size());
    EXPECT_EQ(keepAnswerPiece(piece.data(), 1, 96, &request), 96u);
    EXPECT_FALSE(request.answerTooLong);
    EXPECT_EQ(keepAnswerPiece(piece.data(), 1, 1, &request), 0u);
    EXPECT_TRUE(request.answerTooLong);
    EXPECT_EQ(request.answer.size(), 4096u);
}

TEST(masterServer, aHeartbeatAnswerIsReadNoFurtherThanFourKilobytes)
{
    masterState restore;
    testsupport::fakeMaster master(R"({"/heartbeat.php": {"*": {"size": 100000000}}})");
    ASSERT_TRUE(master.ready()) << "python3 and openssl are needed for the stand-in master server";
    masterSettings().address = master.address();
    masterSettings().caFile = master.caFile();
    key = fortyKey;
    keyID = "7";
    unifiedWorld world;
    world.curlMulti = createCurlMulti();
    CURL* heartbeat = nullptr;
    postHeartbeat(world, heartbeat);
    ASSERT_NE(heartbeat, nullptr);

    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        for (CURL* easy : performMasterRequests(world.curlMulti))
            ended = ended || easy == heartbeat;
        curl_multi_poll(world.curlMulti, nullptr, 0, 20, nullptr);
    }
    ASSERT_TRUE(ended);
    const masterRequest* request = requestOf(heartbeat);
    EXPECT_TRUE(request->answerTooLong);
    EXPECT_EQ(request->result, CURLE_WRITE_ERROR);
    EXPECT_LE(request->answerBytes, maxAnswerBytes);
    // Taken, never kept.
    EXPECT_TRUE(request->answer.empty());
    releaseMasterRequest(world.curlMulti, heartbeat);
    curl_multi_cleanup(world.curlMulti);
}

TEST(loginInfo, storedLoginsReadBackOrAreInvalid)
{
    testsupport::tempDir dir;
    const std::string path = (dir / "loginInfo.bin").string();
    const std::string longName(255, 'n'), longId(255, 'i');
    struct row {
        const char* what;
        std::string bytes;
        loginInfoRead outcome;
        storedLogin read;
    };
    const std::string full = loginFile(loginInfoMagic, 5, "alice", 1, "7", fortyKey);
    const std::vector<row> rows = {
        {"shortest texts", loginFile(loginInfoMagic, 1, "a", 1, "7", fortyKey), loginInfoRead::read, {"a", "7", fortyKey}},
        {"longest texts", loginFile(loginInfoMagic, 255, longName, 255, longId, fortyKey), loginInfoRead::read,
         {longName, longId, fortyKey}},
        {"an empty key id", loginFile(loginInfoMagic, 5, "alice", 0, "", fortyKey), loginInfoRead::read,
         {"alice", "", fortyKey}},
        {"texts end at a zero byte", loginFile(loginInfoMagic, 5, std::string("al\0ce", 5), 1, "7", "short" + std::string(35, '\0')),
         loginInfoRead::read, {"al", "7", "short"}},
        {"bad magic", loginFile(0x0249E93E, 5, "alice", 1, "7", fortyKey), loginInfoRead::invalid, {}},
        {"n 0", loginFile(loginInfoMagic, 0, "", 1, "7", fortyKey), loginInfoRead::invalid, {}},
        {"n 256", loginFile(loginInfoMagic, 256, std::string(256, 'n'), 1, "7", fortyKey), loginInfoRead::invalid, {}},
        {"n negative", loginFile(loginInfoMagic, 0xFFFFFFFFu, "", 1, "7", fortyKey), loginInfoRead::invalid, {}},
        {"m 256", loginFile(loginInfoMagic, 5, "alice", 256, std::string(256, 'i'), fortyKey), loginInfoRead::invalid, {}},
        {"cut in the magic", full.substr(0, 3), loginInfoRead::invalid, {}},
        {"cut in the name", full.substr(0, 10), loginInfoRead::invalid, {}},
        {"cut in m", full.substr(0, 15), loginInfoRead::invalid, {}},
        {"cut in the key", full.substr(0, full.size() - 1), loginInfoRead::invalid, {}},
        {"empty", "", loginInfoRead::invalid, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::writeFile(path, r.bytes);
        storedLogin got{"before", "before", "before"};
        EXPECT_EQ(readLoginInfo(path, got), r.outcome);
        storedLogin expected = r.outcome == loginInfoRead::read ? r.read : storedLogin{"before", "before", "before"};
        EXPECT_EQ(got.username, expected.username);
        EXPECT_EQ(got.keyID, expected.keyID);
        EXPECT_EQ(got.key, expected.key);
    }
    std::filesystem::remove(path);
    storedLogin none;
    EXPECT_EQ(readLoginInfo(path, none), loginInfoRead::missing);
}

TEST(loginInfo, writtenOwnerOnlyWithTheKeyCutOrPaddedToForty)
{
    testsupport::tempDir dir;
    const std::string path = (dir / "loginInfo.bin").string();
    struct row {
        std::string key, field;
    };
    const row rows[] = {
        {fortyKey, fortyKey},
        {fortyKey + "extra", fortyKey},
        {"short", "short" + std::string(35, '\0')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        ::umask(022);
        ASSERT_TRUE(writeLoginInfo(path, {"alice", "7", r.key}));
        EXPECT_EQ(testsupport::readFile(path), loginFile(loginInfoMagic, 5, "alice", 1, "7", r.field));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        storedLogin back;
        ASSERT_EQ(readLoginInfo(path, back), loginInfoRead::read);
        EXPECT_EQ(back.key, r.key.substr(0, 40));
    }
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

TEST(loginInfo, loginAnswersAreActedOnWithoutLoggingTheKey)
{
    masterState restore;
    masterSettings().address = "https://master.example:4433";
    testsupport::logCapture log;
    struct row {
        std::string answer;
        std::string line; // the one line logged
        bool accepted;
    };
    const std::string secretId = "idQ7Z";
    const row rows[] = {
        {"NOACCOUNT", "No account by that name. Register at https://master.example:4433", false},
        {"BAD", "Incorrect password!", false},
        {"", "Login server bad response: an empty answer", false},
        {"GOOD " + secretId, "Login server bad response: GOOD without a key id and a key", false},
        {"WELCOME " + secretId + " " + fortyKey, "Login server bad response: an answer that is not understood", false},
        {"good " + secretId + " " + fortyKey, "Login server bad response: an answer that is not understood", false},
        {" GOOD  " + secretId + "\t" + fortyKey + " more\n", "Welcome, alice.", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        username = "alice";
        keyID.clear();
        key.clear();
        loginOkay = false;
        log.clear();
        handleLoginResponse(r.answer);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.has(r.line));
        EXPECT_EQ(log.errors().size(), r.accepted ? 0u : 1u);
        EXPECT_EQ(loginOkay, r.accepted);
        EXPECT_EQ(keyID, r.accepted ? secretId : "");
        EXPECT_EQ(key, r.accepted ? fortyKey : "");
        EXPECT_FALSE(log.has(secretId));
        EXPECT_FALSE(log.has(fortyKey));
    }
}
