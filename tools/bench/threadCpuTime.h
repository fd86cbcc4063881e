#pragma once
// CPU time of the calling thread alone, so that a server's work can be
// measured apart from the clients that share its process.

#include <time.h>

inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
