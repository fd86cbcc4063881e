#pragma once
// Figures of a series of timings (median, 99th percentile, maximum), printed
// beside their goal, and a way to keep the server's console mirror out of
// the report while it runs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

inline figures summarise(std::vector<double> samples)
{
    figures f;
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    f.median = samples[samples.size() / 2];
    f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    f.max = samples.back();
    return f;
}

enum class goalOn { p99, max };

inline void printFigureHeader()
{
    std::printf("%-52s %9s %9s %9s %16s\n", "figure", "median", "p99", "max", "goal");
}

// One line: the figures and whether the chosen one is under the goal.
inline std::string figureLine(const std::string& name, const std::vector<double>& samples, double goal,
                              goalOn on = goalOn::max)
{
    figures f = summarise(samples);
    double judged = on == goalOn::p99 ? f.p99 : f.max;
    char line[256];
    std::snprintf(line, sizeof line, "%-52s %9.3f %9.3f %9.3f %4s < %-5g %s", name.c_str(), f.median, f.p99, f.max,
                  on == goalOn::p99 ? "p99" : "max", goal, judged < goal ? "ok" : "MISSED");
    return line;
}

// Sends standard output to /dev/null until restored (or destroyed).
class quietStdout {
public:
    quietStdout()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            close(devNull);
        }
    }
    ~quietStdout() { restore(); }
    quietStdout(const quietStdout&) = delete;
    quietStdout& operator=(const quietStdout&) = delete;

    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        saved = -1;
    }

private:
    int saved = -1;
};

} // namespace bench
