/*
 * Validates files that scripts offer from the add-ons folder and keeps a registry of them.
 * `registerCustomFile` tries the steps in order. A name already known returns its id at once.
 * Otherwise the path and name rules run, then `checkFileOnDisk` resolves every link, requires the
 * result below the add-ons folder and checks its type, size and extension. Finally
 * `appendCustomFile` takes the next id, checksums the file and adds it to the world's list and its
 * name map.
 */
#include "customContent.h"

#include "logger.h"
#include "unifiedWorld.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// "sounds/boom.wav" passes. "a.b.c" fails on its second dot and "../x" fails on its first
// character. A backslash anywhere fails, because it is not in the allowed set, and a one-character
// path is too short.
bool okayFilePath(const std::string& path)
{
    if (path.size() < 2 || path.size() > 64)
        return false;
    if (path[0] == '.' || path[0] == '/' || path[0] == '\\')
        return false;
    int dots = 0;
    for (char c : path) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (c == '.')
            ++dots;
        else if (!letter && !digit && c != '-' && c != '_' && c != '/')
            return false;
    }
    // With at most one dot, ".." can never appear inside a path.
    return dots <= 1;
}

bool okayFileName(const std::string& name)
{
    // Counts bytes, not characters; any content is allowed.
    return !name.empty() && name.size() <= 48;
}

int discernExtension(const std::string& extension)
{
    // The match is exact, so ".WAV" or ".Png" give 0.
    if (extension == ".wav" || extension == ".ogg" || extension == ".mod")
        return 1;
    if (extension == ".blb" || extension == ".obj")
        return 2;
    if (extension == ".png")
        return 3;
    return 0;
}

std::string lastExtension(const std::string& path)
{
    // Only the last component counts: "a/b.png" gives ".png", "dir.v2/file" gives "" and ".hidden"
    // gives "".
    std::size_t slash = path.find_last_of("/\\");
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return last.substr(dot);
}

uint32_t getFileChecksum(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    char block[2048];
    // The file is read in 2048-byte blocks. A short last block is still summed through `gcount`.
    while (in) {
        in.read(block, sizeof block);
        std::streamsize got = in.gcount();
        if (got > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(got));
    }
    return static_cast<uint32_t>(crc);
}

bool liesInsideAddOns(const fs::path& resolved)
{
    std::error_code error;
    // The folder is resolved again on each call so a linked add-ons folder is compared in resolved
    // form. Failing to resolve it makes every path count as outside.
    fs::path root = fs::canonical(customFilesFolder, error);
    fs::path inside = error ? fs::path() : resolved.lexically_relative(root);
    // With root /srv/add-ons, the path /srv/add-ons/a/b.wav gives "a/b.wav" (inside) and
    // /srv/other gives "../other" (outside). The folder itself gives ".", and an empty result
    // means no relation.
    return !error && !inside.empty() && *inside.begin() != ".." && inside != ".";
}

std::optional<checkedFile> checkFileOnDisk(const std::string& path)
{
    const std::string shown = customFilesFolder + path;
    std::error_code error;
    // Existence is tested on the unresolved path first, so a missing file gets its own message
    // before `canonical`, which fails on it.
    if (!fs::exists(shown, error)) {
        zun::error("File " + shown + " does not exist!");
        return std::nullopt;
    }
    fs::path target = fs::canonical(shown, error);
    if (error || !liesInsideAddOns(target)) {
        zun::error("File " + shown + " is outside add-ons!");
        return std::nullopt;
    }
    if (!fs::is_regular_file(target, error)) {
        zun::error("File " + shown + " is not a regular file!");
        return std::nullopt;
    }
    // The size comes from the resolved target. Being at most 2,000,000 bytes, it fits the
    // `int32_t` it is cast to.
    std::uintmax_t size = fs::file_size(target, error);
    if (error || size < 1 || size > maxCustomFileSize) {
        zun::error("File must be between 1 and 2 million bytes.");
        return std::nullopt;
    }
    // The kind comes from the name given, not from the target of a link.
    std::string extension = lastExtension(path);
    int kind = discernExtension(extension);
    if (kind == 0) {
        zun::error("File type extension unknown: " + extension);
        zun::error("At the moment only .blb .wav and .png files are supported as I test this system.");
        return std::nullopt;
    }
    return checkedFile{static_cast<int32_t>(size), kind};
}

std::optional<int32_t> appendCustomFile(unifiedWorld& world, const std::string& path, const std::string& name,
                                        const checkedFile& file)
{
    // The registry holds at most 65535 records.
    if (world.customFiles.size() >= maxCustomFiles) {
        zun::error("Too many custom files: at most " + std::to_string(maxCustomFiles) + ".");
        return std::nullopt;
    }
    zun::debug("Added file " + path + " with name " + name + " size: " + std::to_string(file.size) + " bytes.");
    fileDescriptor record;
    // Ids come from the `nextFileId` counter, which advances once per appended record.
    record.fileId = world.nextFileId++;
    record.filePath = path;
    record.fileKind = file.kind;
    record.fileSize = file.size;
    record.fileName = name;
    // The checksum re-reads the file through the unresolved path.
    record.fileChecksum = getFileChecksum(customFilesFolder + path);
    world.customFiles.push_back(record);
    world.customFileIds.emplace(name, record.fileId);
    return record.fileId;
}

std::optional<int32_t> registerCustomFile(unifiedWorld& world, const std::string& name, const std::string& path)
{
    // A known name returns before any check, so a second path under that name is never examined,
    // even an invalid one.
    auto same = world.customFileIds.find(name);
    if (same != world.customFileIds.end()) {
        zun::debug("Custom file " + path + " | " + name + " added multiple times!");
        return same->second;
    }
    if (!okayFilePath(path)) {
        zun::error("File path does not meet file path requirements!");
        return std::nullopt;
    }
    if (!okayFileName(name)) {
        zun::error("Name must be between 1 and 48 characters!");
        return std::nullopt;
    }
    std::optional<checkedFile> file = checkFileOnDisk(path);
    if (!file)
        return std::nullopt;
    return appendCustomFile(world, path, name, *file);
}
