/*
 * Tests for server configuration and startup arguments. readConfiguration fills a preferenceFile
 * from a path in a fresh temporary directory. applyConfiguration then copies its values into a
 * unifiedWorld, and exportToFile or writeConfiguration write them back. The cases cover
 * server-name filtering, SHA-256 hashing of the evaluation password, defaults for a missing file,
 * the written file's mode, case-insensitive keys and the silent flag.
 */
#include "configuration.h"
#include "startup.h"
#include "tempDir.h"
#include "unifiedWorld.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(configuration, serverNameKeepsOnlyPlainCharacters)
{
    struct row {
        std::string given, listed;
    };
    // Apostrophes, brackets, '#' and '!' are dropped while letters, digits, spaces, '_' and '-'
    // stay, so "Bob's [Best] #1 Server!" becomes "Bobs Best 1 Server"; both bytes of the UTF-8 'é'
    // go, leaving "caf".
    const row rows[] = {
        {"My Server!", "My Server"},
        {"Bob's [Best] #1 Server!", "Bobs Best 1 Server"},
        {"under_score-dash 42", "under_score-dash 42"},
        {"!!##''[]", ""},
        {"caf\xC3\xA9", "caf"},
    };
    for (const row& r : rows)
        EXPECT_EQ(filterServerName(r.given), r.listed) << r.given;
}

TEST(configuration, sha256OfKnownTexts)
{
    // These are the standard SHA-256 vectors, written as 64 lowercase hex digits.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(configuration, passwordAccessTable)
{
    struct row {
        std::string password;
        bool useFlag;
        bool passwordAccess;
    };
    // Access opens only with the flag on and a password other than the placeholder, one space or
    // empty; two spaces do open it.
    const row rows[] = {
        {"tulipbox", true, false}, // the placeholder never opens access
        {" ", true, false},
        {"", true, false},
        {"  ", true, true}, // two spaces are a real password
        {"secret", true, true},
        {"secret", false, false},
    };
    for (const row& r : rows) {
        // Each row gets its own directory and file, so no row reads an earlier row's settings.
        testsupport::tempDir dir;
        testsupport::writeFile(dir / "config.txt", "Bool\tUSEEVALPASSWORD\t" + std::string(r.useFlag ? "True" : "False") +
                                                       "\nString\tEVALPASSWORD\t" + r.password + "\n");
        preferenceFile config;
        readConfiguration(config, (dir / "config.txt").string());
        unifiedWorld world;
        applyConfiguration(config, world);
        EXPECT_EQ(world.useEvalPassword, r.passwordAccess) << "'" << r.password << "'";
        // The hash is stored even in rows where access stays closed.
        EXPECT_EQ(world.evalPassword, sha256Hex(r.password));
        // The file keeps the password as written.
        EXPECT_EQ(config.getPreference("EVALPASSWORD")->toString(), r.password);
    }
}

TEST(configuration, missingFileGivesTheFourDefaults)
{
    testsupport::tempDir dir;
    preferenceFile config;
    // The path does not exist yet, yet four preferences still appear with defaults, exported in
    // the order shown; "My Server!" reaches the world filtered to "My Server".
    readConfiguration(config, (dir / "config.txt").string());
    unifiedWorld world;
    applyConfiguration(config, world);
    ASSERT_TRUE(config.exportToFile((dir / "config.txt").string()));
    EXPECT_EQ(testsupport::readFile(dir / "config.txt"),
              "String\tSERVERNAME\tMy Server!\nBool\tMATURE\tFalse\nBool\tUSEEVALPASSWORD\tFalse\n"
              "String\tEVALPASSWORD\ttulipbox\n");
    EXPECT_EQ(world.serverName, "My Server");
    EXPECT_FALSE(world.isMature);
    EXPECT_FALSE(world.useEvalPassword);
}

// The file holds the evaluation password: it is written back owner-only,
// also when it came with wider permissions (a copied sample file).
TEST(configuration, theWrittenFileIsOwnerOnly)
{
    // -1 means no file exists before reading; the other values are modes set first, including
    // read-only 0400.
    for (int before : {-1, 0644, 0666, 0400}) {
        SCOPED_TRACE(before);
        testsupport::tempDir dir;
        std::string path = (dir / "config.txt").string();
        if (before >= 0) {
            testsupport::writeFile(dir / "config.txt", "String\tEVALPASSWORD\tsecret\n");
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(before)), 0);
        }
        preferenceFile config;
        readConfiguration(config, path);
        ASSERT_TRUE(writeConfiguration(config, path));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Masking with 07777 drops the file-type bits and keeps the permission and special bits.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Without a prior file the placeholder default is kept.
        EXPECT_EQ(config.getPreference("EVALPASSWORD")->toString(), before >= 0 ? "secret" : "tulipbox");
        EXPECT_NE(testsupport::readFile(dir / "config.txt").find("String\tSERVERNAME\tMy Server!\n"),
                  std::string::npos);
    }
}

TEST(configuration, keysAreFoundInAnyCase)
{
    testsupport::tempDir dir;
    // Lowercase "mature" and "ServerName" still match their keys, and "yes" reads as true.
    testsupport::writeFile(dir / "config.txt", "Bool\tmature\tyes\nString\tServerName\tTest!\n");
    preferenceFile config;
    readConfiguration(config, (dir / "config.txt").string());
    unifiedWorld world;
    applyConfiguration(config, world);
    EXPECT_TRUE(world.isMature);
    EXPECT_EQ(world.serverName, "Test");
    // Differently cased keys add no entries beside the four defaults.
    EXPECT_EQ(config.preferences.size(), 4u);
}

TEST(startupArguments, onlyExactSilentAsTheFirstArgument)
{
    struct row {
        std::vector<std::string> args;
        bool silent;
    };
    // Only the exact lowercase "-silent" as argv[1] counts.
    const row rows[] = {
        {{"server", "-silent"}, true},
        {{"server", "-SILENT"}, false},
        {{"server", "-silentx"}, false},
        {{"server", "x", "-silent"}, false},
        {{"server"}, false},
        {{}, false},
    };
    for (const row& r : rows) {
        // The strings are copied so data() yields the non-const char* that argv needs; the
        // trailing nullptr matches argv[argc], and the empty row passes argc 0.
        std::vector<std::string> copies = r.args;
        std::vector<char*> argv;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(isSilentArgument(static_cast<int>(copies.size()), argv.data()), r.silent);
    }
}
