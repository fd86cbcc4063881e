#pragma once
// A types folder and a prints folder in a fresh temporary directory.

#include "brickLoader.h"
#include "tempDir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

struct catalogueFiles {
    tempDir dir;
    std::string types() const { return (dir.path / "types").string(); }
    std::string prints() const { return (dir.path / "prints").string(); }

    // Writes a file under the temporary directory, making its folders.
    void write(const std::string& relative, const std::string& content) const
    {
        std::filesystem::path file = dir.path / relative;
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, content);
    }
    std::unique_ptr<brickLoader> load() const { return std::make_unique<brickLoader>(types(), prints()); }
};

} // namespace testsupport
