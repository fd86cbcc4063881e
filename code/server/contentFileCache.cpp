#include "contentFileCache.h"

#include "contentLimits.h"
#include "customContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

namespace fs = std::filesystem;

// The largest registered file fits an empty tick's reading.
static_assert(contentReadBytesPerTick >= maxCustomFileSize);

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// A FIFO swapped in must not hold the tick in open, nor a link swapped in
// lead outside.
int openServableFile(const std::string& path, int64_t size)
{
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    if (error || !liesInsideAddOns(target))
        return -1;
    int file = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return -1;
    // Where the descriptor really leads, should a folder have been swapped
    // since the path was resolved.
    fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(file), error);
    struct stat status {};
    if (error || !liesInsideAddOns(opened) || fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < size) {
        ::close(file);
        return -1;
    }
    return file;
}

contentFileCache::identity contentFileCache::identityOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool contentFileCache::identity::operator==(const identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

contentFileCache::contentFileCache(std::size_t largestFile, std::size_t capacity)
    : largest(largestFile), limit(capacity)
{
}

contentFileCache::found contentFileCache::find(int32_t index, const fileDescriptor& record, contentFileWork& work)
{
    auto at = entries.find(index);
    if (at == entries.end())
        return load(index, record, work);
    entry& e = at->second;
    if (e.refusedTick == tick)
        return {outcome::unservable};
    bytesHeld bytes = e.lent.lock();
    if (!bytes)
        return load(index, record, work);
    if (e.checkedTick == tick)
        return {outcome::bytes, bytes};
    if (work.checks <= 0)
        return {outcome::noWork};
    --work.checks;
    // Through links, as the open was: the same file is the same bytes.
    struct stat status {};
    if (::stat((customFilesFolder + record.filePath).c_str(), &status) == 0 && identityOf(status) == e.onDisk) {
        e.checkedTick = tick;
        return {outcome::bytes, bytes};
    }
    // Whoever holds the old bytes goes on with them: they are the registered ones.
    forget(index);
    return load(index, record, work);
}

contentFileCache::found contentFileCache::load(int32_t index, const fileDescriptor& record, contentFileWork& work)
{
    std::size_t size = static_cast<std::size_t>(record.fileSize);
    if (work.opens <= 0 || size > work.readBytes)
        return {outcome::noWork};
    --work.opens;
    work.readBytes -= size;
    entry& e = entries[index];
    std::string bytes(size, '\0');
    int file = openServableFile(customFilesFolder + record.filePath, record.fileSize);
    std::size_t got = 0;
    struct stat status {};
    if (file >= 0) {
        while (got < bytes.size()) {
            ssize_t n = ::pread(file, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (fstat(file, &status) != 0)
            got = 0;
        ::close(file);
    }
    if (file < 0 || got != bytes.size() ||
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())) !=
            record.fileChecksum) {
        e.refusedTick = tick;
        return {outcome::unservable};
    }
    auto held = std::make_shared<const std::string>(std::move(bytes));
    e.lent = held;
    e.onDisk = identityOf(status);
    e.checkedTick = tick;
    if (size <= largest && kept + size <= limit) {
        e.keptBytes = held;
        kept += size;
    }
    return {outcome::bytes, held};
}

void contentFileCache::forget(int32_t index)
{
    auto at = entries.find(index);
    if (at == entries.end())
        return;
    if (at->second.keptBytes)
        kept -= at->second.keptBytes->size();
    entries.erase(at);
}
