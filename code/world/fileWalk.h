#pragma once
// A recursive walk over a folder's files in a fixed order.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

// Calls visit(path) for every entry at any depth that is not a folder. Each
// folder's entries go in name order so that the result does not depend on the
// file system. Links to folders are not followed, so a loop of links cannot
// trap the walk. False when the folder cannot be read.
template <typename F>
bool walkFiles(const std::filesystem::path& folder, F& visit)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const fs::directory_entry& entry : entries) {
        std::error_code statusError;
        if (entry.is_directory(statusError)) {
            if (!entry.is_symlink(statusError))
                walkFiles(entry.path(), visit);
            continue;
        }
        visit(entry.path());
    }
    return true;
}
