#pragma once
// A benchmark's run in a process of its own: the server's world is the
// process's one world, and its heap is what some benchmarks measure.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace bench {

// The child's wait status: 0 when `body` returned 0.
inline int inChild(const std::function<int()>& body)
{
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    return childStatus;
}

} // namespace bench
