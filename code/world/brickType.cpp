// Brick types: their boxes from the shared cache and their terrain hulls.

#include "brickType.h"

#include "brick.h"
#include "brickFileText.h"
#include "logger.h"
#include "textHelpers.h"

#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

// Finds or makes the shared box for a size. The range check comes first, so only sizes the cache
// can index reach the slot lookup. Half extents are width/2, height/5 and length/2, which makes
// each plate 0.4 tall: a 2 x 3 x 4 brick gets half extents 1, 0.6 and 2.
btBoxShape* cachedBoxShape(boxShapeCache& cache, int width, int height, int length)
{
    if (!cache.contains(width, height, length)) {
        zun::error("No box shape for brick size " + std::to_string(width) + " x " + std::to_string(height) +
                   " x " + std::to_string(length) + ": each must lie in 0 to " + std::to_string(cache.size - 1));
        return nullptr;
    }
    // A reference into the cache slot, so the new box is stored there and every later caller with
    // this size gets the same object.
    btBoxShape*& box = cache(width, height, length);
    if (!box) {
        // The sizes go through single precision first, so every box of a
        // size has the very same extents wherever it is made.
        box = new btBoxShape(btVector3(static_cast<float>(width) * 0.5f, static_cast<float>(height) / 5.0f,
                                       static_cast<float>(length) * 0.5f));
    }
    return box;
}

// All three sizes are checked together, and one error line reports the whole size when any axis is
// out of range.
bool brickTypeSizeFits(const std::string& alias, int width, int height, int length)
{
    if (brickSizeInRange(width) && brickSizeInRange(height) && brickSizeInRange(length))
        return true;
    zun::error("Brick type " + alias + " size " + std::to_string(width) + " x " + std::to_string(height) + " x " +
               std::to_string(length) + " is outside 1 to 255; it has no shape");
    return false;
}

// Only the hull is deleted here, because the box shape belongs to the cache.
brickType::~brickType()
{
    delete hull;
}

// The early return keeps the first size the type was given, even if later calls pass other
// numbers.
bool brickType::init(int width, int height, int length, boxShapeCache& cache)
{
    if (shape)
        return true;
    if (!brickTypeSizeFits(alias, width, height, length))
        return false;
    // A null box from the cache also leaves the type without a shape.
    shape = cachedBoxShape(cache, width, height, length);
    if (!shape)
        return false;
    // The sizes are written only once a shape is found, so a refused size leaves them as they
    // were.
    widthStuds = width;
    heightPlates = height;
    lengthStuds = length;
    return true;
}

// Leaves an empty hull with hasHull false. A load that stops before it finishes therefore shows no
// hull.
void brickType::replaceHull()
{
    // Only the catalogue's own loading replaces a hull, before any body uses it.
    delete hull;
    hull = new btConvexHullShape();
    hasHull = false;
}

namespace {

// Starts inverted at 9999 and -9999, so the first value an axis takes sets both ends. NaN is
// ignored, because min and max would otherwise let it through or drop it depending on argument
// order.
struct bounds {
    float low[3] = {9999, 9999, 9999};
    float high[3] = {-9999, -9999, -9999};
    void take(int axis, float v)
    {
        if (std::isnan(v))
            return;
        low[axis] = std::min(low[axis], v);
        high[axis] = std::max(high[axis], v);
    }
    // The span is taken in double, so the subtraction adds no float rounding before it is
    // truncated.
    double span(int axis) const { return static_cast<double>(high[axis]) - static_cast<double>(low[axis]); }
};

} // namespace

// A line holding "POSITION:" opens a block. Each following line of three words becomes a vertex,
// and the fourth vertex closes the block. A vertex line whose coordinates fail the check below is
// not counted. The file's third coordinate is up: it is divided by 2.5 and becomes y, and the
// file's y becomes z. For example, "1 2 5" gives the point (1, 2, 2). Returns true whenever the
// file opened, even when no point was added.
bool brickType::initModTerrain(const std::string& path)
{
    replaceHull();
    std::ifstream in(path);
    if (!in) {
        zun::error("Could not open mod terrain blb file " + path);
        return false;
    }
    bounds box;
    int counted = 0;
    bool inBlock = false;
    std::string line;
    std::vector<std::string> words;
    while (readLine(in, line)) {
        bool opens = line.find("POSITION:") != std::string::npos;
        if (!inBlock) {
            inBlock = opens;
            continue;
        }
        if (opens) {
            zun::error("Found POSITION: in mod terrain blb file before a full quad had been specified.");
            continue;
        }
        // Lines of two characters or fewer are skipped, within a block as well as outside it.
        if (line.size() <= 2)
            continue;
        split(line, words);
        if (words.size() != 3) {
            zun::error(path + " line " + line + " was rejected as being malformed?");
            continue;
        }
        float x = brickText::leadingFloat(words[0]);
        float y = brickText::leadingFloat(words[1]);
        float z = brickText::leadingFloat(words[2]);
        btVector3 point(x, z / 2.5f, y);
        for (int axis = 0; axis < 3; ++axis)
            box.take(axis, static_cast<float>(point[axis]));
        // The negated comparison also rejects a NaN length. A point must lie within 100 of the
        // origin.
        if (std::isnan(x) || std::isnan(y) || std::isnan(z) || !(point.length() <= 100)) {
            zun::error("Invalid coordinate for mod terrain blb file " + path + " | " + line);
            continue;
        }
        // The per-point AABB update is turned off, and the AABB is computed once after the loop.
        hull->addPoint(point, false);
        if (++counted == 4) {
            counted = 0;
            inBlock = false;
        }
    }
    hull->recalcLocalAabb();
    hasHull = true;
    widthStuds = brickText::truncatedInt(box.span(0));
    heightPlates = brickText::truncatedInt(box.span(1));
    lengthStuds = brickText::truncatedInt(box.span(2));
    return true;
}

// The scene is checked before the old hull is replaced, so a refusal leaves the type unchanged.
bool brickType::initModTerrain(const aiScene* scene)
{
    if (!scene || scene->mNumMeshes == 0 || !scene->mMeshes || !scene->mMeshes[0]) {
        zun::error("Brick type " + alias + ": the model has no mesh for a hull");
        return false;
    }
    replaceHull();
    const aiMesh* mesh = scene->mMeshes[0];
    bounds box;
    // Mesh coordinates are taken as they are, with no axis swap or scaling, unlike the file
    // reader.
    for (unsigned i = 0; mesh->mVertices && i < mesh->mNumVertices; ++i) {
        const aiVector3D& v = mesh->mVertices[i];
        hull->addPoint(btVector3(v.x, v.y, v.z), false);
        box.take(0, v.x);
        box.take(1, v.y);
        box.take(2, v.z);
    }
    hull->recalcLocalAabb();
    hasHull = true;
    widthStuds = brickText::truncatedInt(std::ceil(box.span(0)));
    // Each span is rounded up before it is converted. A height span of 0.8 gives ceil 1, times 2.5
    // gives 2.5, and truncatedInt then receives 2.5.
    heightPlates = brickText::truncatedInt(std::ceil(box.span(1)) * 2.5);
    lengthStuds = brickText::truncatedInt(std::ceil(box.span(2)));
    return true;
}
