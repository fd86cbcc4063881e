/*
 * Tests the logger's line format (a timestamp, the scopes joined by " - ", then the message),
 * errors written to both files, debug lines shown only in debug mode, the line callback, escaping
 * of control bytes, and logging before main. The fixture points both files into a temporary
 * directory, and it clears the callback and scopes before and after each test so no state carries
 * between tests.
 */
#include "logger.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Logs from a static constructor, before main and before the logger exists.
struct logsBeforeMain {
    bool done = false;
    // earlyLogger is built during static initialisation; done records that the logging calls
    // returned.
    logsBeforeMain()
    {
        zun::scopeLogger scope("static");
        zun::info("before main");
        done = true;
    }
} earlyLogger;

// Matches the "YYYY/MM/DD - HH:MM:SS - " prefix that begins every line.
const std::string stamp = R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} - )";

class loggerTest : public ::testing::Test {
protected:
    testsupport::tempDir dir;
    void SetUp() override
    {
        ASSERT_TRUE(zun::logger::setInfoFile((dir / "log.txt").string()));
        ASSERT_TRUE(zun::logger::setErrorFile((dir / "error.txt").string()));
        zun::logger::setCallback(nullptr);
        zun::logger::setDebug(false);
        zun::log().scopes.clear();
    }
    void TearDown() override
    {
        zun::logger::setCallback(nullptr);
        zun::log().scopes.clear();
    }
    std::string info() { return testsupport::readFile(dir / "log.txt"); }
    std::string errors() { return testsupport::readFile(dir / "error.txt"); }
};

} // namespace

TEST(loggerEarly, entryPointsWorkDuringStaticInitialisation)
{
    EXPECT_TRUE(earlyLogger.done);
    EXPECT_TRUE(zun::log().scopes.empty());
}

TEST_F(loggerTest, lineFormatWithAndWithoutScopes)
{
    zun::info("plain");
    zun::addScope("A");
    // The empty scope adds nothing to the prefix: the expected line reads only "A - B - scoped".
    zun::addScope("");
    zun::addScope("B");
    zun::info("scoped");
    zun::leave();
    zun::leave();
    zun::leave();
    zun::leave(); // one more than there are: nothing happens
    std::regex expected(stamp + "plain\n" + stamp + "A - B - scoped\n");
    EXPECT_TRUE(std::regex_match(info(), expected)) << info();
}

TEST_F(loggerTest, scopeGuardPopsOnEveryExit)
{
    // Returning early from the lambda must still pop the scope its guard pushed.
    auto early = [](bool leaveEarly) {
        zun::scopeLogger scope("early");
        if (leaveEarly)
            return;
        zun::info("never");
    };
    early(true);
    try {
        zun::scopeLogger scope("thrown");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(zun::log().scopes.empty());
}

TEST_F(loggerTest, errorsGoToBothFilesInTheirForms)
{
    zun::scopeLogger scope("S");
    zun::error("broken");
    EXPECT_TRUE(std::regex_match(errors(), std::regex(stamp + "S - broken\n"))) << errors();
    EXPECT_TRUE(std::regex_match(info(), std::regex(stamp + "S - ERROR - broken\n"))) << info();
}

TEST_F(loggerTest, debugLinesOnlyInDebugMode)
{
    // Logged while debug mode is off, so it must not appear in the file.
    zun::debug("hidden");
    zun::logger::setDebug(true);
    zun::debug("shown");
    zun::logger::setDebug(false);
    EXPECT_TRUE(std::regex_match(info(), std::regex(stamp + "shown\n"))) << info();
}

TEST_F(loggerTest, callbackGetsWholeLinesAndCannotRecurse)
{
    std::vector<std::string> seen;
    zun::logger::setCallback([&](std::string line) {
        seen.push_back(line);
        zun::info("from inside the callback"); // must not call back again
    });
    // Stdout is captured to check that the console also got the line.
    testing::internal::CaptureStdout();
    zun::info("outer");
    zun::error("bad");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::regex_match(seen[0], std::regex(stamp + "outer\n")));
    // The callback gets the error in its "ERROR - " form.
    EXPECT_TRUE(std::regex_match(seen[1], std::regex(stamp + "ERROR - bad\n")));
    // The nested info still reaches the file even though it does not call back.
    EXPECT_NE(info().find("from inside the callback"), std::string::npos);
    EXPECT_NE(out.find("outer\n"), std::string::npos);
}

TEST_F(loggerTest, streamedLineIsEndedByTheNextInfo)
{
    zun::log() << std::string("part ") << 42 << std::string(" ") << 1.5f;
    zun::info("next");
    // The streamed float prints as "1.500000". The streamed text stays one line until the next
    // info ends it.
    EXPECT_TRUE(std::regex_match(info(), std::regex(stamp + "part 42 1\\.500000\n" + stamp + "next\n"))) << info();
}

TEST_F(loggerTest, controlBytesAreEscaped)
{
    zun::info("a\nb\x1b[31m\tc\r");
    // Newline, ESC and carriage return become \xNN in upper-case hex, while the tab is kept as it
    // is.
    EXPECT_TRUE(std::regex_match(info(), std::regex(stamp + R"(a\\x0Ab\\x1B\[31m\tc\\x0D)" + "\n"))) << info();
}

TEST_F(loggerTest, missingDirectoryLeavesOtherOutputs)
{
    // The info file cannot be opened here, yet stdout and the callback still get every line.
    EXPECT_FALSE(zun::logger::setInfoFile((dir.path / "missing" / "log.txt").string()));
    std::string last;
    zun::logger::setCallback([&](std::string line) { last = line; });
    testing::internal::CaptureStdout();
    zun::info("still here");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("still here"), std::string::npos);
    EXPECT_NE(last.find("still here"), std::string::npos);
}
