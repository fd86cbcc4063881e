/*
 * Reads environment settings from a text file into the cycle's fields and writes them into a
 * packet for clients. The file is a sequence of key lines, matched case-insensitively with spaces
 * and tabs ignored. Each key is followed by its value lines: one for most keys, and a full
 * keyframe table for the colour keys. writeCommand then sends either the day-night timings and
 * colour tables or the fixed skybox setup, chosen by useDayNightCycle, which loading sets from the
 * useibl value.
 */
#include "dayNightCycle.h"

#include "brick.h"
#include "logger.h"
#include "packet.h"
#include "textHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// none means no key is open, so a value line read in that state is an error.
enum class environmentKey {
    none,
    useIbl,
    skybox,
    radiance,
    irradiance,
    dawnStart,
    dawnEnd,
    duskStart,
    duskEnd,
    secondsInDay,
    skyColors,
    fogColors,
    sunColors,
};

struct keyName {
    const char* text;
    environmentKey key;
};

// The texts are lowercase with no spaces because they are compared against the normalised line.
constexpr keyName keyNames[] = {
    {"useibl", environmentKey::useIbl},
    {"skybox", environmentKey::skybox},
    {"radiance", environmentKey::radiance},
    {"irradiance", environmentKey::irradiance},
    {"dawnstart", environmentKey::dawnStart},
    {"dawnend", environmentKey::dawnEnd},
    {"duskstart", environmentKey::duskStart},
    {"duskend", environmentKey::duskEnd},
    {"secondsinday", environmentKey::secondsInDay},
    {"skycolors", environmentKey::skyColors},
    {"fogcolors", environmentKey::fogColors},
    {"suncolors", environmentKey::sunColors},
};

environmentKey findKey(const std::string& normalised)
{
    for (const keyName& k : keyNames)
        if (normalised == k.text)
            return k.key;
    return environmentKey::none;
}

// strtod skips leading whitespace and reads as much of a number as it can; a line with no number
// gives 0, and trailing text is ignored.
double leadingNumber(const std::string& line)
{
    return std::strtod(line.c_str(), nullptr);
}

} // namespace

bool dayNightCycle::strToBool(std::string text)
{
    std::string word = lowercase(std::move(text));
    // Anything other than these four words, in any case, counts as false.
    return word == "yes" || word == "true" || word == "1" || word == "t";
}

void dayNightCycle::loadFromFile(std::string path)
{
    std::ifstream in(path);
    // If the file cannot be opened, every field keeps the value it had.
    if (!in) {
        zun::error("Could not open environment.txt");
        return;
    }
    environmentKey current = environmentKey::none;
    int counter = 0;
    std::string line;
    while (std::getline(in, line)) {
        // The comment test runs on the raw line, so a '#' after leading spaces is not a comment
        // and becomes a value or an error line.
        if (line.empty() || line[0] == '#')
            continue;
        std::string normalised = lowercase(line);
        std::erase_if(normalised, [](char c) { return c == ' ' || c == '\t'; });
        if (normalised.empty())
            continue;
        // A line that normalises to a key name is always taken as that key, even where a value was
        // expected.
        if (environmentKey key = findKey(normalised); key != environmentKey::none) {
            current = key;
            // Only colour keys restart the counter; a restarted list overwrites from keyframe 0,
            // and entries it does not reach keep their old contents.
            if (key == environmentKey::skyColors || key == environmentKey::fogColors ||
                key == environmentKey::sunColors)
                counter = 0;
            continue;
        }
        switch (current) {
        // A value with no open key is logged and skipped.
        case environmentKey::none:
            zun::error("Malformed environment.txt file, line: " + line);
            continue;
        case environmentKey::useIbl:
            // The value is inverted, so useibl yes turns the day-night cycle off.
            useDayNightCycle = !strToBool(line);
            break;
        case environmentKey::skybox:
            // Paths take the raw line, keeping the case and spaces that the key match ignored.
            skyboxPath = line;
            break;
        case environmentKey::radiance:
            radiancePath = line;
            break;
        case environmentKey::irradiance:
            irradiancePath = line;
            break;
        case environmentKey::dawnStart:
            dawnStart = leadingNumber(line);
            break;
        case environmentKey::dawnEnd:
            dawnEnd = leadingNumber(line);
            break;
        case environmentKey::duskStart:
            duskStart = leadingNumber(line);
            break;
        case environmentKey::duskEnd:
            duskEnd = leadingNumber(line);
            break;
        case environmentKey::secondsInDay:
            secondsInDay = leadingNumber(line);
            break;
        case environmentKey::skyColors:
        case environmentKey::fogColors: {
            // Values fill the table row by row: counter 7 goes to keyframe 2, component 1.
            float(&table)[environmentKeyframes][3] = current == environmentKey::skyColors ? skyColors : fogColors;
            table[counter / 3][counter % 3] = saturatingFloat(leadingNumber(line));
            // The key stays open until environmentKeyframes * 3 values have been read, then the
            // break falls through to close it.
            if (++counter < environmentKeyframes * 3)
                continue;
            break;
        }
        case environmentKey::sunColors:
            // Sun rows have four components, so counter 9 goes to keyframe 2, component 1.
            sunColors[counter / 4][counter % 4] = saturatingFloat(leadingNumber(line));
            if (++counter < environmentKeyframes * 4)
                continue;
            break;
        }
        // Single-value keys, and colour lists once full, close after their value.
        current = environmentKey::none;
    }
}

void dayNightCycle::writeCommand(zun::packet& p, const float sunDirection[3]) const
{
    // The leading bit is set when the fixed skybox is in use; the client reads the rest of the
    // body according to it.
    p.writeBit(!useDayNightCycle);
    if (useDayNightCycle) {
        // The cycle body is five timings, then for each keyframe 3 sky, 3 fog and 4 sun floats.
        for (double time : {dawnStart, dawnEnd, duskStart, duskEnd, secondsInDay})
            p.writeFloat(saturatingFloat(time));
        for (int i = 0; i < environmentKeyframes; ++i) {
            for (float c : skyColors[i])
                p.writeFloat(c);
            for (float c : fogColors[i])
                p.writeFloat(c);
            for (float c : sunColors[i])
                p.writeFloat(c);
        }
        return;
    }
    // The skybox body is three path strings, the caller's sun direction, then the fog colour of
    // keyframe 2 only.
    p.writeString(skyboxPath);
    p.writeString(radiancePath);
    p.writeString(irradiancePath);
    for (int i = 0; i < 3; ++i)
        p.writeFloat(sunDirection[i]);
    for (float c : fogColors[2])
        p.writeFloat(c);
}
