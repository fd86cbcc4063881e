#pragma once
// Memory for the larger custom files while connections send them: blocks
// of the largest file's size, faulted in at once when made (page by page,
// first touches of two megabytes cost milliseconds on some hosts) and kept
// for reuse once nobody holds them. A connection holds one at a time, so
// the spares stay within what the connections held at once.

#include "customContent.h"

#include <cstddef>
#include <memory>
#include <vector>

class contentBlocks : public std::enable_shared_from_this<contentBlocks> {
public:
    static constexpr std::size_t blockBytes = maxCustomFileSize;

    // Keeps at most `spares` blocks that nobody holds.
    explicit contentBlocks(std::size_t spares) : most(spares) {}
    ~contentBlocks();
    contentBlocks(const contentBlocks&) = delete;
    contentBlocks& operator=(const contentBlocks&) = delete;

    // Makes spares until there are `count`, each written once: a page's
    // first write costs far more than the next on some hosts, too much for
    // a tick.
    void prepare(std::size_t count);
    // A block of blockBytes, or null when no memory can be had. It comes
    // back when its last holder lets go, or is freed once the pool is gone.
    std::shared_ptr<char> take();
    std::size_t spareCount() const { return spare.size(); }
    // Blocks made and not spare: those somebody holds.
    std::size_t heldCount() const { return made - spare.size(); }

private:
    std::size_t most;
    std::size_t made = 0;
    static char* make();
    std::vector<char*> spare;
};
