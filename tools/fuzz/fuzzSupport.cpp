#include "fuzzSupport.h"

#include "logger.h"
#include "tempDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fuzz {

void seedWriter::add(const std::string& name, const std::string& bytes) const
{
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder / name, bytes);
}

void seedWriter::addDataFile(const std::string& name, const std::string& relative) const
{
    add(name, dataFile(relative));
}

} // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (!std::getenv("BRICK_FUZZ_VERBOSE")) {
        // Writing and flushing every log line to /dev/null costs a system call.
        zun::logger::get().toStandardOutput = false;
        if (!std::freopen("/dev/null", "w", stdout))
            std::fprintf(stderr, "Could not silence standard output\n");
    }
    static const char flag[] = "-write_seeds=";
    if (*argc >= 2 && std::strncmp((*argv)[1], flag, sizeof flag - 1) == 0) {
        fuzz::writeSeeds(fuzz::seedWriter((*argv)[1] + sizeof flag - 1));
        std::exit(0);
    }
    return 0;
}

namespace fuzz {

const std::filesystem::path& privateFolder()
{
    // In memory where there is such a file system: some readers' writers
    // sync what they write.
    static testsupport::tempDir folder(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    return folder.path;
}

std::string inputFile(const std::string& name, const uint8_t* bytes, std::size_t size)
{
    return inputFile(name, std::string(reinterpret_cast<const char*>(bytes), size));
}

std::string inputFile(const std::string& name, const std::string& bytes)
{
    std::filesystem::path file = privateFolder() / name;
    // A new file each time: truncating one in place makes the file system
    // flush it first, which slows every input.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    testsupport::writeFile(file, bytes);
    return file.string();
}

std::filesystem::path dataFolder()
{
    return BRICK_DATA;
}

std::string dataFile(const std::string& relative)
{
    return testsupport::readFile(dataFolder() / relative);
}

void require(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "Property broken: %s\n", property);
    std::abort();
}

} // namespace fuzz
