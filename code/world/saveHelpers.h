#pragma once
// What the build save reader and the Blockland import share: turning stored
// positions into grid steps, and finding prints and types by name.

#include "brick.h"
#include "brickLoader.h"
#include "textHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace saves {

// One axis of a grid position: whole steps, and whether a half step is added.
struct gridStep {
    int32_t whole;
    bool half;
};

// A fraction of up to a quarter rounds down to the whole step; a larger one
// gives the half step below it. The caller has checked the value's range.
inline gridStep stepOf(float value)
{
    float whole = std::floor(value);
    return {saturatingInt(whole), std::fabs(whole - value) > 0.25f};
}

// A height in world units (or Blockland's doubled height) in plates,
// computed in exactly this way so that saved heights come back unchanged.
inline float platesOf(float height)
{
    return static_cast<float>(static_cast<double>(height) / 1.2 * 3.0);
}

// Wraps a sum into a 16-bit grid field, as the field itself would.
inline int16_t wrapSigned(int64_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}
inline uint16_t wrapUnsigned(int64_t value)
{
    return static_cast<uint16_t>(value);
}

// A log line from a printf format; lines stay far below the buffer.
inline std::string formatted(const char* format, auto... values)
{
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The type table's key of a catalogue type: its file name, lowered.
inline std::string typeKey(const brickType& type)
{
    return lowercase(zun::getFileFromPath(type.typeName));
}

// Print ids by name: the last catalogue index of each name.
class printIndex {
public:
    explicit printIndex(const brickLoader* loader)
    {
        if (!loader)
            return;
        for (std::size_t i = 0; i < loader->printNames.size(); ++i)
            ids[loader->printNames[i]] = static_cast<int32_t>(i);
    }
    int32_t find(const std::string& name) const
    {
        auto it = ids.find(name);
        return it == ids.end() ? -1 : it->second;
    }

private:
    std::unordered_map<std::string, int32_t> ids;
};

} // namespace saves
