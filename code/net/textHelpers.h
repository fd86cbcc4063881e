#pragma once
// Small text helpers shared across the server. All treat bytes of 0x80 and
// above as plain bytes.

#include <iosfwd>
#include <string>
#include <vector>

// Replaces every non-overlapping occurrence of `from`, left to right; an empty
// `from` changes nothing.
void replaceAll(std::string& text, const std::string& from, const std::string& to);
// Keeps space, '-', digits and letters (lowered); drops every other byte.
std::string lowercase(std::string text);
// Fills `words` with the whitespace-separated words of `text`.
void split(const std::string& text, std::vector<std::string>& words);

// ASCII-only lowering of one byte; other bytes pass unchanged.
inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string asciiLowered(const std::string& text);
// Text shown to players and in red log lines: every "[" becomes "\[" so that
// it cannot open markup.
std::string escapeMarkup(std::string text);
inline constexpr const char* redText = "[colour='FFFF0000']";
bool isAsciiSpace(char c);

// One line without its trailing carriage return; false at the end of the stream.
bool readLine(std::istream& in, std::string& line);
// atoi without undefined overflow: leading blanks, a sign and digits, saturated
// to the 32-bit range; 0 when no number leads the text.
int parseLeadingInt(const std::string& text);

namespace zun {
// The part of `path` after its last '/' or '\'.
std::string getFileFromPath(std::string path);
} // namespace zun
