/*
 * Runs loadAddOns on a temporary add-ons folder against a fresh Lua state and checks which
 * server.lua files ran, in which order, what was logged, and how add-onsList.txt was rewritten.
 */
#include "addons.h"
#include "logCapture.h"
#include "luaInclude.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct addonsFixture : ::testing::Test {
    testsupport::tempDir dir;
    testsupport::logCapture log;
    lua_State* L = luaL_newstate();

    // Each test gets its own state with the standard libraries, closed by the destructor.
    addonsFixture() { luaL_openlibs(L); }
    ~addonsFixture() override { lua_close(L); }

    void addOn(const std::string& relative, const std::string& code)
    {
        std::filesystem::path file = dir / ("add-ons/" + relative);
        std::filesystem::create_directories(file.parent_path());
        testsupport::writeFile(file, code);
    }
    std::string folder() const { return (dir.path / "add-ons").string(); }
    // Returns "" when the global is nil or not convertible to a string, so unset globals compare
    // equal to "".
    std::string global(const char* name)
    {
        lua_getglobal(L, name);
        const char* v = lua_tostring(L, -1);
        std::string out = v ? v : "";
        lua_pop(L, 1);
        return out;
    }
};

} // namespace

TEST_F(addonsFixture, loadsNewAndEnabledAddOnsAndWritesTheListBack)
{
    addOn("Alpha/server.lua", "order = (order or '') .. 'A'");
    addOn("Beta/server.lua", "order = (order or '') .. 'B'");
    addOn("Gamma/server.lua", "order = (order or '') .. 'G'");
    addOn("Beta/extra/server.lua", "nested = 'yes'");
    addOn("Delta/Server.lua", "wrongCase = 'yes'");
    addOn("server.lua", "top = 'yes'");
    addOn("Broken/server.lua", "this is not lua");
    // Lines are Bool, name and True or False, tab-separated; GAMMA disables Gamma despite the
    // case, and Gone names no folder.
    testsupport::writeFile(dir / "add-ons/add-onsList.txt", "Bool\tGAMMA\tFalse\nBool\tGone\tTrue\n");

    loadAddOns(L, folder());

    EXPECT_EQ(global("order"), "AB"); // sorted order; Gamma is disabled
    EXPECT_EQ(global("top"), "yes");
    // Neither the nested server.lua nor Server.lua ran; the top-level one ran under the name
    // add-ons.
    EXPECT_EQ(global("nested"), "");
    EXPECT_EQ(global("wrongCase"), "");
    EXPECT_TRUE(log.has("Loading add-ons..."));
    EXPECT_TRUE(log.has("Alpha is new, enabling"));
    EXPECT_TRUE(log.has("Loading Alpha"));
    EXPECT_TRUE(log.has("Gamma disabled, skipping"));
    EXPECT_TRUE(log.has("add-ons is new, enabling"));
    EXPECT_EQ(log.count("Not loading " + folder() + "/Beta/extra/server.lua because it is nested!"), 1);
    EXPECT_EQ(log.count("Lua error loading add-on Broken"), 1);
    std::vector<std::string> errors = log.errors();
    ASSERT_EQ(errors.size(), 3u); // nested, and the two lines of the broken one
    EXPECT_NE(errors[2].find("syntax error"), std::string::npos) << errors[2];

    std::string list = testsupport::readFile(dir / "add-ons/add-onsList.txt");
    // Existing lines are kept as written, Gone included; new add-ons follow in sorted order,
    // enabled, and Delta is absent.
    EXPECT_EQ(list, "Bool\tGAMMA\tFalse\nBool\tGone\tTrue\nBool\tAlpha\tTrue\nBool\tBeta\tTrue\n"
                    "Bool\tBroken\tTrue\nBool\tadd-ons\tTrue\n");
}

TEST_F(addonsFixture, missingFolderLoadsNothing)
{
    // The folder was never created.
    loadAddOns(L, folder());
    EXPECT_TRUE(log.has("Loading add-ons..."));
    EXPECT_TRUE(log.errors().empty());
}
