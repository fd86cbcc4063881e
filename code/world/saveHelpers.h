#pragma once
// What the build save reader and the Blockland import share: turning stored
// positions into grid steps, and finding prints and types by name.

#include "brick.h"
#include "brickLoader.h"
#include "textHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

namespace saves {

// One axis of a grid position: whole steps, and whether a half step is added.
struct gridStep {
    int32_t whole;
    bool half;
};

// The nearest half step; a value midway between two takes the lower one, so
// that a fraction of a quarter stays on the whole step and one of three
// quarters on the half step. Values written a hair short of a step (17.3999
// for 17.4) land on that step. The caller has checked the value's range.
inline gridStep stepOf(float value)
{
    double halves = std::ceil(static_cast<double>(value) * 2 - 0.5);
    double whole = std::floor(halves / 2);
    return {saturatingInt(whole), halves - whole * 2 == 1};
}

// A height in world units (or Blockland's doubled height) in plates,
// computed in exactly this way so that saved heights come back unchanged.
inline float platesOf(float height)
{
    return static_cast<float>(static_cast<double>(height) / 1.2 * 3.0);
}

// False, leaving the field alone, when the value does not fit it.
template <typename field>
bool fitsField(int64_t value, field& target)
{
    if (value < std::numeric_limits<field>::min() || value > std::numeric_limits<field>::max())
        return false;
    target = static_cast<field>(value);
    return true;
}

// Sets the brick's grid position from stored steps plus an offset, one plate
// above the stored height. False when a sum does not fit its 16-bit field:
// the brick then lies beyond the world's edge, where wrapping the sum would
// put it at the opposite edge instead.
inline bool placeOnGrid(brick& b, gridStep x, gridStep plates, gridStep z, int offsetX = 0, int offsetY = 0,
                        int offsetZ = 0)
{
    b.halfX = x.half;
    b.halfY = plates.half;
    b.halfZ = z.half;
    return fitsField(int64_t(x.whole) + offsetX, b.gridX) &&
           fitsField(int64_t(plates.whole) + 1 + offsetY, b.gridY) && fitsField(int64_t(z.whole) + offsetZ, b.gridZ);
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
