/*
 * Tests the word filter: loadNonoWords reads a list file into the parallel nonoWords and
 * nonoReplacements vectors of a unifiedWorld, hasNonoWord tells whether a text hits any word, and
 * replaceNonoWords returns the text with hits replaced. The loading rows feed file contents
 * through a temporary file and compare the resulting pairs; the matching rows set the lists
 * directly.
 */
#include "wordFilter.h"

#include "logCapture.h"
#include "tempDir.h"
#include "unifiedWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

pairs loaded(const std::string& content)
{
    // Each call gets its own temporary directory and world, so rows share no state.
    testsupport::tempDir dir;
    testsupport::writeFile(dir / "nonowords.txt", content);
    unifiedWorld world;
    loadNonoWords(world, (dir / "nonowords.txt").string());
    // Word i goes with replacement i, so the two lists must stay the same length.
    EXPECT_EQ(world.nonoWords.size(), world.nonoReplacements.size());
    pairs out;
    for (std::size_t i = 0; i < world.nonoWords.size(); ++i)
        out.emplace_back(world.nonoWords[i], world.nonoReplacements[i]);
    return out;
}

} // namespace

TEST(wordFilterLoading, linesFollowTheListRules)
{
    struct row {
        const char* what;
        std::string content;
        pairs expected;
    };
    for (const row& r : std::vector<row>{
             {"a word alone gets the stars", "bad\n", {{"bad", "****"}}},
             {"a tab brings the replacement", "bad\tgood\n", {{"bad", "good"}}},
             {"an empty replacement removes the word", "bad\t\n", {{"bad", ""}}},
             {"only the first tab separates", "bad\tgo\tod\n", {{"bad", "go\tod"}}},
             {"an empty word is skipped", "\tgood\nok\n", {{"ok", "****"}}},
             {"lines of one character are skipped, of two kept", "a\nab\n\n", {{"ab", "****"}}},
             {"a carriage return before the line feed is dropped", "bad\r\nugly\tnice\r\n",
              {{"bad", "****"}, {"ugly", "nice"}}},
             {"one character and its carriage return is still one", "x\r\n", {}},
             {"the last line counts without a line feed", "bad\nworse", {{"bad", "****"}, {"worse", "****"}}},
             {"words are kept as written", "B.a d\n", {{"B.a d", "****"}}},
             {"nothing", "", {}},
         }) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(loaded(r.content), r.expected);
    }
}

TEST(wordFilterLoading, aMissingListIsReportedAndFiltersNothing)
{
    testsupport::logCapture log;
    testsupport::tempDir dir;
    unifiedWorld world;
    loadNonoWords(world, (dir / "absent.txt").string());
    // The message names the assets path whatever path was passed in.
    EXPECT_TRUE(log.has("ERROR - No assets/nonowords.txt found!"));
    EXPECT_TRUE(world.nonoWords.empty());
    EXPECT_FALSE(world.hasNonoWord("anything bad"));
}

TEST(wordFilter, matchingIgnoresCaseAndEverythingButKeyCharacters)
{
    unifiedWorld world;
    // "cat" comes first so that its replacement is filtered again by "bad".
    world.nonoWords = {"cat", "bad", "Ugly", "x.y", "worse"};
    // Matching reduces the text first. "That is BAD, really" becomes "that is bad really" and then
    // "that is **** really". Replacements are filtered again in list order, so "concatenate" gives
    // "con" + "bad" + "enate" and then "con****enate".
    world.nonoReplacements = {"bad", "****", "!", "!", ""};
    struct row {
        std::string text;
        bool hit;
        std::string replaced; // only when hit
    };
    for (const row& r : std::vector<row>{
             {"B.a.d!", true, "****"},
             {"That is BAD, really", true, "that is **** really"},
             {"b-a-d", false, ""},
             {"b a d", false, ""},
             {"an ugly word", false, ""}, // a listed capital never matches
             {"x.y", false, ""},          // nor a listed dot
             {"worse things", true, " things"},
             {"concatenate", true, "con****enate"},
             {"badbad bad", true, "******** ****"},
             {"", false, ""},
             {"fine - 123", false, ""},
         }) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(world.hasNonoWord(r.text), r.hit);
        if (r.hit) {
            EXPECT_EQ(world.replaceNonoWords(r.text), r.replaced);
        }
    }
    // Without a hit the text still comes back reduced, which is why callers
    // test first.
    EXPECT_EQ(world.replaceNonoWords("Hello, World!"), "hello world");
}
