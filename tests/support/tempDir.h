#pragma once
// A fresh directory under /tmp for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

class tempDir {
public:
    std::filesystem::path path;
    tempDir()
    {
        char pattern[] = "/tmp/brickTestXXXXXX";
        char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
    }
    ~tempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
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
