#pragma once
// What first touches of new memory cost: a load's figure is mostly the
// kernel handing out fresh pages, whose price depends on the machine (some
// virtual machines take tens of microseconds a page), so the benchmarks that
// allocate by the hundred megabytes print that share beside their figure.

#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace bench {

// Page faults the process has taken so far that needed no disk.
inline long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Microseconds one first touch of a fresh page takes here, measured over
// 64 MB.
inline double firstTouchMicroseconds()
{
    constexpr std::size_t bytes = std::size_t(64) << 20;
    constexpr std::size_t page = 4096;
    void* made = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (made == MAP_FAILED)
        return 0;
    auto* memory = static_cast<volatile char*>(made);
    long before = minorFaults();
    auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes; at += page)
        memory[at] = 1;
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    long faults = minorFaults() - before;
    munmap(made, bytes);
    return faults > 0 ? us / double(faults) : 0;
}

// The share of a run of `runMs` that its `faults` first touches took, as
// text: "of which about X ms first touches ... : Y ms without them". On a
// loaded machine the touch cost measures high, past the run itself; then
// the text gives no figure without them and `withoutMs` is the whole run.
inline std::string firstTouchShare(double runMs, long faults, double touchUs, double& withoutMs)
{
    double touchMs = double(faults) * touchUs / 1e3;
    char text[256];
    if (touchMs < runMs) {
        withoutMs = runMs - touchMs;
        std::snprintf(text, sizeof text,
                      "of which about %.0f ms first touches of new memory (%ld page faults at %.1f us, as this "
                      "machine takes them), %.0f ms without them",
                      touchMs, faults, touchUs, withoutMs);
    } else {
        withoutMs = runMs;
        std::snprintf(text, sizeof text,
                      "%ld page faults at %.1f us would take longer than the run: the touch cost measured high (a "
                      "loaded machine?), no figure without them",
                      faults, touchUs);
    }
    return text;
}

} // namespace bench
