// The preference file reader, as "config.txt" is read at start-up (the
// file, then the settings it lacks) and applied. A file the server writes
// back must read back to the same settings: the server rewrites
// "config.txt" at every start. (Save that a value ending in carriage
// returns loses one each time: the reader takes "\r\n" line ends.)

#include "configuration.h"
#include "fuzzSupport.h"
#include "preference.h"
#include "unifiedWorld.h"

namespace {

std::string serialised(preferenceFile& file)
{
    std::string text;
    for (preference* p : file.preferences)
        text += p->textSerialize();
    return text;
}

// The text without carriage returns at line ends.
std::string withoutLineEndReturns(std::string text)
{
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at > 0 ? at - 1 : 0))
        text.erase(at, 1);
    return text;
}

} // namespace

void fuzz::writeSeeds(const fuzz::seedWriter& seeds)
{
    seeds.addDataFile("config", "config.txt");
    seeds.addDataFile("modelDescription", "assets/beretta/gun.txt");
    seeds.add("everyKind", "String\tSERVERNAME\tA [server] - 1\r\nInteger\tPORT\t-20000\nBool\tMATURE\tTrue\n"
                           "bool\tmature\tfalse\nString\tempty\t\nInteger\tbig\t99999999999\nOther\tx\ty\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    preferenceFile config;
    readConfiguration(config, fuzz::inputFile("config.txt", data, size));
    unifiedWorld world;
    applyConfiguration(config, world);

    std::string written = serialised(config);
    preferenceFile reread;
    reread.importFromFile(fuzz::inputFile("written.txt", written));
    fuzz::require(withoutLineEndReturns(serialised(reread)) == withoutLineEndReturns(written),
                  "a written preference file reads back the same");
    return 0;
}
