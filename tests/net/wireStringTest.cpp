/*
 * Checks the wire form of lengthPrefixedString and the error-message table. A length below 64
 * takes one prefix byte. Larger lengths, up to 16383, take two bytes: the first has bit 6 set and
 * holds the low six bits of the length, and the second holds the length shifted right by six.
 * Longer text is cut, and bit 7 of the first byte is ignored when decoding.
 */
#include "errors.h"
#include "lengthPrefixedString.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using zun::lengthPrefixedString;

namespace {
// The helper returns only the prefix bytes, one or two depending on the length, so each row can
// compare them alone.
std::vector<unsigned char> prefixOf(const lengthPrefixedString& s)
{
    return {s.buffer.begin(), s.buffer.begin() + (s.getLength() < 64 ? 1 : 2)};
}
} // namespace

TEST(wireString, emptyStringIsOneZeroByte)
{
    lengthPrefixedString empty;
    EXPECT_EQ(empty.buffer, std::vector<unsigned char>{0});
    EXPECT_EQ(empty.getLength(), 0);
    EXPECT_EQ(std::string(empty), "");
    EXPECT_TRUE(empty == lengthPrefixedString(""));
}

TEST(wireString, prefixFormsAtTheBoundaries)
{
    struct row {
        std::size_t length;
        std::vector<unsigned char> prefix;
    };
    // For example, 100 is 0x24 plus 1×64, giving 0x40|0x24 = 0x64 and then 0x01. For 16383, the
    // low six bits are 0x3F, giving 0x7F, and the high part is 255, giving 0xFF.
    const row rows[] = {
        {3, {0x03}}, {63, {0x3F}}, {64, {0x40, 0x01}}, {100, {0x64, 0x01}}, {16383, {0x7F, 0xFF}},
    };
    for (const row& r : rows) {
        lengthPrefixedString s(std::string(r.length, 'x'));
        EXPECT_EQ(s.getLength(), r.length);
        EXPECT_EQ(prefixOf(s), r.prefix) << r.length;
        EXPECT_EQ(s.buffer.size(), r.prefix.size() + r.length);
        EXPECT_EQ(std::string(s), std::string(r.length, 'x'));
    }
}

TEST(wireString, abcBytes)
{
    lengthPrefixedString s("abc");
    EXPECT_EQ(s.buffer, (std::vector<unsigned char>{3, 'a', 'b', 'c'}));
    // Text built from a zero-terminated byte array must equal the same text built from a string.
    const unsigned char raw[] = {'a', 'b', 'c', 0};
    EXPECT_TRUE(lengthPrefixedString(raw) == s);
}

TEST(wireString, overlongTextIsCutToTheLongestLength)
{
    // 20000 characters are cut to 16383, leaving a two-byte prefix plus 16383 bytes, which is
    // 16385.
    lengthPrefixedString s(std::string(20000, 'y'));
    EXPECT_EQ(s.getLength(), 16383);
    EXPECT_EQ(s.buffer.size(), 16385u);
    EXPECT_EQ(s.buffer[0], 0x7F);
    EXPECT_EQ(s.buffer[1], 0xFF);

    lengthPrefixedString grown(std::string(16000, 'a'));
    // Appending clamps too: 16000 + 1000 = 17000 is cut back to 16383.
    grown += std::string(1000, 'b').c_str();
    EXPECT_EQ(grown.getLength(), 16383);
}

TEST(wireString, bit7OfThePrefixIsNotPartOfTheLength)
{
    // In 0xC6, bit 7 is dropped, leaving 0x46: bit 6 set, low bits 6, and a second byte of 1, so 6
    // + 64 = 70.
    EXPECT_EQ(lengthPrefixedString::decodeLength(0x83, 0), 3u);
    EXPECT_EQ(lengthPrefixedString::decodeLength(0xC6, 1), 70u);
}

TEST(wireString, appendingRebuildsThePrefix)
{
    // Sixty characters fit a one-byte prefix. Growing to 70 forces the two-byte form, 0x46 0x01,
    // so the text moves back one byte.
    lengthPrefixedString s(std::string(60, 'a'));
    s += lengthPrefixedString(std::string(10, 'b'));
    EXPECT_EQ(s.getLength(), 70);
    EXPECT_EQ(s.buffer[0], 0x46);
    EXPECT_EQ(s.buffer[1], 0x01);
    EXPECT_EQ(std::string(s), std::string(60, 'a') + std::string(10, 'b'));

    lengthPrefixedString joined = lengthPrefixedString("ab") + "cd";
    EXPECT_EQ(std::string(joined), "abcd");
    EXPECT_EQ(std::string(joined + lengthPrefixedString("e")), "abcde");
}

TEST(wireString, equalityAssignmentAndClear)
{
    EXPECT_FALSE(lengthPrefixedString("ab") == lengthPrefixedString("abc"));
    EXPECT_FALSE(lengthPrefixedString("abd") == lengthPrefixedString("abc"));
    lengthPrefixedString s("first");
    const lengthPrefixedString& same = s;
    // Assigning through a reference to the same object must leave its contents intact.
    s = same; // self-assignment changes nothing
    EXPECT_EQ(std::string(s), "first");
    s = std::string("second");
    EXPECT_EQ(std::string(s), "second");
    s = "third";
    EXPECT_EQ(std::string(s), "third");
    // clear(5) leaves five zero bytes rather than an empty string.
    s.clear(5);
    EXPECT_EQ(s.getLength(), 5);
    EXPECT_EQ(std::string(s), std::string(5, '\0'));

    std::ostringstream out;
    // Streaming writes the text alone, without the prefix bytes.
    out << lengthPrefixedString("hi");
    EXPECT_EQ(out.str(), "hi");
}

TEST(errorStrings, everyCodeHasItsMessage)
{
    EXPECT_EQ(std::string(zun::getErrorString(zun::noError)), "No error occurred.");
    EXPECT_EQ(std::string(zun::getErrorString(zun::protocolViolation)),
              "We were sent a packet that did not follow zunNet protocol.");
    EXPECT_EQ(std::string(zun::getErrorString(zun::serverFull)), "Server was full.");
    // rfind with position 0 is a prefix check, because the SDL message follows this fixed text.
    EXPECT_EQ(std::string(zun::getErrorString(zun::sdlError)).rfind("SDL Threw the following error: ", 0), 0u);
    EXPECT_FALSE(std::string(zun::getErrorString(static_cast<zun::zunError>(11))).empty());
}
