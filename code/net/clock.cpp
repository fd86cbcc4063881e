/*
 * Routes every clock read through one installed clockSource. When none is installed, a system
 * clock backed by SDL and steady_clock is used instead.
 */
#include "clock.h"

#include <SDL.h>

#include <chrono>

namespace zun {

namespace {

class systemClock : public clockSource {
public:
    uint32_t ticks() override { return SDL_GetTicks(); }
    uint64_t steadyMs() override
    {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void delay(uint32_t ms) override { SDL_Delay(ms); }
};

// Constant-initialised so that the seam works before any static constructor runs.
constinit clockSource* installed = nullptr;

clockSource& fallback()
{
    static systemClock* instance = new systemClock; // never destroyed: usable during exit
    return *instance;
}

} // namespace

void setClock(clockSource* source)
{
    installed = source;
}

clockSource* installedClock()
{
    return installed;
}

clockSource& currentClock()
{
    // The pointer is read on every call, so setClock takes effect on the next read.
    return installed ? *installed : fallback();
}

uint32_t getTicks()
{
    return currentClock().ticks();
}

void delayMs(uint32_t ms)
{
    currentClock().delay(ms);
}

uint32_t getServerTime()
{
    // 1,000,000,000 is below 2^32, so the remainder fits: 1,234,567,890,123 ms gives 567,890,123.
    // The value returns to 0 every billion milliseconds.
    return static_cast<uint32_t>(currentClock().steadyMs() % 1000000000ull);
}

} // namespace zun
