#pragma once
// The server's own binary build save, written and read back at a grid offset,
// and the announcement of bricks that a save or an import has loaded.

#include <cstdint>
#include <string>
#include <vector>

class brick;
class unifiedWorld;

inline constexpr uint32_t buildSaveVersion = 16483535;
// Records without owner, name, flags or tails; still read.
inline constexpr uint32_t olderBuildSaveVersion = 16483534;

// One-byte fields keep the low 8 bits of the value.
constexpr uint8_t lowByte(int32_t value)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(value));
}

// Writes every brick of the world to `path`: first to a temporary file beside
// it, renamed over `path` only once complete, so a failed or interrupted save
// leaves the previous one whole. False, with an error line, on failure.
bool saveBuild(const unifiedWorld& world, const std::string& path, bool anonymous);

// "skipBricksCompile" with the world's brick count, then the add-bricks
// messages of `loaded`, all reliably to every client.
void announceLoadedBricks(unifiedWorld& world, const std::vector<brick*>& loaded);
