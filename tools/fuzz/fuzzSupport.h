#pragma once
// What every fuzz harness shares: quiet logs, a private temporary folder for
// readers that take a path, a seed-writer mode, and failed properties.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// Writes one harness's seed files into a folder.
class seedWriter {
public:
    explicit seedWriter(std::filesystem::path folder) : folder(std::move(folder)) {}
    void add(const std::string& name, const std::string& bytes) const;
    // A copy of a file of the shipped data folder, by its path below it.
    void addDataFile(const std::string& name, const std::string& relative) const;

private:
    std::filesystem::path folder;
};

// Each harness defines its seeds here. Its LLVMFuzzerInitialize (in
// fuzzSupport.cpp) sends standard output, where the log writes, to
// /dev/null unless BRICK_FUZZ_VERBOSE is set; given "-write_seeds=DIR" as
// its first argument the harness writes its seeds into DIR and exits.
void writeSeeds(const seedWriter& seeds);

// The process's own temporary folder, removed at exit.
const std::filesystem::path& privateFolder();
// `bytes` written to a file of that name in the private folder; its path.
std::string inputFile(const std::string& name, const uint8_t* bytes, std::size_t size);
std::string inputFile(const std::string& name, const std::string& bytes);

// The shipped data folder, and the text of one of its files.
std::filesystem::path dataFolder();
std::string dataFile(const std::string& relative);

// A property the code under test broke: says which, then aborts so that
// libFuzzer keeps the input.
void require(bool holds, const char* property);

} // namespace fuzz
