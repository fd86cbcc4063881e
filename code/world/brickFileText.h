#pragma once
// Reading the catalogue's text files: lines without their carriage return,
// and numbers read as a leading prefix, without undefined behaviour on
// overflow.

#include "brick.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <limits>
#include <string>

namespace brickText {

// False at the end of the stream.
inline bool readLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The decimal integer at the start of the word, clamped to int32; 0 when the
// word does not begin with one.
inline int32_t leadingInt(const std::string& word)
{
    const char* first = word.data();
    const char* last = first + word.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range)
        return *first == '-' ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (error != std::errc())
        return 0;
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// The decimal number at the start of the word as a float ("nan" and "inf"
// included); 0 when the word does not begin with one. Values beyond the
// float range become infinities.
inline float leadingFloat(const std::string& word)
{
    const char* first = word.data();
    const char* last = first + word.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // The matched text is a plain decimal number; strtod tells a huge one
        // (infinity) from a tiny one (zero) without undefined behaviour.
        std::string matched(first, end);
        value = std::strtod(matched.c_str(), nullptr);
        error = std::errc();
    }
    if (error != std::errc())
        return 0.0f;
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Truncates toward zero and saturates; NaN gives 0.
inline int32_t truncatedInt(double value)
{
    return saturatingInt(value);
}

} // namespace brickText
