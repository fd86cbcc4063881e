#pragma once
// Log lines of one kind held to one an interval: a flood of them costs the
// log one line an interval, and the next line written tells how many were
// left out. The caller words and writes the lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zun {

class logLimit {
public:
    explicit logLimit(uint32_t interval) : intervalMs(interval) {}

    // The number of lines left out since the last one written, when `line`
    // may be written now; null when a line was written within the interval
    // or the caller has no `room` for one (a limit of its own over several
    // kinds), and `line` is then left out and kept as the last one.
    std::optional<std::size_t> admit(uint32_t now, const std::string& line, bool room = true);
    // Once the interval is over with lines left out (and the caller has
    // room): how many, for the line that reports them (it counts as the
    // interval's line); null otherwise.
    std::optional<std::size_t> dueLeftOut(uint32_t now, bool room = true);
    const std::string& lastLeftOut() const { return lastLine; }

private:
    uint32_t intervalMs;
    bool wroteOne = false;
    uint32_t lastWrittenMs = 0;
    std::size_t leftOut = 0;
    std::string lastLine;

    bool intervalOver(uint32_t now) const;
    std::size_t takeLeftOut(uint32_t now);
};

} // namespace zun
