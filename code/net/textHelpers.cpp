/*
 * Implements the shared text helpers: substring replacement, filtering and ASCII-only lowering,
 * escaping of markup brackets, line reading, overflow-free integer parsing, whitespace splitting
 * and taking a file name from a path. Each one works byte by byte with ASCII rules, and none keeps
 * any state between calls.
 */
#include "textHelpers.h"

#include <climits>
#include <istream>

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty pattern would be found at every position without advancing pos, so the loop would
    // never end.
    if (from.empty())
        return;
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t found = text.find(from, pos);
        if (found == std::string::npos)
            break;
        result.append(text, pos, found - pos);
        result += to;
        // Scanning resumes past the match, so inserted text is never rescanned: replacing "a" by
        // "aa" in "aa" gives "aaaa".
        pos = found + from.size();
    }
    result.append(text, pos, std::string::npos);
    text.swap(result);
}

std::string lowercase(std::string text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
            result += c;
        else if (c >= 'A' && c <= 'Z')
            result += asciiLower(c);
    }
    return result;
}

std::string asciiLowered(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = asciiLower(c);
    return result;
}

std::string escapeMarkup(std::string text)
{
    replaceAll(text, "[", "\\[");
    return text;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool readLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

int parseLeadingInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at INT_MAX + 1 keeps the product within long long however many digits follow,
        // and still lets "-2147483648" come out as exactly INT_MIN.
        if (value > 1LL + INT_MAX)
            value = 1LL + INT_MAX; // saturate, keep scanning
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void split(const std::string& text, std::vector<std::string>& words)
{
    words.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isAsciiSpace(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !isAsciiSpace(text[i]))
            ++i;
        // Trailing blanks leave an empty stretch here, which is skipped rather than stored as a
        // word.
        if (i > start)
            words.emplace_back(text, start, i - start);
    }
}

namespace zun {

std::string getFileFromPath(std::string path)
{
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(0, slash + 1);
    // Each separator is cut in turn: "a/b\c" becomes "b\c" after the slash, then "c".
    std::size_t backslash = path.rfind('\\');
    if (backslash != std::string::npos)
        path.erase(0, backslash + 1);
    return path;
}

} // namespace zun
