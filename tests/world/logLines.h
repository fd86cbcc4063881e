#pragma once
// Counting whole log lines: the text must be all that follows the line's
// time stamp (and "ERROR - "), so a longer line with the text inside does
// not count.

#include "logCapture.h"

#include <string>

namespace testsupport {

inline int wholeLines(const logCapture& log, const std::string& text)
{
    int found = 0;
    std::string ending = " - " + text + "\n";
    for (const std::string& line : log.lines)
        if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            ++found;
    return found;
}

} // namespace testsupport
