/*
 * Allows one line per interval. admit and dueLeftOut both ask intervalOver, and takeLeftOut
 * records the write and hands back the count of lines skipped since.
 */
#include "logLimit.h"

#include "clock.h"

namespace zun {

bool logLimit::intervalOver(uint32_t now) const
{
    // Before the first write, the interval always counts as over.
    return !wroteOne || msSince(now, lastWrittenMs) >= intervalMs;
}

std::size_t logLimit::takeLeftOut(uint32_t now)
{
    wroteOne = true;
    lastWrittenMs = now;
    std::size_t count = leftOut;
    leftOut = 0;
    return count;
}

std::optional<std::size_t> logLimit::admit(uint32_t now, const std::string& line, bool room)
{
    if (room && intervalOver(now))
        return takeLeftOut(now);
    ++leftOut;
    lastLine = line;
    return std::nullopt;
}

std::optional<std::size_t> logLimit::dueLeftOut(uint32_t now, bool room)
{
    if (!room || leftOut == 0 || !intervalOver(now))
        return std::nullopt;
    return takeLeftOut(now);
}

} // namespace zun
