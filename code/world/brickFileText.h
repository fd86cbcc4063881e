#pragma once
// Numbers of the catalogue's text files, read as a leading prefix, without
// undefined behaviour on overflow.

#include "brick.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace brickText {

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
    return saturatingFloat(value);
}

// Truncates toward zero and saturates; NaN gives 0.
inline int32_t truncatedInt(double value)
{
    return saturatingInt(value);
}

} // namespace brickText
