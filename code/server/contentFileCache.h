#pragma once
// The bytes of registered files, read whole and handed out only once they
// match the registered size and checksum, so that nothing else ever goes
// out in a file's place, whatever happens to it on disk meanwhile. Small
// files stay kept: a request that names one thousands of times then costs
// copies, not reads. A larger one is held only while a connection sends it.
// Before a tick hands out bytes read in an earlier one, the file's identity
// on disk is compared with the one read; a file changed since is read and
// checked again, and refused when it no longer matches.

#include "fileDescriptor.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

// The registered file, opened without waiting only while it is still a
// regular file inside add-ons with at least its registered size; -1
// otherwise.
int openServableFile(const std::string& path, int64_t size);

// What a tick may still spend on the file system.
struct contentFileWork {
    int opens = 0;
    std::size_t readBytes = 0;
    int checks = 0;
};

class contentFileCache {
public:
    using bytesHeld = std::shared_ptr<const std::string>;
    enum class outcome {
        bytes,      // the registered bytes, in `bytes`
        unservable, // its bytes on disk are not the registered ones
        noWork,     // the tick's opens, reads or checks are spent
    };
    struct found {
        outcome result = outcome::noWork;
        // Valid for as long as it is held, whatever the cache does.
        bytesHeld bytes = nullptr;
    };

    // Files of at most `largestFile` bytes are kept, `capacity` bytes in all.
    contentFileCache(std::size_t largestFile, std::size_t capacity);

    // A new tick: bytes read earlier are checked on disk again before use.
    void startTick() { ++tick; }
    // The file at this index of the registry. An open, a read or a check is
    // taken from `work` only when one is needed; within a tick the answer
    // for a file stays the same.
    found find(int32_t index, const fileDescriptor& record, contentFileWork& work);
    std::size_t bytesKept() const { return kept; }

private:
    struct identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const identity& other) const;
    };
    struct entry {
        // Set while the bytes are kept; `lent` reaches them while anyone
        // holds them.
        bytesHeld keptBytes;
        std::weak_ptr<const std::string> lent;
        identity onDisk;
        uint64_t checkedTick = 0;
        uint64_t refusedTick = 0;
    };

    std::size_t largest;
    std::size_t limit;
    std::size_t kept = 0;
    // Starts above every entry's zero, so that nothing counts as checked.
    uint64_t tick = 1;
    std::unordered_map<int32_t, entry> entries;

    static identity identityOf(const struct stat& status);
    found load(int32_t index, const fileDescriptor& record, contentFileWork& work);
    void forget(int32_t index);
};
