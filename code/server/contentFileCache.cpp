/*
 * Reads registered files a tick's share at a time, folding each share into a CRC-32 and handing
 * the bytes out only when the whole file matches the record's checksum. find picks the path per
 * file: a refusal stands for its tick, an unfinished read goes on, bytes nobody holds are read
 * again, and bytes still held are checked once a tick against the stat identity taken when their
 * read ended. startTick must come before a tick's finds, since checkedTick and refusedTick compare
 * with it.
 */
#include "contentFileCache.h"

#include "contentLimits.h"
#include "customContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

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
    // canonical resolves every link, so the inside check sees the real target; O_NOFOLLOW then
    // refuses a last component that has become a link since.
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
    // The size is a floor only: a longer file still opens, and only its registered size is read.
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
    : largest(largestFile), limit(capacity), blocks(std::make_shared<contentBlocks>(contentMaxConnections))
{
}

void contentFileCache::prepare(const std::vector<fileDescriptor>& registry)
{
    // Only files above the kept size need a block, and a connection holds one at a time: 25 such
    // files prepare 10 blocks, 3 prepare 3.
    std::size_t larger = static_cast<std::size_t>(std::count_if(
        registry.begin(), registry.end(),
        [this](const fileDescriptor& f) { return static_cast<std::size_t>(f.fileSize) > largest; }));
    blocks->prepare(std::min(larger, contentMaxConnections));
}

contentFileCache::reading::~reading()
{
    if (file >= 0)
        ::close(file);
}

contentFileCache::found contentFileCache::find(int32_t index, const fileDescriptor& record, contentFileWork& work)
{
    auto at = entries.find(index);
    if (at == entries.end())
        return startReading(index, record, work);
    entry& e = at->second;
    // A file refused this tick is not opened again until startTick moves the tick on.
    if (e.refusedTick == tick)
        return {outcome::unservable};
    if (reads.count(index))
        return goOnReading(index, e, record, work);
    // Expires once no holder is left; a kept small file never expires while its entry lasts, since
    // keptBytes holds it.
    bytesHeld bytes = e.lent.lock();
    if (!bytes)
        return startReading(index, record, work);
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
    return startReading(index, record, work);
}

contentFileCache::found contentFileCache::startReading(int32_t index, const fileDescriptor& record,
                                                       contentFileWork& work)
{
    std::size_t size = static_cast<std::size_t>(record.fileSize);
    // Checked before taking memory, so a tick with no opens or read bytes left costs nothing.
    if (work.opens <= 0 || work.readBytes == 0)
        return {outcome::noWork};
    // Small files each in a string of their own, larger ones in a block.
    auto read = std::make_unique<reading>();
    if (size > largest) {
        read->block = blocks->take();
        // No memory now: perhaps in a later tick.
        if (!read->block)
            return {outcome::noWork};
        read->bytes = read->block.get();
    } else {
        read->small = std::make_shared<std::string>(size, '\0');
        read->bytes = read->small->data();
    }
    --work.opens;
    // Created even for a refusal, so refusedTick can hold for the rest of the tick.
    entry& e = entries[index];
    read->file = openServableFile(customFilesFolder + record.filePath, record.fileSize);
    if (read->file < 0) {
        e.refusedTick = tick;
        return {outcome::unservable};
    }
    read->checksum = crc32(0L, Z_NULL, 0);
    reads[index] = std::move(read);
    return goOnReading(index, e, record, work);
}

contentFileCache::found contentFileCache::goOnReading(int32_t index, entry& e, const fileDescriptor& record,
                                                      contentFileWork& work)
{
    auto at = reads.find(index);
    reading& read = *at->second;
    std::size_t size = static_cast<std::size_t>(record.fileSize);
    // With 524,288 read bytes left, a 1,000,000-byte file stops at 524,288 this tick and ends at
    // 1,000,000 the next.
    std::size_t end = read.got + std::min(work.readBytes, size - read.got);
    while (read.got < end) {
        ssize_t n = ::pread(read.file, read.bytes + read.got, end - read.got, static_cast<off_t>(read.got));
        if (n <= 0)
            break;
        read.checksum = crc32(read.checksum, reinterpret_cast<const Bytef*>(read.bytes + read.got),
                              static_cast<uInt>(n));
        read.got += static_cast<std::size_t>(n);
        work.readBytes -= static_cast<std::size_t>(n);
    }
    // A short read, as from a file cut shorter since its open, refuses it; erasing the read closes
    // its descriptor.
    if (read.got < end) {
        reads.erase(at);
        e.refusedTick = tick;
        return {outcome::unservable};
    }
    // Not yet whole: the rest in a later tick, keeping the descriptor and memory meanwhile.
    if (read.got < size)
        return {outcome::noWork};
    struct stat status {};
    // The identity comes from the open descriptor, so it describes the file whose bytes were read,
    // not whatever the path names now.
    bool same = fstat(read.file, &status) == 0 && read.checksum == record.fileChecksum;
    std::unique_ptr<reading> done = std::move(at->second);
    reads.erase(at);
    if (!same) {
        e.refusedTick = tick;
        return {outcome::unservable};
    }
    bytesHeld held = done->block ? bytesHeld(done->block, done->bytes) : bytesHeld(done->small, done->bytes);
    e.lent = held;
    e.onDisk = identityOf(status);
    e.checkedTick = tick;
    // Only strings are kept, and only while the total stays within limit; a larger file lives as
    // long as its holders.
    if (done->small && kept + size <= limit) {
        e.keptBytes = held;
        e.keptSize = size;
        kept += size;
    }
    return {outcome::bytes, held};
}

void contentFileCache::keepReadsOf(const std::vector<int32_t>& wanted)
{
    for (auto at = reads.begin(); at != reads.end();) {
        // Erasing closes the descriptor and lets go of the memory; the entry stays without lent
        // bytes, so a later find reads again.
        if (std::find(wanted.begin(), wanted.end(), at->first) == wanted.end())
            at = reads.erase(at);
        else
            ++at;
    }
}

void contentFileCache::forget(int32_t index)
{
    auto at = entries.find(index);
    if (at == entries.end())
        return;
    // Holders of the forgotten bytes keep them; only the kept count and the cache's own reference
    // go.
    kept -= at->second.keptSize;
    entries.erase(at);
}
