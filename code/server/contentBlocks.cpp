/*
 * Hands out fixed-size anonymous mappings through shared pointers whose deleter puts each block
 * back among the spares, or unmaps it once the spares are full or the pool is gone. `made` counts
 * mapped blocks, so made minus spares is what is held.
 */
#include "contentBlocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

namespace {

void freeBlock(char* block)
{
    munmap(block, contentBlocks::blockBytes);
}

} // namespace

contentBlocks::~contentBlocks()
{
    // Held blocks are unmapped later by their own deleter, whose weak pointer then fails to lock.
    for (char* block : spare)
        freeBlock(block);
}

char* contentBlocks::make()
{
    void* made =
        mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return made == MAP_FAILED ? nullptr : static_cast<char*>(made);
}

void contentBlocks::prepare(std::size_t count)
{
    // Written by the kernel and then read, as a file's bytes are.
    int zeros = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    // Never beyond `most` spares, even when more are asked for; a failed mapping ends the filling
    // early.
    while (spare.size() < std::min(count, most)) {
        char* block = make();
        if (!block)
            break;
        for (std::size_t at = 0; zeros >= 0 && at < blockBytes;) {
            ssize_t got = ::read(zeros, block + at, blockBytes - at);
            if (got <= 0)
                break;
            at += static_cast<std::size_t>(got);
        }
        crc32(0L, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(blockBytes));
        ++made;
        spare.push_back(block);
    }
    if (zeros >= 0)
        ::close(zeros);
}

std::shared_ptr<char> contentBlocks::take()
{
    char* block = nullptr;
    if (!spare.empty()) {
        block = spare.back();
        spare.pop_back();
    } else if (!(block = make())) {
        return nullptr;
    } else {
        ++made;
    }
    return std::shared_ptr<char>(block, [pool = weak_from_this()](char* given) {
        std::shared_ptr<contentBlocks> blocks = pool.lock();
        // With most at 10 and 12 blocks out, the first 10 returned become spares; the last 2 are
        // unmapped and made drops back to 10.
        if (blocks && blocks->spare.size() < blocks->most) {
            blocks->spare.push_back(given);
            return;
        }
        if (blocks)
            --blocks->made;
        freeBlock(given);
    });
}
