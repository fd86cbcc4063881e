// The brick type catalogue: "types.txt" and ".blb" files, then one brick of
// every type it made planted in a physics world, as players plant them.
// The input is "types.txt", then each ".blb" file after a line
// "@@ <name>" (a name beginning "ModTer/" puts the file in that folder).

#include "brick.h"
#include "brickLoader.h"
#include "fileWalk.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"
#include "tempDir.h"

#include <filesystem>
#include <string_view>

namespace {

using namespace fuzz;
namespace fs = std::filesystem;

constexpr std::string_view fileMarker = "\n@@ ";
constexpr std::string_view terrainFolder = "ModTer/";

// A name that stays inside its folder: safe characters only, never empty.
std::string safeName(std::string_view name)
{
    std::string kept;
    for (char c : name.substr(0, 40))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ' ||
            c == '-')
            kept += c;
    return kept.empty() ? "unnamed" : kept;
}

// Lays the input out as a types folder; its path.
std::string typesFolder(std::string_view input)
{
    fs::path folder = privateFolder() / "types";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder / "basic");
    fs::create_directories(folder / "ModTer");
    std::size_t marker = input.find(fileMarker);
    testsupport::writeFile(folder / "types.txt", std::string(input.substr(0, marker)));
    while (marker != std::string_view::npos) {
        std::size_t nameStart = marker + fileMarker.size();
        std::size_t nameEnd = input.find('\n', nameStart);
        std::string_view name = input.substr(nameStart, nameEnd == std::string_view::npos ? nameEnd : nameEnd - nameStart);
        marker = nameEnd == std::string_view::npos ? nameEnd : input.find(fileMarker, nameEnd);
        std::string_view body;
        if (nameEnd != std::string_view::npos)
            body = input.substr(nameEnd + 1, marker == std::string_view::npos ? marker : marker - nameEnd - 1);
        bool terrain = name.substr(0, terrainFolder.size()) == terrainFolder;
        if (terrain)
            name.remove_prefix(terrainFolder.size());
        testsupport::writeFile(folder / (terrain ? "ModTer" : "basic") / (safeName(name) + ".blb"), std::string(body));
    }
    return folder.string();
}

} // namespace

void fuzz::writeSeeds(const seedWriter& seeds)
{
    fs::path shipped = dataFolder() / "assets/brick/types";
    std::string archive = testsupport::readFile(shipped / "types.txt");
    if (!archive.empty() && archive.back() == '\n')
        archive.pop_back();
    auto add = [&](const fs::path& file) {
        if (file.extension() != ".blb")
            return;
        bool terrain = file.parent_path().filename() == "ModTer";
        archive += std::string(fileMarker) + (terrain ? std::string(terrainFolder) : "") + file.stem().string() + "\n" +
                   testsupport::readFile(file);
    };
    walkFiles(shipped, add);
    seeds.add("shipped", archive);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string folder = typesFolder(std::string_view(reinterpret_cast<const char*>(data), size));
    // Outlives the session's bricks, whose bodies use its shapes.
    brickLoader catalogue(folder, (privateFolder() / "noPrints").string());
    fuzzSession session(false, true);
    session.world->loader = &catalogue;
    for (std::size_t id = 0; id < catalogue.brickTypes.size(); ++id) {
        const brickType* type = catalogue.brickTypes[id];
        brick* b = new brick();
        b->special = type->special;
        b->specialTypeId = static_cast<int32_t>(id);
        b->widthStuds = type->widthStuds;
        b->heightPlates = type->heightPlates;
        b->lengthStuds = type->lengthStuds;
        b->gridX = static_cast<int16_t>(600 * (id % 50) - 15000);
        b->gridZ = static_cast<int16_t>(600 * (id / 50) - 15000);
        b->gridY = 300;
        if (!session.world->addBrick(b, true, true, false))
            delete b;
    }
    return 0;
}
