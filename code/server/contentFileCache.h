#pragma once
// The bytes of registered files, read whole and handed out only once they
// match the registered size and checksum, so that nothing else ever goes
// out in a file's place, whatever happens to it on disk meanwhile. Small
// files stay kept: a request that names one thousands of times then costs
// copies, not reads. A larger one is held only while a connection sends it.
// Before a tick hands out bytes read in an earlier one, the file's identity
// on disk is compared with the one read; a file changed since is read and
// checked again, and refused when it no longer matches.

#include "contentBlocks.h"
#include "fileDescriptor.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    // The file's registered size of bytes.
    using bytesHeld = std::shared_ptr<const char>;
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

    // Memory for as many larger files of the registry as can be sent at
    // once, made before the ticks that need it.
    void prepare(const std::vector<fileDescriptor>& registry);
    // A new tick: bytes read earlier are checked on disk again before use.
    void startTick() { ++tick; }
    // The file at this index of the registry. An open, a read or a check is
    // taken from `work` only when one is needed; a file is read over as many
    // ticks as its bytes take. Within a tick the answer for a file does not
    // go back on itself: checked bytes stay checked, a refusal stays.
    found find(int32_t index, const fileDescriptor& record, contentFileWork& work);
    // Reads of files not among `wanted` (registry indices) are given up, with
    // their descriptor and memory: nobody would take their bytes.
    void keepReadsOf(const std::vector<int32_t>& wanted);
    std::size_t bytesKept() const { return kept; }
    // Files being read, and blocks held for the larger ones.
    std::size_t readsOpen() const { return reads.size(); }
    std::size_t blocksHeld() const { return blocks->heldCount(); }

private:
    struct identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const identity& other) const;
    };
    // A file being read and checked, a tick's share at a time.
    struct reading {
        std::shared_ptr<char> block;
        std::shared_ptr<std::string> small;
        char* bytes = nullptr;
        int file = -1;
        std::size_t got = 0;
        unsigned long checksum = 0;
        reading() = default;
        ~reading();
        reading(const reading&) = delete;
        reading& operator=(const reading&) = delete;
    };
    struct entry {
        // Set while the bytes are kept; `lent` reaches them while anyone
        // holds them.
        bytesHeld keptBytes;
        std::size_t keptSize = 0;
        std::weak_ptr<const char> lent;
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
    // Apart from the entries, so that a tick looks only at these.
    std::unordered_map<int32_t, std::unique_ptr<reading>> reads;
    std::shared_ptr<contentBlocks> blocks;

    static identity identityOf(const struct stat& status);
    found startReading(int32_t index, const fileDescriptor& record, contentFileWork& work);
    found goOnReading(int32_t index, entry& e, const fileDescriptor& record, contentFileWork& work);
    void forget(int32_t index);
};
