// The server's entry: start-up in its fixed order.

#include "logger.h"
#include "preference.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool silent = false;

void setUpLogs()
{
    if (::mkdir("logs", 0755) != 0 && errno != EEXIST)
        std::fprintf(stderr, "Could not create the directory \"logs\"\n");
    zun::logger::setErrorFile("logs/error.txt");
    zun::logger::setInfoFile("logs/log.txt");
    zun::logger::setDebug(false);
}

void readConfiguration(preferenceFile& config)
{
    config.importFromFile("config.txt");
    config.addStringPreference("SERVERNAME", "My Server!");
    config.addBoolPreference("MATURE", false);
    config.addBoolPreference("USEEVALPASSWORD", false);
    config.addStringPreference("EVALPASSWORD", "tulipbox");
    if (!config.exportToFile("config.txt"))
        zun::error("Could not write config.txt");
}

} // namespace

int main(int argc, char** argv)
{
    setUpLogs();
    zun::info("Starting application...");
    if (argc >= 1)
        zun::info(argv[0]);
    if (argc >= 2 && std::string(argv[1]) == "-silent") {
        zun::info("Silent mode activated.");
        silent = true;
    }
    preferenceFile config;
    readConfiguration(config);
    return 0;
}
