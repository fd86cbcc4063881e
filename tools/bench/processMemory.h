#pragma once
// What the process holds: its resident size, and what its heap has handed
// out (the allocator's own count, blocks of any size).

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace bench {

// The process's resident size in bytes, or 0 when it cannot be read.
inline double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// Bytes of the heap in use, large blocks (mapped on their own) included.
inline std::size_t heapInUse()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace bench
