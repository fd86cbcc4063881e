// The Blockland save import, into a world with the shipped catalogue; what
// it loads is then announced.

#include "buildSave.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"

namespace {

using namespace fuzz;

// The lines the import passes over, then the brick lines.
std::string blocklandFile(const std::string& bricks, const std::string& lineEnd = "\n")
{
    // The header runs header line, "1", description line, each ended with lineEnd, so every
    // passed-over line uses the same ending as the brick lines.
    std::string text = "This is a Blockland save file.  You probably shouldn't modify it cause you'll screw it up." +
                       lineEnd + "1" + lineEnd + "A build of the shipped bricks" + lineEnd;
    // 64 lines of four decimal values follow, before the line count.
    for (int i = 0; i < 64; ++i)
        text += "0.500000 0.250000 0.125000 1.000000" + lineEnd;
    text += "Linecount 9" + lineEnd;
    // Each '\n' in the brick text becomes lineEnd, so "a\nb" with "\r\n" becomes "a\r\nb" and the
    // whole file shares one line ending.
    for (char c : bricks)
        text += c == '\n' ? lineEnd : std::string(1, c);
    return text;
}

} // namespace

void fuzz::writeSeeds(const seedWriter& seeds)
{
    // Each brick line ends in '\n', so it gets lineEnd from blocklandFile; one "+-NTOBJECTNAME"
    // line follows the first brick.
    const std::string bricks = "2x4\" 0 0 0.3 0 1 3  0 0 1 1 1\n"
                               "+-NTOBJECTNAME _door\n"
                               "1x1\" 10.5 -4.25 0.1 1 0 63  1 1 1 1 0\n"
                               "1x1x5\" -20 20 1.5 2 0 5  6 0 1 1 1\n"
                               "Ramp 2x2\" 5 5 0.3 3 0 0  0 0 1 1 1\n"
                               "Small Wheel\" 10 5 0.6 0 0 1  0 0 1 1 1\n"
                               "Steering Seat\" 15 5 0.2 0 0 2  0 0 1 1 1\n"
                               "Terrain Ramp\" 20 5 0.8 0 0 4  0 0 1 1 1\n"
                               "1x2f Print\" 25 5 0.1 0 0 7 1x2f/letterA 0 0 1 1 1\n"
                               "1x1 Print\" 30 5 0.3 0 0 7  0 0 1 1 1\n";
    seeds.add("shippedBricks", blocklandFile(bricks));
    // The same bricks again with CR LF endings, so both line-ending forms are seeded.
    seeds.add("shippedBricksCrLf", blocklandFile(bricks, "\r\n"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzzSession session(false, true);
    std::vector<brick*> loaded;
    // Whatever the import adds is collected in loaded, then announced, so the announcing path
    // meets fuzzed bricks too.
    session.world->loadBlocklandSave(inputFile("input.bls", data, size), loaded);
    announceLoadedBricks(*session.world, loaded);
    return 0;
}
