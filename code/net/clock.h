#pragma once
// Every millisecond clock of the server is read here, so that tests can
// replace both with a fake and never sleep.

#include <cstdint>

namespace zun {

class clockSource {
public:
    virtual ~clockSource() = default;
    // SDL-style milliseconds since start; wraps at 2^32.
    virtual uint32_t ticks() = 0;
    // Monotonic milliseconds, not wrapped.
    virtual uint64_t steadyMs() = 0;
    // SDL_Delay: waits `ms` milliseconds of this clock.
    virtual void delay(uint32_t ms) = 0;
};

// Installs `source` (not owned); null restores the system clock.
void setClock(clockSource* source);
clockSource& currentClock();
// The installed clock, or null for the system clock.
clockSource* installedClock();

// SDL_GetTicks and SDL_Delay through the seam.
uint32_t getTicks();
void delayMs(uint32_t ms);
// The server clock sent to clients: monotonic milliseconds modulo 1,000,000,000.
uint32_t getServerTime();

// Wrap-safe arithmetic on 32-bit millisecond times.
inline uint32_t msSince(uint32_t now, uint32_t then) { return now - then; }
// True when `a` lies after `b`, for times less than 2^31 ms apart.
inline bool msAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
// True when `now` has reached `due`.
inline bool msReached(uint32_t now, uint32_t due) { return !msAfter(due, now); }

// A clock that only moves when told; for tests and tools.
class manualClock : public clockSource {
public:
    uint32_t now = 0;
    uint64_t steady = 0;
    uint32_t ticks() override { return now; }
    uint64_t steadyMs() override { return steady; }
    void delay(uint32_t ms) override
    {
        delayed += ms;
        advance(ms);
    }
    // Total of every delay asked for.
    uint64_t delayed = 0;
    void advance(uint32_t ms)
    {
        now += ms;
        steady += ms;
    }
};

// Installs a clock for the lifetime of a scope.
class scopedClock {
public:
    explicit scopedClock(clockSource& source) : previous(installedClock()) { setClock(&source); }
    ~scopedClock() { setClock(previous); }
    scopedClock(const scopedClock&) = delete;
    scopedClock& operator=(const scopedClock&) = delete;

private:
    clockSource* previous;
};

} // namespace zun
