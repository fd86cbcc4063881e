#pragma once
// The custom content registry: files below "add-ons" that scripts offer to
// clients, each checked, measured and checksummed once at registration.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class unifiedWorld;

// Ids and the count travel in 16 bits.
inline constexpr std::size_t maxCustomFiles = 65535;
inline constexpr std::uintmax_t maxCustomFileSize = 2000000;

// 2..64 characters of letters, digits, '-', '_', '/' and '.', at most one
// '.', not starting with '.', '/' or '\'.
bool okayFilePath(const std::string& path);
// A script's name for a file: 1..48 characters.
bool okayFileName(const std::string& name);
// 1 sound, 2 model, 3 image, 0 unknown; case-sensitive, dot included.
int discernExtension(const std::string& extension);
// The extension of the path's last component, from its '.' on; empty when
// it has none (a component that begins with its only '.' has none).
std::string lastExtension(const std::string& path);
// CRC-32 of the whole file; 0 when it cannot be opened.
uint32_t getFileChecksum(const std::string& path);

// True when a path with every link resolved lies below "add-ons" (itself
// resolved): where a link leads is what counts.
bool liesInsideAddOns(const std::filesystem::path& resolved);

// What the file checks found: the size and the kind.
struct checkedFile {
    int32_t size = 0;
    int32_t kind = 0;
};

// The file checks shared by every registration, after the path and name
// rules: "add-ons/<path>" exists, lies inside "add-ons" once every link is
// followed, is a regular file of 1..2,000,000 bytes and has a known
// extension. Each failure logs its line.
std::optional<checkedFile> checkFileOnDisk(const std::string& path);

// Appends a record for a checked file, with its checksum; its id, or nothing
// (logged) when the registry is full.
std::optional<int32_t> appendCustomFile(unifiedWorld& world, const std::string& path, const std::string& name,
                                        const checkedFile& file);

// The whole registration behind `addCustomFile`: a name already registered
// gives its first id, whatever the path.
std::optional<int32_t> registerCustomFile(unifiedWorld& world, const std::string& name, const std::string& path);
