/*
 * Reads the server settings file, fills in defaults, applies the settings to the world and writes
 * them back. readConfiguration imports the file first, so the add calls only supply settings the
 * file lacks. applyConfiguration then copies the settings into the world, filtering the server
 * name and keeping the eval password only as a SHA-256 hex digest. It reads the preferences by
 * name, so readConfiguration must run before it.
 */
#include "configuration.h"

#include "unifiedWorld.h"

#include <bearssl.h>

void readConfiguration(preferenceFile& config, const std::string& path)
{
    config.importFromFile(path);
    config.addStringPreference("SERVERNAME", "My Server!");
    config.addBoolPreference("MATURE", false);
    config.addBoolPreference("USEEVALPASSWORD", false);
    config.addStringPreference("EVALPASSWORD", defaultEvalPassword);
}

std::string filterServerName(const std::string& name)
{
    std::string kept;
    // "My Server!" becomes "My Server"; non-ASCII bytes are dropped as well.
    for (char c : name)
        if (c == ' ' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
            (c >= 'a' && c <= 'z'))
            kept += c;
    return kept;
}

std::string sha256Hex(const std::string& text)
{
    br_sha256_context context;
    br_sha256_init(&context);
    br_sha256_update(&context, text.data(), text.size());
    unsigned char digest[br_sha256_SIZE];
    br_sha256_out(&context, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each of the 32 digest bytes becomes two hex digits, high nibble first.
    for (unsigned char byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

bool writeConfiguration(preferenceFile& config, const std::string& path)
{
    return config.exportToFile(path, true);
}

void applyConfiguration(preferenceFile& config, unifiedWorld& world)
{
    world.isMature = config.getPreference("MATURE")->toBool();
    world.serverName = filterServerName(config.getPreference("SERVERNAME")->toString());
    world.useEvalPassword = config.getPreference("USEEVALPASSWORD")->toBool();
    std::string password = config.getPreference("EVALPASSWORD")->toString();
    // The placeholder, a lone space or nothing never opens password access.
    if (password == " " || password == defaultEvalPassword || password.empty())
        world.useEvalPassword = false;
    // The hash is stored even when password access was turned off above; the world never holds the
    // plain password.
    world.evalPassword = sha256Hex(password);
}
