// Building the brick type catalogue from its folders, and announcing the
// special types to a joining client.

#include "brickLoader.h"

#include "brick.h"
#include "brickFileText.h"
#include "fileWalk.h"
#include "logger.h"
#include "protocol.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Formats three sizes as "a x b x c" for error lines.
std::string sizeText(int a, int b, int c)
{
    return std::to_string(a) + " x " + std::to_string(b) + " x " + std::to_string(c);
}

} // namespace

// On a platform whose separator is "/", folder text "a/Print_2x2f_Default/prints" with stem "x"
// loses seven characters to become "a/Print_2x2f_Default". Everything up to and including the
// marker is then dropped, giving "2x2f_Default". Because that text contains "_Default", its last
// eight characters go, and the result is "2x2f/x".
std::string printNameFor(const std::string& folderText, const std::string& stem)
{
    // The marker uses the platform's own separator, so it matches only folder texts written with
    // that separator.
    static const std::string marker = std::string(1, fs::path::preferred_separator) + "Print_";
    std::string text = folderText.size() >= 7 ? folderText.substr(0, folderText.size() - 7) : folderText;
    std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return stem;
    text.erase(0, at + marker.size());
    if (text.find("_Default") != std::string::npos && text.size() >= 8)
        text.resize(text.size() - 8);
    return text + "/" + stem;
}

// Order matters here. Prints load first, then the built-in print aliases. Next, types.txt creates
// every type and fixes its id. Only after that are .blb files matched to those types, so without
// types.txt no .blb file is read.
brickLoader::brickLoader(const std::string& typesFolder, const std::string& printsFolder)
{
    loadPrints(printsFolder);
    std::printf("%zu prints found!\n", printNames.size());
    std::fflush(stdout);
    zun::info("Loading brick types...");

    // The fields, in order, are width and length in studs, height in plates, display name, key and
    // face mask.
    printAliases.push_back({1, 1, 3, "1x1 print", "1x1print", 8});
    printAliases.push_back({4, 1, 12, "1x4x4 print", "1x4x4print", 8});
    printAliases.push_back({2, 2, 1, "2x2f print", "2x2fprint", 1});
    printAliases.push_back({1, 2, 1, "1x2f print", "1x2fprint", 1});
    printAliases.push_back({1, 1, 1, "1x1f print", "1x1fprint", 1});

    if (!loadAliases(typesFolder))
        return;
    auto visit = [&](const fs::path& file) {
        if (file.extension() == ".blb")
            loadBrickFile(typesFolder, file.string());
    };
    walkFiles(typesFolder, visit);

    zun::info("Loaded " + std::to_string(brickTypes.size()) + " types of bricks! Of which " +
              std::to_string(specialCount) + " were special!");
}

brickLoader::~brickLoader()
{
    for (brickType* type : brickTypes)
        delete type;
    boxShapes.forEach([](int, int, int, btBoxShape* box) { delete box; });
}

// Takes only .png files whose folder path contains "prints" and not "icons". Names and paths are
// pushed together, so their indexes stay parallel.
void brickLoader::loadPrints(const std::string& printsFolder)
{
    auto visit = [&](const fs::path& file) {
        std::string folder = file.parent_path().string();
        if (file.extension() != ".png" || folder.find("prints") == std::string::npos ||
            folder.find("icons") != std::string::npos)
            return;
        printNames.push_back(printNameFor(folder, file.stem().string()));
        printFiles.push_back(file.string());
    };
    if (!walkFiles(printsFolder, visit))
        zun::info("No prints folder at " + printsFolder);
}

// Each line has the form alias|file, and the first line without a bar ends the reading. A type's
// id is its place among the accepted lines.
bool brickLoader::loadAliases(const std::string& typesFolder)
{
    std::ifstream in(typesFolder + "/types.txt");
    if (!in) {
        zun::error("Could not open aliases!");
        return false;
    }
    std::string line;
    while (readLine(in, line)) {
        std::size_t bar = line.find('|');
        if (bar == std::string::npos)
            break;
        std::string file = line.substr(bar + 1);
        // Reading goes on past the limit, so each further line is logged.
        if (brickTypes.size() >= maxSentBrickTypes) {
            // Ids travel in 10 bits: a type beyond them could never be named.
            zun::error("Too many brick types: only " + std::to_string(maxSentBrickTypes) +
                       " fit their ids; ignoring " + line);
            continue;
        }
        // Drops the file's last three characters before the name is lowercased.
        if (file.size() >= 3)
            file.resize(file.size() - 3);
        brickType* type = new brickType();
        type->alias = lowercase(line.substr(0, bar));
        type->typeName = lowercase(file);
        brickTypes.push_back(type);
    }
    return true;
}

// A typeName match anywhere wins over an alias match; within each kind of match, the lowest id
// wins.
brickType* brickLoader::findType(const std::string& key) const
{
    for (brickType* type : brickTypes)
        if (type->typeName == key)
            return type;
    for (brickType* type : brickTypes)
        if (type->alias == key)
            return type;
    return nullptr;
}

void brickLoader::loadBrickFile(const std::string& typesFolder, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        zun::error("Cannot open " + path);
        return;
    }
    // The file's lowercased stem is the key looked up among the type names and aliases.
    std::string key = lowercase(fs::path(path).stem().string());
    brickType* type = findType(key);
    if (!type) {
        zun::error("Could not find alias for " + key);
        return;
    }
    std::string sizeLine;
    std::string kind;
    readLine(in, sizeLine);
    readLine(in, kind);
    in.close();

    std::vector<std::string> words;
    split(sizeLine, words);
    if (words.size() < 3) {
        zun::error("Blb file first line does not hold width, length and height: " + sizeLine + " File: " + path);
        return;
    }
    int width = parseLeadingInt(words[0]);
    int length = parseLeadingInt(words[1]);
    int height = parseLeadingInt(words[2]);
    // Mod terrain files skip the size check here. Their size comes from initModTerrain and is
    // checked below only when that call succeeds.
    bool modTerrain = path.find("ModTer") != std::string::npos;
    if (!modTerrain && !(brickSizeInRange(width) && brickSizeInRange(length) && brickSizeInRange(height))) {
        zun::error("Blb file size " + sizeText(width, length, height) + " is outside 1 to 255 File: " + path);
        return;
    }

    bool underFolder = path.compare(0, typesFolder.size(), typesFolder) == 0;
    // The type's name becomes the path with the types folder prefix removed, or the whole path
    // when the file lies elsewhere.
    type->typeName = underFolder ? path.substr(typesFolder.size()) : path;
    if (modTerrain) {
        if (type->initModTerrain(path) && !(brickSizeInRange(type->widthStuds) &&
                                            brickSizeInRange(type->heightPlates) &&
                                            brickSizeInRange(type->lengthStuds)))
            zun::error("Mod terrain hull size " + sizeText(type->widthStuds, type->lengthStuds, type->heightPlates) +
                       " is outside 1 to 255; its bricks get no box File: " + path);
    } else {
        // Note the argument order: width, height, length.
        type->init(width, height, length, boxShapes);
    }

    if (kind == "SPECIAL" || kind == "SPECIALBRICK") {
        type->special = true;
        ++specialCount;
    } else if (kind != "BRICK") {
        zun::error("Blb file neither BRICK nor SPECIAL " + kind + " File: " + path);
    }
}

// Packs the special types into as many messages as needed. Each message holds a 5-bit message
// type, a 6-bit count and its entries in id order.
void brickLoader::sendTypesToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    if (!handle)
        return;
    // The header, then per entry an id, the name and the hull bit; a message
    // closes before it would outgrow one datagram.
    constexpr std::size_t headerBits = 5 + 6;
    constexpr std::size_t budgetBits = zun::defaultMaxReliablePayloadBits;
    // An entry costs typeIdBits, plus eight bits per byte of the length-prefixed name, plus one
    // hull bit. A name whose prefixed form is 12 bytes costs typeIdBits + 97.
    auto entryBits = [this](std::size_t id) {
        return typeIdBits + zun::lengthPrefixedString(brickTypes[id]->typeName).buffer.size() * 8 + 1;
    };
    std::size_t total = std::min(brickTypes.size(), maxSentBrickTypes);
    std::size_t next = 0;
    int sent = 0;
    // Each pass sends one message; a pass that meets only plain types sends a message with a count
    // of zero.
    while (next < total) {
        std::vector<std::size_t> entries;
        std::size_t bytes = 0;
        std::size_t bits = headerBits;
        while (next < total) {
            std::size_t id = next;
            if (!brickTypes[id]->special) {
                ++next;
                continue;
            }
            std::size_t cost = entryBits(id);
            // A type too big even for an otherwise empty message is skipped with a log line
            // showing at most 64 characters of its name. This check also ensures the first entry
            // of each message fits, so every pass advances.
            if (headerBits + cost > budgetBits) {
                zun::error("Special brick type " + brickTypes[id]->typeName.substr(0, 64) +
                           "... has a name too long to send");
                ++next;
                continue;
            }
            // The type is not consumed here, so it opens the next message.
            if (bits + cost > budgetBits)
                break;
            ++next;
            entries.push_back(id);
            bits += cost;
            bytes += brickTypes[id]->typeName.size() + 3;
            // 63 is the largest count the 6-bit field can hold.
            if (bytes > 1399 || entries.size() == 63)
                break;
        }
        zun::packet message;
        message.writeUInt(defineSpecialBrickTypesType, 5);
        message.writeUInt(entries.size(), 6);
        for (std::size_t id : entries) {
            message.writeUInt(id, typeIdBits);
            message.writeString(brickTypes[id]->typeName);
            message.writeBit(brickTypes[id]->hasHull);
        }
        world.sendToHandle(handle, message, true);
        sent += static_cast<int>(entries.size());
    }
    zun::debug("Sent a total of " + std::to_string(sent) + " special types to client.");
}
