#pragma once
// A fresh directory (under /tmp unless another base is given) for one test,
// removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

class tempDir {
public:
    std::filesystem::path path;
    explicit tempDir(const std::string& base = "/tmp")
    {
        std::string pattern = base + "/brickTestXXXXXX";
        char* made = mkdtemp(pattern.data());
        path = made ? made : base;
        owned = made != nullptr;
    }
    ~tempDir()
    {
        // Never the base itself, when no folder could be made in it.
        std::error_code ignored;
        if (owned)
            std::filesystem::remove_all(path, ignored);
    }
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }

private:
    bool owned = false;
};

inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary) << content;
}

} // namespace testsupport
