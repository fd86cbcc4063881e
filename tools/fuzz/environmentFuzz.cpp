// The "environment.txt" reader, on top of the defaults, and the environment
// command it feeds.

#include "dayNightCycle.h"
#include "fuzzSupport.h"
#include "packet.h"

void fuzz::writeSeeds(const fuzz::seedWriter& seeds)
{
    seeds.addDataFile("shipped", "environment.txt");
    seeds.add("skybox", "Use IBL\nyes\nSkybox\nroad/main.hdr\nRadiance\nroad/mainRad.hdr\n"
                        "Irradiance\nroad/mainIrr.hdr\n# a comment\n\n  sun colors  \n1\n2\n3\n4\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    dayNightCycle environment;
    environment.loadFromFile(fuzz::inputFile("environment.txt", data, size));
    zun::packet command;
    const float sun[3] = {0.5f, 0.75f, 0.25f};
    environment.writeCommand(command, sun);
    return 0;
}
