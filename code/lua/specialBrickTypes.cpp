/*
 * Adds a brick type that a script names by a file path relative to the custom folder. The path and
 * name are checked first. The model, and any same-named ".png" beside it, are then registered as
 * custom files. The type's studs and plates are measured from the file before the type joins the
 * catalogue. A ".obj" is read with Assimp and measured from the bounds of its first mesh, or
 * passed to initModTerrain for a custom collision mesh; a ".blb" gives its sizes on its first
 * line.
 */
#include "specialBrickTypes.h"

#include "brickFileText.h"
#include "brickLoader.h"
#include "customContent.h"
#include "logger.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Type ids travel in 10 bits, and so does the special count of the login
// answer.
constexpr std::size_t maxSpecialTypes = maxSentBrickTypes - 1;

// The image beside a model: the path's only '.' starts its extension.
std::string siblingImage(const std::string& path)
{
    // With no '.' at all, find gives npos and the whole path is kept, so "bricks/ramp" looks for
    // "bricks/ramp.png".
    return path.substr(0, path.find('.')) + ".png";
}

// A second file under the same name, when the image exists.
bool registerImage(unifiedWorld& world, const std::string& path, const std::string& name)
{
    std::string image = siblingImage(path);
    std::error_code error;
    // A missing image is not a failure. The error_code form does not throw: when existence cannot
    // be checked it reports false, and the image is skipped like a missing one.
    if (!std::filesystem::exists(customFilesFolder + image, error))
        return true;
    std::optional<checkedFile> file = checkFileOnDisk(image);
    // The optional id counts as true whenever one is returned, an id of 0 included; the image's id
    // is not kept.
    return file && appendCustomFile(world, image, name, *file);
}

bool finite(const aiVector3D& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Sizes from the first mesh as stored: a box from its bounds, or a hull of
// every vertex.
bool shapeFromModel(brickType& type, brickLoader& catalogue, const std::string& path, bool useCustomColMesh)
{
    const std::string shown = customFilesFolder + path;
    // The importer owns the scene it returns and frees it when this function returns, so the scene
    // is used only within this call.
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    try {
        scene = importer.ReadFile(shown, 0);
    } catch (...) {
        scene = nullptr;
    }
    if (!scene) {
        zun::error("Error loading brick model: " + shown);
        return false;
    }
    if (scene->mNumMeshes == 0 || !scene->mMeshes || !scene->mMeshes[0]) {
        zun::error("Brick model file " + shown + " had no meshes!");
        return false;
    }
    if (scene->mNumMeshes > 1)
        zun::error("Brick model file " + shown + " had multiple meshes, we will only use the first for collision!");
    const aiMesh* mesh = scene->mMeshes[0];
    if (mesh->mNumVertices == 0 || !mesh->mVertices) {
        zun::error("Brick model file " + shown + " has no vertices in its first mesh!");
        return false;
    }
    // Every vertex is checked before any is used, on both paths below, so a NaN or infinity never
    // reaches the bounds, the sizes or initModTerrain.
    for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        if (!finite(mesh->mVertices[i])) {
            zun::error("Brick model file " + shown + " has a vertex that is not a finite number!");
            return false;
        }
    if (useCustomColMesh) {
        // Here the sizes come from initModTerrain instead of the bounds, and brickTypeSizeFits
        // gives the result.
        type.initModTerrain(scene);
        return brickTypeSizeFits(type.alias, type.widthStuds, type.heightPlates, type.lengthStuds);
    }
    aiVector3D low = mesh->mVertices[0], high = low;
    for (unsigned i = 1; i < mesh->mNumVertices; ++i) {
        const aiVector3D& v = mesh->mVertices[i];
        low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
        high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
    }
    // X gives studs of width, Z studs of length, and Y plates of height at 2.5 per unit, each span
    // rounded up first: a Y span of 1.2 rounds to 2 and gives 5.
    float width = std::ceil(high.x - low.x);
    float height = std::ceil(high.y - low.y) * 2.5f;
    float length = std::ceil(high.z - low.z);
    for (float bound : {low.x, low.y, low.z, high.x, high.y, high.z})
        if (std::fabs(bound) > 100.0f) {
            zun::error("One of the dimensions for a vertex of " + path + " was over 100, are you sure you want this?");
            break;
        }
    // After rounding up, any span above 0 is at least 1, so this fires only for an axis on which
    // every vertex shares one coordinate; the type is still built.
    if (width < 0.05f || height < 0.05f || length < 0.05f)
        zun::error("Your brick's size in at least one dimension is less than 0.05, are you sure you want this?");
    return type.init(brickText::truncatedInt(width), brickText::truncatedInt(height), brickText::truncatedInt(length),
                     catalogue.boxShapes);
}

bool shapeFromBrickFile(brickType& type, brickLoader& catalogue, bool useCustomColMesh)
{
    if (useCustomColMesh) {
        type.initModTerrain(type.typeName);
        return brickTypeSizeFits(type.alias, type.widthStuds, type.heightPlates, type.lengthStuds);
    }
    std::ifstream in(type.typeName);
    if (!in) {
        zun::error("Could not open blb file: " + type.typeName);
        return false;
    }
    std::string line;
    readLine(in, line);
    std::vector<std::string> words;
    split(line, words);
    if (words.size() < 3) {
        zun::error("Blb file first line does not hold width, length and height: " + line + " File: " + type.typeName);
        return false;
    }
    // The file lists width, length, height, while init takes width, height, length: a first line
    // "2 4 3" gives init(2, 3, 4).
    return type.init(parseLeadingInt(words[0]), parseLeadingInt(words[2]), parseLeadingInt(words[1]),
                     catalogue.boxShapes);
}

} // namespace

std::optional<int32_t> addSpecialBrickType(unifiedWorld& world, const std::string& path, const std::string& name,
                                           bool useCustomColMesh, bool isWheel)
{
    if (!okayFilePath(path)) {
        zun::error("File path |" + path + "| does not meet file path requirements!");
        return std::nullopt;
    }
    if (!okayFileName(name)) {
        zun::error("Name must be between 1 and 48 characters!");
        return std::nullopt;
    }
    std::optional<checkedFile> model = checkFileOnDisk(path);
    if (!model)
        return std::nullopt;
    // This id is what the function returns on success, not the type's place in the catalogue.
    std::optional<int32_t> modelId = appendCustomFile(world, path, name, *model);
    if (!modelId || !registerImage(world, path, name))
        return std::nullopt;

    brickLoader* catalogue = world.loader;
    if (!catalogue) {
        zun::error("There is no brick catalogue to add the type " + name + " to.");
        return std::nullopt;
    }
    // A new type needs fewer than maxSentBrickTypes types and fewer than maxSpecialTypes special
    // ones already held, so once it is added neither limit is passed.
    if (catalogue->brickTypes.size() >= maxSentBrickTypes ||
        static_cast<std::size_t>(catalogue->specialCount) >= maxSpecialTypes) {
        zun::error("Too many brick types to add " + name + ": at most " + std::to_string(maxSentBrickTypes) +
                   " types, " + std::to_string(maxSpecialTypes) + " of them special.");
        return std::nullopt;
    }
    // The unique_ptr owns the type until it is appended, so a type whose shape fails is freed on
    // return.
    auto type = std::make_unique<brickType>();
    type->special = true;
    type->isWheel = isWheel;
    type->alias = lowercase(name);
    type->typeName = customFilesFolder + path;

    std::string extension = lastExtension(path);
    bool shaped = false;
    if (extension == ".obj") {
        shaped = shapeFromModel(*type, *catalogue, path, useCustomColMesh);
    } else if (extension == ".blb") {
        shaped = shapeFromBrickFile(*type, *catalogue, useCustomColMesh);
    } else {
        zun::error("Unsupported brick type extension: " + extension);
    }
    if (!shaped)
        return std::nullopt;
    // specialCount rises only here, after a successful shape, so refused types never count against
    // the special limit.
    catalogue->brickTypes.push_back(type.release());
    ++catalogue->specialCount;
    return modelId;
}
