#pragma once
// One custom content file offered to clients.

#include <cstdint>
#include <string>

// Every custom file lies below this folder; records keep the rest of the path.
inline constexpr const char* customFilesFolder = "add-ons/";

struct fileDescriptor {
    int32_t fileId = -1;
    // Below "add-ons/", as the script gave it.
    std::string filePath;
    // 1 sound, 2 model, 3 image.
    int32_t fileKind = 0;
    int32_t fileSize = -1;
    std::string fileName;
    uint32_t fileChecksum = 0;
};
