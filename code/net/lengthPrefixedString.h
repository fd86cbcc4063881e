#pragma once
// The wire string: a 1- or 2-byte length prefix followed by the characters.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace zun {

inline constexpr std::size_t maxWireStringLength = 16383;

class lengthPrefixedString {
public:
    // Prefix, then characters; no terminating zero. Never empty.
    std::vector<unsigned char> buffer;

    lengthPrefixedString();
    lengthPrefixedString(const std::string& text);
    lengthPrefixedString(const char* text);
    lengthPrefixedString(const unsigned char* text);
    lengthPrefixedString(const lengthPrefixedString& other) = default;
    lengthPrefixedString(lengthPrefixedString&& other) noexcept = default;
    ~lengthPrefixedString() = default;

    lengthPrefixedString& operator=(const std::string& text);
    lengthPrefixedString& operator=(const char* text);
    lengthPrefixedString& operator=(const lengthPrefixedString& other) = default;
    lengthPrefixedString& operator=(lengthPrefixedString&& other) noexcept = default;

    // n characters of value 0.
    void clear(unsigned short n);
    unsigned short getLength() const;
    operator std::string() const;

    lengthPrefixedString& operator+=(const lengthPrefixedString& other);
    lengthPrefixedString& operator+=(const char* text);
    bool operator==(const lengthPrefixedString& other) const;

    // Rebuilds the buffer; text beyond the longest length the prefix can say is cut.
    void assign(const char* text, std::size_t length);

    static std::size_t prefixSize(std::size_t length) { return length < 64 ? 1 : 2; }
    // Length encoded by a prefix whose first byte is `first` and, for the long form, `second`.
    static bool isLongPrefix(unsigned char first) { return (first & 0x40) != 0; }
    static std::size_t decodeLength(unsigned char first, unsigned char second)
    {
        return isLongPrefix(first) ? std::size_t(first & 63) + 64u * second : std::size_t(first & 63);
    }

private:
    const char* chars() const { return reinterpret_cast<const char*>(buffer.data() + prefixSize(getLength())); }
};

lengthPrefixedString operator+(const lengthPrefixedString& left, const lengthPrefixedString& right);
lengthPrefixedString operator+(const lengthPrefixedString& left, const char* right);
std::ostream& operator<<(std::ostream& out, const lengthPrefixedString& text);

} // namespace zun
