// Importing a Blockland text save: its brick lines and brick names.

#include "brick.h"
#include "brickFileText.h"
#include "brickLoader.h"
#include "clock.h"
#include "logger.h"
#include "saveHelpers.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_map>

namespace {

// Words 0 to 10 of a brick line are read.
constexpr std::size_t brickLineWords = 11;
// Beyond this a grid step would not fit its 16-bit field.
constexpr float importBound = 32000;
constexpr int skippedColorLines = 64;
// About the shortest brick line: a quote, the character after it, eleven
// words of a character each between single spaces, and its line feed.
constexpr std::uintmax_t smallestBrickLine = 1 + 1 + 11 + 10 + 1;

// A print alias or a catalogue type, found by a brick line's ui name.
struct brickKind {
    const printAlias* print = nullptr;
    int32_t typeId = -1;
};

// Print aliases first, then the types in index order by alias or type name;
// the first of each name wins.
std::unordered_map<std::string, brickKind> kindsByName(const brickLoader* loader)
{
    std::unordered_map<std::string, brickKind> kinds;
    if (!loader)
        return kinds;
    for (const printAlias& alias : loader->printAliases)
        kinds.emplace(alias.displayName, brickKind{&alias, -1});
    for (std::size_t i = 0; i < loader->brickTypes.size(); ++i) {
        brickKind kind{nullptr, static_cast<int32_t>(i)};
        kinds.emplace(loader->brickTypes[i]->alias, kind);
        kinds.emplace(loader->brickTypes[i]->typeName, kind);
    }
    return kinds;
}

int32_t materialFor(int32_t colorEffect, int32_t shapeEffect)
{
    int32_t material = colorEffect >= 1 && colorEffect <= 6 ? colorEffect + 1 : 0;
    return material + (shapeEffect == 1 ? 1000 : 0);
}

class blocklandImport {
public:
    blocklandImport(unifiedWorld& w, std::vector<brick*>& l)
        : world(w), loaded(l), kinds(kindsByName(w.loader)), prints(w.loader)
    {
    }

    int32_t count = 0;

    void line(const std::string& text)
    {
        if (text.size() >= 2 && text[0] == '+' && text[1] == '-')
            nameLine(text);
        else if (text.find('"') != std::string::npos)
            brickLine(text);
    }

private:
    unifiedWorld& world;
    std::vector<brick*>& loaded;
    std::unordered_map<std::string, brickKind> kinds;
    saves::printIndex prints;
    // The brick of the latest brick line; none when that line was skipped,
    // so the attribute lines after it apply to nothing.
    brick* last = nullptr;
    bool anyPlaced = false;
    std::vector<std::string> words;

    void nameLine(const std::string& text)
    {
        split(text, words);
        if (words.empty() || words[0] != "+-NTOBJECTNAME")
            return;
        if (words.size() < 2)
            zun::error("+-NTOBJECTNAME no name specified");
        else if (!anyPlaced)
            zun::error("+-NTOBJECTNAME line before brick loaded!");
        else if (last)
            world.setBrickName(last, words[1]);
    }

    void brickLine(const std::string& text)
    {
        last = nullptr;
        std::size_t quote = text.find('"');
        std::string uiName = lowercase(text.substr(0, quote));
        std::string fields = quote + 2 <= text.size() ? text.substr(quote + 2) : std::string();
        // An empty print field becomes "!" and keeps the later words in place.
        std::size_t gap = fields.find("  ");
        if (gap != std::string::npos)
            fields.insert(gap + 1, "!");
        split(fields, words);
        if (words.size() < brickLineWords) {
            zun::error(saves::formatted("Brick line had %d of its 11 fields, error in save file? Brick: %d",
                                        int(words.size()), count));
            return;
        }
        int32_t material = materialFor(parseLeadingInt(words[7]), parseLeadingInt(words[8]));
        auto kind = kinds.find(uiName);
        if (kind == kinds.end()) {
            zun::error("Could not find brick with type " + uiName);
            return;
        }
        float x = brickText::leadingFloat(words[0]);
        float y = brickText::leadingFloat(words[1]);
        float z = brickText::leadingFloat(words[2]);
        float h = z * 2.0f;
        if (h < 0)
            return;
        if (!passes(x, y, z))
            return;
        ++count;
        if (count % 1000 == 0)
            std::printf("%d bricks loaded.\n", count);

        auto b = std::make_unique<brick>();
        if (!saves::placeOnGrid(*b, saves::stepOf(x * 2.0f), saves::stepOf(saves::platesOf(h)),
                                saves::stepOf(y * 2.0f)))
            return;
        const vec4& color = world.palette[static_cast<std::size_t>(parseLeadingInt(words[5]))];
        b->color[0] = color.r;
        b->color[1] = color.g;
        b->color[2] = color.b;
        b->color[3] = color.a;
        b->angleId = parseLeadingInt(words[3]);
        b->material = material;
        if (const printAlias* alias = kind->second.print) {
            b->widthStuds = alias->widthStuds;
            b->lengthStuds = alias->lengthStuds;
            b->heightPlates = alias->heightPlates;
            b->printFaces = alias->faceMask;
            b->printName = words[6];
            b->printId = prints.find(words[6]);
            if (b->printId == -1)
                zun::error("Could not find print " + words[6]);
        } else {
            const brickType* type = world.loader->brickTypes[static_cast<std::size_t>(kind->second.typeId)];
            b->widthStuds = type->widthStuds;
            b->heightPlates = type->heightPlates;
            b->lengthStuds = type->lengthStuds;
            if (type->special) {
                b->special = true;
                b->specialTypeId = kind->second.typeId;
            }
        }
        b->colliding = parseLeadingInt(words[10]) != 0;
        if (!world.addBrick(b.get(), false, b->colliding, false))
            return;
        last = b.release();
        loaded.push_back(last);
        anyPlaced = true;
    }

    // Values the world's fields cannot take are refused rather than wrapped.
    bool passes(float x, float y, float z) const
    {
        float plates = saves::platesOf(z * 2.0f);
        if (!(std::fabs(x * 2.0f) <= importBound && std::fabs(y * 2.0f) <= importBound && plates <= importBound)) {
            zun::error(saves::formatted("Brick had position of %f,%f,%f this is out of bounds! Brick: %d",
                                        double(x), double(y), double(z), count));
            return false;
        }
        int32_t angle = parseLeadingInt(words[3]);
        if (angle < 0 || angle > 3) {
            zun::error(saves::formatted("Brick had angleID of %d error in save file? Brick: %d", angle, count));
            return false;
        }
        int32_t colorIndex = parseLeadingInt(words[5]);
        if (colorIndex < 0 || static_cast<std::size_t>(colorIndex) >= world.palette.size()) {
            zun::error(
                saves::formatted("Brick had color index of %d error in save file? Brick: %d", colorIndex, count));
            return false;
        }
        return true;
    }
};

} // namespace

void unifiedWorld::loadBlocklandSave(std::string path, std::vector<brick*>& loaded)
{
    // Loaded bricks go out as they are read: a removal still waiting may name
    // an id one of them takes again, so what waits goes first.
    announceNewBricks();
    uint32_t started = zun::getTicks();
    std::ifstream in(path);
    if (!in) {
        zun::error("Could not open save file " + path);
        return;
    }
    zun::debug("Opened save file!");
    std::string line;
    readLine(in, line);
    int32_t described = readLine(in, line) ? parseLeadingInt(line) : 0;
    for (int32_t i = 0; i < described && readLine(in, line); ++i) {
    }
    for (int i = 0; i < skippedColorLines + 1 && readLine(in, line); ++i) {
    }
    // Room for the bricks first, for as many as the rest of the file's
    // bytes can hold.
    std::error_code sizeUnknown;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, sizeUnknown);
    const std::streamoff read = in.tellg();
    if (!sizeUnknown && read >= 0 && std::uintmax_t(read) <= fileBytes)
        makeRoom(loaded, makeRoomForBricks((fileBytes - std::uintmax_t(read)) / smallestBrickLine));
    blocklandImport import(*this, loaded);
    while (readLine(in, line))
        import.line(line);
    finishBulkAdd();
    zun::info("Loaded " + std::to_string(import.count) + " bricks in " +
              std::to_string(zun::msSince(zun::getTicks(), started)) + "ms.");
}
