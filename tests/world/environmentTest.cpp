// The environment settings, their file and the "environment" command.

#include "dayNightCycle.h"
#include "logLines.h"
#include "worldFixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

using testsupport::logCapture;
using testsupport::wholeLines;
using testsupport::worldFixture;

namespace {

struct environmentTest : worldFixture {
    // Captures log output for the whole test, so the error checks see every line logged since
    // construction or the last clear().
    logCapture log;

    // Writes the text to environment.txt under the fixture's assets and loads it over start, so
    // fields the text omits keep start's values.
    dayNightCycle readText(const std::string& text, dayNightCycle start = dayNightCycle())
    {
        testsupport::writeFile(assets / "environment.txt", text);
        start.loadFromFile((assets / "environment.txt").string());
        return start;
    }

    // The one command sent to the client, checked for its keyword.
    zun::packet environmentCommand(clientData* client)
    {
        // Drops earlier messages so that exactly one, the environment command, is expected.
        recorder.take();
        world->sendEnvironmentToClient(client);
        auto sent = recorder.take();
        EXPECT_EQ(sent.size(), 1u);
        // If nothing was sent, an empty packet is returned after the failed expectation rather
        // than indexing an empty vector.
        if (sent.empty())
            return zun::packet();
        EXPECT_EQ(sent[0].to, client->handle);
        EXPECT_TRUE(sent[0].reliable);
        // Records the sent length so callers can check that they read the whole command.
        sentBits = sent[0].message.getStreamPos();
        zun::packet p = sent[0].reader();
        // The returned packet is positioned just after the 5-bit value 6 and the keyword, where
        // the settings begin.
        EXPECT_EQ(p.readUInt(5), 6u);
        EXPECT_EQ(std::string(p.readString()), "environment");
        return p;
    }
    unsigned sentBits = 0;
};

// These are the expected default sky and fog colours for each of the four entries, three
// components each.
const float defaultSky[4][3] = {{1, 1, 1}, {1, 0.77f, 0.541f}, {1, 1, 1}, {1, 0.77f, 0.541f}};
const float defaultFog[4][3] = {{0.06f, 0.06f, 0.1f},
                                {float(21 / 255.0), float(26 / 255.0), float(29 / 255.0)},
                                {float(109 / 255.0), float(130 / 255.0), float(132 / 255.0)},
                                {float(74 / 255.0), float(71 / 255.0), float(56 / 255.0)}};

} // namespace

TEST_F(environmentTest, defaultCycleGoesOutFieldByField)
{
    clientData* client = addClient();
    zun::packet p = environmentCommand(client);
    // With the default cycle the first bit is clear and five floats follow. Then, for each of the
    // four entries, come three sky, three fog and four sun values.
    EXPECT_FALSE(p.readBit());
    for (float expected : {-0.8f, -0.4f, 0.4f, 0.8f, 1000.0f})
        EXPECT_EQ(p.readFloat(), expected);
    float sun[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p.readFloat(), defaultSky[i][c]) << i << " " << c;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p.readFloat(), defaultFog[i][c]) << i << " " << c;
        for (float& s : sun[i])
            s = p.readFloat();
    }
    EXPECT_EQ(p.getStreamPos(), sentBits);
    // The sun values are read into an array and then spot-checked, because several defaults are
    // derived rather than plain literals.
    EXPECT_EQ(sun[0][2], 0.1f);
    EXPECT_EQ(sun[0][3], 0.0f);
    EXPECT_EQ(sun[1][0], 0.91796875f);
    EXPECT_EQ(sun[2][0], 21.0f); // above 1, as it is
    EXPECT_EQ(sun[3][0], 1.1015625f);
    // Entry 1 times 1.2 in single precision: one step above 0.54375's float.
    EXPECT_EQ(sun[3][1], std::nextafter(0.54375f, 1.0f));
    EXPECT_EQ(sun[3][3], 1.0f);
}

TEST_F(environmentTest, staticSkyCarriesPathsSunDirectionAndFogTwo)
{
    // Setting useibl to yes selects the other form: a set bit, three paths, three direction floats
    // and only fog entry 2.
    world->environmentSettings = readText("useibl\nyes\n");
    clientData* client = addClient();
    zun::packet p = environmentCommand(client);
    EXPECT_TRUE(p.readBit());
    EXPECT_EQ(std::string(p.readString()), "road/main.hdr");
    EXPECT_EQ(std::string(p.readString()), "road/mainRad.hdr");
    EXPECT_EQ(std::string(p.readString()), "road/mainIrr.hdr");
    for (float expected : {0.540455f, 0.742971f, 0.394844f})
        EXPECT_EQ(p.readFloat(), expected);
    for (float expected : defaultFog[2])
        EXPECT_EQ(p.readFloat(), expected);
    EXPECT_EQ(p.getStreamPos(), sentBits);
}

TEST_F(environmentTest, fileCases)
{
    // Each case pairs file text with a check of the result and the lines expected in "Malformed"
    // errors.
    struct fileCase {
        const char* name;
        std::string text;
        std::function<void(const dayNightCycle&)> check;
        std::vector<std::string> malformed;
    };
    std::string twelve;
    // Each value is written by std::to_string with six decimals, so twelve holds 0.100000 through
    // 1.200000, one per line.
    for (int i = 1; i <= 12; ++i)
        twelve += std::to_string(i / 10.0) + "\n";
    const std::vector<fileCase> cases = {
        {"twelve sky numbers, then a thirteenth", "Sky Colors\n" + twelve + "2.5\n",
         [](const dayNightCycle& e) {
             for (int k = 0; k < 12; ++k)
                 EXPECT_FLOAT_EQ(e.skyColors[k / 3][k % 3], (k + 1) / 10.0f) << k;
         },
         {"2.5"}},
        {"five sun numbers cut short by a key", "suncolors\n1\n2\n3\n4\n5\ndawnstart\n-0.5\n",
         [](const dayNightCycle& e) {
             // Five numbers fill sunColors row by row, so the fifth lands at [1][0], while [1][1]
             // and [2][0] keep their defaults.
             EXPECT_EQ(e.sunColors[0][0], 1);
             EXPECT_EQ(e.sunColors[0][3], 4);
             EXPECT_EQ(e.sunColors[1][0], 5);
             EXPECT_EQ(e.sunColors[1][1], 0.453125f);
             EXPECT_EQ(e.sunColors[2][0], 21);
             EXPECT_EQ(e.dawnStart, -0.5);
         },
         {}},
        {"a line that normalises to nothing keeps the key open", "dawnstart\n.\n-0.25\n",
         [](const dayNightCycle& e) { EXPECT_EQ(e.dawnStart, -0.25); }, {}},
        {"1.0 is not true", "useibl\n1.0\n", [](const dayNightCycle& e) { EXPECT_TRUE(e.useDayNightCycle); }, {}},
        {"a value that names a key opens it", "skybox\nRadiance\nsky.hdr\n",
         [](const dayNightCycle& e) {
             // "Radiance" as the skybox value opens the radiance key instead of being stored, so
             // skyboxPath keeps its default.
             EXPECT_EQ(e.skyboxPath, "road/main.hdr");
             EXPECT_EQ(e.radiancePath, "sky.hdr");
         },
         {}},
        {"windows line ends", "DAWN_START\r\n-0.3\r\nSkybox\r\nMy Sky.HDR\r\n",
         [](const dayNightCycle& e) {
             EXPECT_EQ(e.dawnStart, -0.3);
             // A key still matches with underscores, other case and a trailing carriage return,
             // but a path value keeps its trailing \r.
             EXPECT_EQ(e.skyboxPath, "My Sky.HDR\r");
         },
         {}},
        {"comments, blank lines, a value without a key, a non-number",
         "# night settings\n\n0.5\nseconds in day\nabc\n",
         [](const dayNightCycle& e) { EXPECT_EQ(e.secondsInDay, 0); }, {"0.5"}},
        {"a key followed by a key changes nothing", "duskend\nduskstart\n0.1\n",
         [](const dayNightCycle& e) {
             EXPECT_EQ(e.duskEnd, 0.8);
             EXPECT_EQ(e.duskStart, 0.1);
         },
         {}},
        {"a single value closes its key", "duskend\n0.9\n0.95\n",
         [](const dayNightCycle& e) { EXPECT_EQ(e.duskEnd, 0.9); }, {"0.95"}},
        {"leading blanks and a numeric prefix", "Seconds_In_Day\n   250.5 seconds\nfogcolors\n0.5\n",
         [](const dayNightCycle& e) {
             // Leading blanks are skipped and only the numeric prefix of "250.5 seconds" is taken.
             // One fog number sets [0][0] and leaves [0][1] at its default.
             EXPECT_EQ(e.secondsInDay, 250.5);
             EXPECT_EQ(e.fogColors[0][0], 0.5f);
             EXPECT_EQ(e.fogColors[0][1], 0.06f);
         },
         {}},
        {"TRUE! is true", "useibl\nTRUE!\n", [](const dayNightCycle& e) { EXPECT_FALSE(e.useDayNightCycle); }, {}},
        {"a number too large for a float", "suncolors\n1e300\n",
         [](const dayNightCycle& e) { EXPECT_TRUE(std::isinf(e.sunColors[0][0])); }, {}},
    };
    // Each case reads into a fresh default cycle, which is why, for example, duskEnd keeps 0.8
    // when its key gets no value.
    for (const fileCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        dayNightCycle read = readText(c.text);
        c.check(read);
        // The error count must equal the number of malformed lines, and each must appear exactly
        // once as a whole log line.
        EXPECT_EQ(log.errors().size(), c.malformed.size());
        for (const std::string& line : c.malformed)
            EXPECT_EQ(wholeLines(log, "ERROR - Malformed environment.txt file, line: " + line), 1);
    }
}

TEST_F(environmentTest, readsApplyOnTopOfEachOther)
{
    // The second read is applied to the result of the first, so it changes only the key it names.
    dayNightCycle first = readText("useibl\nyes\nskybox\nnight.hdr\n");
    dayNightCycle second = readText("secondsinday\n60\n", first);
    EXPECT_FALSE(second.useDayNightCycle);
    EXPECT_EQ(second.skyboxPath, "night.hdr");
    EXPECT_EQ(second.secondsInDay, 60);

    log.clear();
    dayNightCycle unchanged = second;
    // A missing file logs one error and leaves every field as it was.
    unchanged.loadFromFile((assets / "missing.txt").string());
    EXPECT_EQ(wholeLines(log, "ERROR - Could not open environment.txt"), 1);
    EXPECT_EQ(unchanged.secondsInDay, 60);
    EXPECT_EQ(unchanged.skyboxPath, "night.hdr");
}

TEST(dayNightCycleText, strToBool)
{
    struct row {
        const char* text;
        bool value;
    };
    // Only these exact spellings count as true: a trailing \r is accepted but a trailing space is
    // not. "TRUE!" passes, while "1.0" and "y" do not.
    const row rows[] = {{"yes", true},  {"Yes\r", true}, {"TRUE!", true}, {"1", true},   {"t", true},
                        {"yes ", false}, {"no", false},   {"", false},     {"1.0", false}, {"y", false}};
    for (const row& r : rows)
        EXPECT_EQ(dayNightCycle::strToBool(r.text), r.value) << r.text;
}

TEST_F(environmentTest, shippedEnvironmentFileReadsCleanly)
{
    dayNightCycle shipped;
    // The file is read from the data directory given by BRICK_DATA, not from the fixture's assets.
    shipped.loadFromFile(BRICK_DATA "/environment.txt");
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(shipped.useDayNightCycle);
    EXPECT_EQ(shipped.secondsInDay, 1200);
    EXPECT_LT(shipped.dawnStart, shipped.dawnEnd);
    EXPECT_LT(shipped.duskStart, shipped.duskEnd);
    // Every colour was given: none is left at its default.
    EXPECT_NE(shipped.sunColors[3][2], dayNightCycle().sunColors[3][2]);
    EXPECT_NE(shipped.fogColors[3][2], dayNightCycle().fogColors[3][2]);
}
