#pragma once
// floodBench's report rows: a figure, two columns and its goal.

#include "floodPhase.h"
#include "protocol.h"

#include <cstdio>
#include <optional>
#include <string>

namespace bench {

inline void printRow(const char* figure, const std::string& first, const std::string& second,
                     const std::string& goal)
{
    std::printf("%-58s %14s %14s %18s\n", figure, first.c_str(), second.c_str(), goal.c_str());
}

inline std::string number(double v, const char* format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

inline std::string judged(double v, double goal, bool atMost)
{
    bool met = atMost ? v <= goal : v < goal;
    return (atMost ? "<= " : "< ") + number(goal, "%g") + (met ? " ok" : " MISSED");
}

inline std::string backlogText(const std::optional<std::size_t>& backlog)
{
    return backlog ? number(double(*backlog), "%.0f") : "-";
}

inline std::string yes(bool b)
{
    return b ? "yes" : "no";
}

inline std::string met(bool ok, const char* goal)
{
    return std::string(goal) + (ok ? " ok" : " MISSED");
}

// At the end no more than one window above what it was at 60 s.
inline bool flatBacklog(const phase& p)
{
    return p.backlogAt60 && p.backlogAtEnd &&
           *p.backlogAtEnd <= *p.backlogAt60 + std::size_t(zun::criticalPacketsPerRun);
}

} // namespace bench
