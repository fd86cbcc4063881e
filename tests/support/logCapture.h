/*
 * Installs a callback on the logger at construction and keeps each line it is handed, in arrival
 * order; the queries below are plain substring matches over what was kept. The destructor sets the
 * callback to null rather than restoring an earlier one, so two live captures do not nest.
 */
#pragma once
// Collects every log line while alive.

#include "logger.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

struct logCapture {
    std::vector<std::string> lines;
    logCapture()
    {
        // The callback holds this, and copying is deleted, so the logger never writes into a copy
        // of the capture.
        zun::logger::setCallback([this](std::string line) { lines.push_back(std::move(line)); });
    }
    ~logCapture() { zun::logger::setCallback(nullptr); }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    // Lines that hold the text.
    int count(const std::string& text) const
    {
        // Counts lines, not occurrences: a line holding the text twice counts once, and an empty
        // text matches every line.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.find("ERROR - ") != std::string::npos)
                out.push_back(line);
        return out;
    }
    void clear() { lines.clear(); }
};

} // namespace testsupport
