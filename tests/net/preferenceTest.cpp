/*
 * Tests typed preferences (bool, integer, string) and the file that holds them. Each preference
 * converts to and from text, bool and integer. Names match regardless of ASCII case. Import and
 * export use one Kind, name, value line per preference, separated by tabs. Changes set an updated
 * flag that can be polled. Export replaces the file while keeping its permissions, and a new file
 * gets owner-only access.
 */
#include "preference.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory; write places the given text in a fixed file there
// and returns its path.
class preferenceFileTest : public ::testing::Test {
protected:
    testsupport::tempDir dir;

    fs::path write(const std::string& content)
    {
        fs::path path = dir / "prefs.txt";
        testsupport::writeFile(path, content);
        return path;
    }
    static std::string read(const fs::path& path) { return testsupport::readFile(path); }
};

} // namespace

TEST(preference, conversionsOfEachKind)
{
    boolPreference b("B");
    integerPreference i("I");
    stringPreference s("S");
    EXPECT_EQ(s.toString(), "default");
    i.set(-42);
    EXPECT_EQ(i.toString(), "-42");
    EXPECT_TRUE(i.toBool());
    // Bool parsing trims spaces and tabs and ignores case, and always prints the value as True or
    // False.
    b.set(std::string("  YES \t"));
    EXPECT_TRUE(b.toBool());
    EXPECT_EQ(b.toString(), "True");
    // Serialized form is kind, name and value, tab separated, ending in a newline.
    EXPECT_EQ(b.textSerialize(), "Bool\tB\tTrue\n");
    s.set(std::string(" true"));
    // The leading space stays, so " true" is not read as true, yet "Yes" in any case is.
    EXPECT_FALSE(s.toBool()); // a string is not trimmed
    s.set(std::string("Yes"));
    EXPECT_TRUE(s.toBool());
    s.set(7);
    EXPECT_EQ(s.toString(), "7");
    s.set(true);
    EXPECT_EQ(s.toString(), "True");
    i.set(true);
    EXPECT_EQ(i.toInteger(), 1);
}

TEST(preference, integersParseWithoutOverflow)
{
    struct row {
        std::string text;
        int value;
    };
    // Parsing reads optional whitespace and sign then leading digits, stops at the first
    // non-digit, and clamps to the int range instead of overflowing; text with no digits gives 0.
    const row rows[] = {
        {"12abc", 12}, {"abc", 0},           {"  -7", -7}, {"+5", 5}, {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN}, {"-2147483648", INT_MIN}, {"", 0},
    };
    for (const row& r : rows) {
        integerPreference p("n");
        p.set(r.text);
        EXPECT_EQ(p.value, r.value) << r.text;
        stringPreference s("s");
        s.set(r.text);
        EXPECT_EQ(s.toInteger(), r.value) << r.text;
    }
}

TEST(preference, updatedFlagOnlyOnRealChanges)
{
    preferenceFile file;
    file.addBoolPreference("flag", false);
    file.setUpdateFlags(true);
    // Marking and then clearing every flag starts the test with nothing updated.
    file.setUpdateFlags(false);
    preference* p = file.getPreference("flag");
    EXPECT_FALSE(p->updated);
    // Setting the value a preference already has leaves it unmarked.
    file.set("flag", false);
    EXPECT_FALSE(p->updated);
    EXPECT_FALSE(file.hasBeenUpdated());
    p->reset(); // a reset always marks
    EXPECT_TRUE(p->updated);
    file.set("flag", true);
    EXPECT_TRUE(file.hasBeenUpdated());
    EXPECT_EQ(file.pollFirstUpdate(), p);
    EXPECT_EQ(file.pollNextUpdate(), nullptr);
    // The poll walked past the single preference, so its index rests at 1.
    EXPECT_EQ(file.pollIndex, 1u);
}

TEST(preference, lookupIgnoresCaseAndAddKeepsTheValue)
{
    preferenceFile file;
    EXPECT_TRUE(file.addBoolPreference("MATURE", false));
    EXPECT_NE(file.getPreference("mature"), nullptr);
    // Adding a name that already exists, in any case, fails and keeps the first value and
    // spelling.
    EXPECT_FALSE(file.addBoolPreference("Mature", true));
    EXPECT_FALSE(file.getPreference("MaTuRe")->toBool());
    EXPECT_EQ(file.getPreference("MATURE")->getName(), "MATURE");
    EXPECT_EQ(file.getPreference("nothing"), nullptr);
    // Bytes of 0x80 and above are plain bytes, never lowered.
    EXPECT_TRUE(file.addStringPreference("\xC9t\xC9", "x"));
    // Only ASCII letters fold: the high bytes must match exactly, so only the lowered t differs in
    // the matching lookup.
    EXPECT_EQ(file.getPreference("\xE9t\xE9"), nullptr);
    EXPECT_NE(file.getPreference("\xC9T\xC9"), nullptr);
}

TEST(preference, removeKeepsTheOrderOfTheRest)
{
    preferenceFile file;
    file.addIntegerPreference("a", 1);
    file.addIntegerPreference("b", 2);
    file.addIntegerPreference("c", 3);
    EXPECT_TRUE(file.removePreference("A"));
    EXPECT_FALSE(file.removePreference("a"));
    ASSERT_EQ(file.preferences.size(), 2u);
    EXPECT_EQ(file.preferences[0]->name, "b");
    EXPECT_EQ(file.preferences[1]->name, "c");
    // An empty name is ignored; the old name stays.
    file.preferences[0]->setName("");
    EXPECT_EQ(file.preferences[0]->name, "b");
    file.preferences[0]->setName("Bee");
    EXPECT_EQ(file.getPreference("bee"), file.preferences[0]);
}

TEST_F(preferenceFileTest, importTable)
{
    preferenceFile file;
    file.addStringPreference("Existing", "old");
    // Each line is kind, tab, name, tab, value, and the value keeps any further tabs. Lines with
    // fewer than two tabs or an unknown kind are skipped, and a last line without a newline still
    // counts.
    fs::path path = write("Bool\tyesFlag\t  YES  \n"
                          "Bool\ttwo\t2\n"
                          "Integer\tpartial\t12abc\n"
                          "Integer\tword\tabc\n"
                          "String\ttabbed\tone\ttwo\n"
                          "no tabs at all\n"
                          "String\tonlyOneTab\n"
                          "Integer\tEXISTING\t55\n"
                          "Float\tunknownKind\t1.5\n"
                          "Bool\tcrlf\ttrue\r\n"
                          "String\tlast\tno newline");
    ASSERT_TRUE(file.importFromFile(path.string()));
    EXPECT_EQ(file.importPath, path.string());
    EXPECT_TRUE(file.getPreference("yesflag")->toBool());
    // "2" is not a word that means true, so the bool is false.
    EXPECT_FALSE(file.getPreference("two")->toBool());
    EXPECT_EQ(file.getPreference("partial")->toInteger(), 12);
    EXPECT_EQ(file.getPreference("word")->toInteger(), 0);
    EXPECT_EQ(file.getPreference("tabbed")->toString(), "one\ttwo");
    EXPECT_EQ(file.getPreference("onlyOneTab"), nullptr);
    EXPECT_EQ(file.getPreference("unknownKind"), nullptr);
    EXPECT_TRUE(file.getPreference("crlf")->toBool());
    EXPECT_EQ(file.getPreference("last")->toString(), "no newline");
    // The existing string keeps its kind and takes the text.
    preference* existing = file.getPreference("existing");
    EXPECT_NE(dynamic_cast<stringPreference*>(existing), nullptr);
    EXPECT_EQ(existing->toString(), "55");
    // One existing preference plus seven new ones; the bad lines and the duplicate name add
    // nothing.
    EXPECT_EQ(file.preferences.size(), 8u);
    EXPECT_EQ(file.preferences[1]->name, "yesFlag"); // file order after what was there
}

TEST_F(preferenceFileTest, missingFileChangesNothing)
{
    preferenceFile file;
    file.addBoolPreference("x", true);
    EXPECT_FALSE(file.importFromFile((dir / "absent.txt").string()));
    // The path is recorded even when the file cannot be opened.
    EXPECT_EQ(file.importPath, (dir / "absent.txt").string());
    EXPECT_EQ(file.preferences.size(), 1u);
    EXPECT_FALSE(file.exportToFile((dir.path / "no" / "such" / "dir.txt").string()));
}

TEST_F(preferenceFileTest, writeBackCycle)
{
    fs::path path = dir / "config.txt";
    {
        preferenceFile file;
        // Importing a file that does not exist yet leaves an empty set ready to fill with
        // defaults.
        file.importFromFile(path.string());
        file.addStringPreference("SERVERNAME", "My Server!");
        file.addBoolPreference("MATURE", false);
        file.addIntegerPreference("COUNT", -12);
        file.addStringPreference("EVALPASSWORD", "tulipbox");
        ASSERT_TRUE(file.exportToFile(path.string()));
    }
    // Export writes in the order the preferences were added.
    EXPECT_EQ(read(path), "String\tSERVERNAME\tMy Server!\nBool\tMATURE\tFalse\nInteger\tCOUNT\t-12\n"
                          "String\tEVALPASSWORD\ttulipbox\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // a new file may hold a password
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        preferenceFile file;
        ASSERT_TRUE(file.importFromFile(path.string()));
        // Preferences read from the file take priority over the defaults that follow.
        EXPECT_FALSE(file.addBoolPreference("mature", true));
        file.set("MATURE", true);
        file.set("count", 9);
        ASSERT_TRUE(file.exportToFile(path.string()));
        EXPECT_EQ(file.preferences.size(), 4u);
    }
    EXPECT_EQ(read(path), "String\tSERVERNAME\tMy Server!\nBool\tMATURE\tTrue\nInteger\tCOUNT\t9\n"
                          "String\tEVALPASSWORD\ttulipbox\n");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // existing permissions are kept
    // No .tmp file next to the target is left after export.
    EXPECT_FALSE(fs::exists(dir / "config.txt.tmp"));

    preferenceFile empty;
    // A file with no preferences exports as an empty file, not a missing one.
    ASSERT_TRUE(empty.exportToFile((dir / "empty.txt").string()));
    EXPECT_EQ(read(dir / "empty.txt"), "");
}
