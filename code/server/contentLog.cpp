/*
 * Limits each kind's lines with its own logLimit and all kinds together with one inputPace; every
 * written line takes from the shared pace, and a kind's left-out count goes out with its next
 * written line or later in reportLeftOut.
 */
#include "contentLog.h"

#include "logger.h"

#include <optional>

void contentLog::info(uint32_t now, const std::string& kind, const std::string& line)
{
    admit(now, kind, line, false);
}

void contentLog::error(uint32_t now, const std::string& kind, const std::string& line)
{
    admit(now, kind, line, true);
}

void contentLog::admit(uint32_t now, const std::string& kind, const std::string& line, bool isError)
{
    kindLimit& limit = kinds[kind];
    std::optional<std::size_t> leftOut = limit.lines.admit(now, line, all.ready(now));
    // Held back: lastWasError lets a later report of this line keep its level.
    if (!leftOut) {
        limit.lastWasError = isError;
        return;
    }
    write(now, isError, line, *leftOut);
}

void contentLog::reportLeftOut(uint32_t now)
{
    // The last line left out stands for the others.
    for (auto& [kind, limit] : kinds)
        if (std::optional<std::size_t> leftOut = limit.lines.dueLeftOut(now, all.ready(now)))
            write(now, limit.lastWasError, limit.lines.lastLeftOut(), *leftOut - 1);
}

void contentLog::write(uint32_t now, bool isError, const std::string& line, std::size_t leftOut)
{
    all.take(now);
    // With 3 left out, a line becomes "… (3 more like this left out)".
    std::string text = leftOut == 0 ? line : line + " (" + std::to_string(leftOut) + " more like this left out)";
    if (isError)
        zun::error(text);
    else
        zun::info(text);
}
