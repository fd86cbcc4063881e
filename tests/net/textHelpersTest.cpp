/*
 * Checks the text helpers: in-place replaceAll, the lowercase filter, split into a caller's
 * vector, and taking a file name from a path with either slash style.
 */
#include "textHelpers.h"

#include <gtest/gtest.h>

TEST(textHelpers, replaceAllTakesNonOverlappingMatchesLeftToRight)
{
    struct row {
        std::string text, from, to, expected;
    };
    // Matching resumes after each match, so "aaa" with "aa" gives one match at 0 and the trailing
    // "a" stays: "ba".
    const row rows[] = {
        {"aaa", "aa", "b", "ba"},
        {"[a[", "[", "\\[", "\\[a\\["},
        {"no match", "x", "y", "no match"},
        {"abab", "ab", "abab", "abababab"}, // replacements are not searched again
        {"text", "", "zz", "text"},         // empty `from` changes nothing
    };
    for (const row& r : rows) {
        std::string text = r.text;
        replaceAll(text, r.from, r.to);
        EXPECT_EQ(text, r.expected) << r.text;
    }
}

TEST(textHelpers, lowercaseKeepsOnlyPlainKeyBytes)
{
    // Punctuation other than hyphen is dropped, not just lowercased.
    EXPECT_EQ(lowercase("Hello, World_2!"), "hello world2");
    EXPECT_EQ(lowercase("A-b X.d"), "a-b xd");
    EXPECT_EQ(lowercase("!?.,_"), "");
    EXPECT_EQ(lowercase("caf\xC3\xA9\tZ"), "cafz");
}

TEST(textHelpers, splitSeparatesOnAnyWhitespace)
{
    // Seeded with "stale" to show split replaces the vector's contents instead of appending.
    std::vector<std::string> words{"stale"};
    split("  one\ttwo\n", words);
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two"}));
    split("", words);
    EXPECT_TRUE(words.empty());
    // Carriage return, vertical tab and form feed separate words, while bytes above 0x7F stay
    // inside one.
    split("a\r\v\fb \xE9t\xE9", words);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "\xE9t\xE9"}));
}

TEST(textHelpers, fileFromPath)
{
    EXPECT_EQ(zun::getFileFromPath("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(zun::getFileFromPath("a\\b/c.txt"), "c.txt");
    EXPECT_EQ(zun::getFileFromPath("name"), "name");
    // A trailing separator leaves an empty file name.
    EXPECT_EQ(zun::getFileFromPath("dir/"), "");
}
