#pragma once
// Special brick types that scripts add from model files below "add-ons":
// a Wavefront ".obj" read with Assimp or a ".blb" brick file.

#include <cstdint>
#include <optional>
#include <string>

class unifiedWorld;

// Registers the model (and a ".png" of the same name beside it) as custom
// files, then appends the type to the catalogue. The model's custom-file id,
// or nothing; the files stay registered when the type is refused.
std::optional<int32_t> addSpecialBrickType(unifiedWorld& world, const std::string& path, const std::string& name,
                                           bool useCustomColMesh, bool isWheel);
