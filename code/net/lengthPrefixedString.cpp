/*
 * Stores a string in its wire form, a length prefix and then the characters, and rebuilds that
 * form in full on every assignment and concatenation. assign is the one place that encodes the
 * prefix, while getLength decodes it again through decodeLength. Below 64 characters the prefix is
 * one byte holding the length. Longer strings take two bytes: bit 0x40 of the first byte marks the
 * long form, its low six bits carry the length modulo 64, and the second byte carries the length
 * divided by 64.
 */
#include "lengthPrefixedString.h"

#include <cstring>

namespace zun {

// An empty string is the one-byte prefix 0, so the buffer is never empty and getLength can always
// read buffer[0].
lengthPrefixedString::lengthPrefixedString() : buffer(1, 0) {}

lengthPrefixedString::lengthPrefixedString(const std::string& text)
{
    assign(text.data(), text.size());
}

lengthPrefixedString::lengthPrefixedString(const char* text)
{
    assign(text, text ? std::strlen(text) : 0);
}

lengthPrefixedString::lengthPrefixedString(const unsigned char* text)
{
    const char* chars = reinterpret_cast<const char*>(text);
    assign(chars, chars ? std::strlen(chars) : 0);
}

lengthPrefixedString& lengthPrefixedString::operator=(const std::string& text)
{
    assign(text.data(), text.size());
    return *this;
}

lengthPrefixedString& lengthPrefixedString::operator=(const char* text)
{
    // assign reads text before it replaces the buffer it may point into.
    assign(text, text ? std::strlen(text) : 0);
    return *this;
}

void lengthPrefixedString::assign(const char* text, std::size_t length)
{
    // The cap equals 63 + 64 * 255, the largest length the two-byte prefix can encode.
    if (length > maxWireStringLength)
        length = maxWireStringLength;
    std::vector<unsigned char> fresh(prefixSize(length) + length);
    if (length < 64) {
        fresh[0] = static_cast<unsigned char>(length);
    } else {
        // For a length of 100: the first byte is 0x40 | 36 and the second is 1, which decodes back
        // to 36 + 64 * 1 = 100.
        fresh[0] = static_cast<unsigned char>(0x40 | (length & 63));
        fresh[1] = static_cast<unsigned char>(length >> 6);
    }
    if (length > 0)
        std::memcpy(fresh.data() + prefixSize(length), text, length);
    buffer.swap(fresh);
}

void lengthPrefixedString::clear(unsigned short n)
{
    std::string zeros(n, '\0');
    assign(zeros.data(), zeros.size());
}

unsigned short lengthPrefixedString::getLength() const
{
    // A short prefix with no characters leaves the buffer one byte long, so the second byte is
    // read only when it exists.
    unsigned char second = buffer.size() > 1 ? buffer[1] : 0;
    return static_cast<unsigned short>(decodeLength(buffer[0], second));
}

lengthPrefixedString::operator std::string() const
{
    return std::string(chars(), getLength());
}

lengthPrefixedString& lengthPrefixedString::operator+=(const lengthPrefixedString& other)
{
    // A joined string longer than the cap is cut by assign.
    std::string joined = std::string(*this) + std::string(other);
    assign(joined.data(), joined.size());
    return *this;
}

lengthPrefixedString& lengthPrefixedString::operator+=(const char* text)
{
    std::string joined = std::string(*this) + (text ? text : "");
    assign(joined.data(), joined.size());
    return *this;
}

bool lengthPrefixedString::operator==(const lengthPrefixedString& other) const
{
    // Comparing the whole buffer also compares the prefixes.
    return buffer == other.buffer;
}

lengthPrefixedString operator+(const lengthPrefixedString& left, const lengthPrefixedString& right)
{
    lengthPrefixedString result(left);
    result += right;
    return result;
}

lengthPrefixedString operator+(const lengthPrefixedString& left, const char* right)
{
    lengthPrefixedString result(left);
    result += right;
    return result;
}

std::ostream& operator<<(std::ostream& out, const lengthPrefixedString& text)
{
    std::string chars(text);
    return out.write(chars.data(), static_cast<std::streamsize>(chars.size()));
}

} // namespace zun
