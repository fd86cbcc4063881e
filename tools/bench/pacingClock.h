#pragma once
// The system clock, installed for a benchmark's lifetime, except that the
// thread CPU time charged while the tick sleeps to keep its pace is set apart.

#include "clock.h"
#include "threadCpuTime.h"

#include <cstdint>

namespace bench {

// The server does nothing while it sleeps, yet on a loaded host a thread with
// a large resident set is charged for its sleeps (an 18 ms sleep with 2.5 GB
// resident measured a p99 of 31 ms), which would be taken for the tick's own
// cost.
class pacingClock : public zun::clockSource {
public:
    // Thread CPU milliseconds charged to the sleeping threads so far.
    double sleptCpuMs = 0;

    pacingClock() : system(zun::currentClock()), previous(zun::installedClock()) { zun::setClock(this); }
    ~pacingClock() override { zun::setClock(previous); }
    pacingClock(const pacingClock&) = delete;
    pacingClock& operator=(const pacingClock&) = delete;

    uint32_t ticks() override { return system.ticks(); }
    uint64_t steadyMs() override { return system.steadyMs(); }
    void delay(uint32_t ms) override
    {
        double before = threadCpuSeconds();
        system.delay(ms);
        sleptCpuMs += (threadCpuSeconds() - before) * 1e3;
    }

private:
    zun::clockSource& system;
    zun::clockSource* previous;
};

} // namespace bench
