/*
 * Tests the rule on file names that Lua's io functions apply. validFileName is checked directly,
 * then through io.open, io.lines, io.input, io.output and io.popen in a temporary folder owned by
 * ioFixture. loginInfoFixture makes that folder the working folder and places the stored hosting
 * key there, with a symbolic link and a hard link to it. The last test expects every route to that
 * file to be refused, while other files open as usual.
 */
#include "ioRestriction.h"
#include "luaFixture.h"

using testsupport::luaFixture;

TEST(ioRestriction, nameRule)
{
    struct row {
        const char* name;
        bool valid;
    };
    // By these rows, a name with two or more dots or with a colon is refused, while a single dot,
    // a leading dot, slashes and the empty name pass.
    const row rows[] = {
        {"data.txt", true},       {"archive.tar.gz", false}, {"../secret", false},   {"..\\secret", false},
        {"./here", true},         {".hidden", true},         {"C:\\file", false},    {"/tmp/plain", true},
        {"/tmp/one.txt", true},   {"", true},                {"noDots", true},       {"a:b", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(validFileName(r.name), r.valid) << r.name;
    // A null name is refused rather than read.
    EXPECT_FALSE(validFileName(nullptr));
}

namespace {
struct ioFixture : luaFixture {
    testsupport::tempDir files;
};
} // namespace

TEST_F(ioFixture, theFiveEntryPoints)
{
    std::string dir = files.path.string();
    testsupport::writeFile(files / "in", "first\nsecond\n");
    lua_pushstring(L, dir.c_str());
    setGlobalRaw(L, "dir");
    ASSERT_TRUE(run(R"(
        local f = assert(io.open(dir .. "/out", "w"))
        f:write("written") f:close()
        local n = 0
        for line in io.lines(dir .. "/in") do n = n + 1 end
        assert(n == 2)
        assert(io.open("") == nil)                   -- passes the rule, fails to open
        io.input(io.stdin)                           -- a file object: no rule
    )")) << lastError;
    EXPECT_EQ(testsupport::readFile(files / "out"), "written");

    struct row {
        std::string code;
        std::string message;
    };
    // A refused full path is quoted in the message with more text after it, hence the opening
    // parenthesis. With a bad mode the mode error is raised even where the name would be refused
    // too. popen applies the rule to its whole command text.
    const std::vector<row> refused = {
        {"io.open(dir .. '/a.b.c')", "this directory cannot be accessed from Lua '" + dir + "/a.b.c' ("},
        {"io.open('../x')", "cannot be accessed from Lua '../x'"},
        {"io.open('C:x')", "cannot be accessed from Lua 'C:x'"},
        {"io.open('../x', 'q')", "invalid mode"},   // the mode is checked first
        {"io.lines('../in')", "cannot be accessed from Lua '../in'"},
        {"io.input('../in')", "cannot be accessed from Lua '../in'"},
        {"io.output('a..b')", "cannot be accessed from Lua 'a..b'"},
        {"io.popen('prog.exe file.txt')", "cannot be accessed from Lua 'prog.exe file.txt'"},
        {"io.popen('ls', 'rw')", "invalid mode"},
    };
    for (const row& r : refused) {
        EXPECT_FALSE(run(r.code)) << r.code;
        EXPECT_NE(lastError.find(r.message), std::string::npos) << r.code << ": " << lastError;
    }
    // The refused io.output left no file of that name in the working folder.
    EXPECT_FALSE(std::filesystem::exists("a..b"));
}

namespace {
// Runs in a folder that holds the operator's stored hosting key.
struct loginInfoFixture : ioFixture {
    // Captured when the fixture is built, before SetUp changes folder, so TearDown can return to
    // it and later tests run where they started.
    std::filesystem::path savedFolder = std::filesystem::current_path();

    void SetUp() override
    {
        ioFixture::SetUp();
        testsupport::writeFile(files / loginInfoFile, "the hosting key");
        std::filesystem::create_directory(files / "sub");
        testsupport::writeFile(files / "sub" / "notes.txt", "mine");
        // A symbolic and a hard link to the key, so the refusals below must hold for other paths
        // to the same file, not only for its name.
        std::filesystem::create_symlink(files / loginInfoFile, files / "sub" / "key");
        std::filesystem::create_hard_link(files / loginInfoFile, files / "sub" / "copy");
        // Relative names in the scripts now resolve inside the temporary folder.
        std::filesystem::current_path(files.path);
        lua_pushstring(L, files.path.string().c_str());
        setGlobalRaw(L, "dir");
    }
    void TearDown() override
    {
        // Restored before the base tear-down runs.
        std::filesystem::current_path(savedFolder);
        ioFixture::TearDown();
    }
};
} // namespace

TEST_F(loginInfoFixture, noScriptOpensTheStoredHostingKey)
{
    // Besides the links, the list covers case variants, './', an absolute path, a doubled slash
    // and a path through 'sub/..', in read, write and append modes, and through io.lines, io.input
    // and io.output.
    const std::vector<std::string> refused = {
        "io.open('loginInfo.bin')",
        "io.open('loginInfo.bin', 'w')",
        "io.open('LOGININFO.BIN')",
        "io.open('./loginInfo.bin')",
        "io.open(dir .. '/loginInfo.bin')",
        "io.open(dir .. '//loginInfo.bin', 'a+')",
        "io.open('sub/../loginInfo.bin')",
        "io.open('sub/key')",
        "io.open('sub/copy')",
        "io.open(dir .. '/sub/key', 'rb')",
        "io.lines('loginInfo.bin')",
        "io.input('sub/key')",
        "io.output('LoginInfo.bin')",
        // Not there, but the name alone is refused: no script writes one.
        "io.open('sub/loginInfo.bin', 'w')",
    };
    for (const std::string& code : refused) {
        EXPECT_FALSE(run(code)) << code;
        EXPECT_NE(lastError.find("cannot be accessed from Lua"), std::string::npos) << code << ": " << lastError;
    }
    // The write and append attempts above left the key's contents untouched.
    EXPECT_EQ(testsupport::readFile(files / loginInfoFile), "the hosting key");
    EXPECT_FALSE(std::filesystem::exists(files / "sub" / loginInfoFile));

    // Everything else in the folder opens as before.
    ASSERT_TRUE(run(R"(
        assert(assert(io.open('sub/notes.txt')):read('a') == 'mine')
        assert(assert(io.open(dir .. '/sub/notes.txt')):read('a') == 'mine')
        local f = assert(io.open('loginInfo', 'w')) f:write('not the key') f:close()
        for line in io.lines('loginInfo') do assert(line == 'not the key') end
        assert(io.open('missing.txt') == nil)
    )")) << lastError;
}
