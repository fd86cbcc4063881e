#pragma once
// The sky and lighting settings every client renders: a day-night cycle of
// colour keyframes, or a static sky made from three image files.

#include <string>

namespace zun {
class packet;
}

inline constexpr int environmentKeyframes = 4;

class dayNightCycle {
public:
    double dawnStart = -0.8;
    double dawnEnd = -0.4;
    double duskStart = 0.4;
    double duskEnd = 0.8;
    double secondsInDay = 1000;
    float skyColors[environmentKeyframes][3] = {{1, 1, 1}, {1, 0.77f, 0.541f}, {1, 1, 1}, {1, 0.77f, 0.541f}};
    float fogColors[environmentKeyframes][3] = {
        {0.06f, 0.06f, 0.1f},
        {float(21.0 / 255.0), float(26.0 / 255.0), float(29.0 / 255.0)},
        {float(109.0 / 255.0), float(130.0 / 255.0), float(132.0 / 255.0)},
        {float(74.0 / 255.0), float(71.0 / 255.0), float(56.0 / 255.0)},
    };
    // Entry 3 is entry 1 brightened by 1.2, in single precision.
    float sunColors[environmentKeyframes][4] = {
        {0.06f, 0.06f, 0.1f, 0},
        {0.91796875f, 0.453125f, 0.1015625f, 1},
        {21, 18, 15, 1},
        {0.91796875f * 1.2f, 0.453125f * 1.2f, 0.1015625f * 1.2f, 1},
    };
    bool useDayNightCycle = true;
    std::string skyboxPath = "road/main.hdr";
    std::string radiancePath = "road/mainRad.hdr";
    std::string irradiancePath = "road/mainIrr.hdr";

    // Applies the file's settings on top of the current ones; what the file
    // does not set keeps its value. Failures are logged.
    void loadFromFile(std::string path);
    static bool strToBool(std::string text);

    // The body of the "environment" command after its keyword.
    void writeCommand(zun::packet& p, const float sunDirection[3]) const;
};
