#pragma once
// Console reporter that also prints, after the run, each measured benchmark
// beside its baseline from the same run, as a ratio against a goal.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct comparison {
    std::string subject;
    std::string baseline;
    double goalRatio; // subject / baseline should stay at or below this; 0 for none
};

class ratioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds; // per iteration, by run name
    std::map<std::string, std::map<std::string, double>> counters; // by run name, then counter
    // A benchmark stopped with an error: its figures could not be made, and
    // the program exits with a failure.
    bool anyFailed = false;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            anyFailed = anyFailed || run.error_occurred;
            if (run.error_occurred || run.iterations == 0)
                continue;
            nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime() * multiplier(run.time_unit) / 1.0;
            for (const auto& [name, value] : run.counters)
                counters[run.benchmark_name()][name] = value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios(const std::vector<comparison>& comparisons) const
    {
        std::printf("\n%-40s %-26s %12s %8s %8s\n", "benchmark", "baseline", "ns/iter", "ratio", "goal");
        for (const comparison& c : comparisons) {
            auto s = nanoseconds.find(c.subject);
            auto b = nanoseconds.find(c.baseline);
            if (s == nanoseconds.end() || b == nanoseconds.end())
                continue;
            double ratio = s->second / b->second;
            char goal[32] = "-";
            if (c.goalRatio > 0)
                std::snprintf(goal, sizeof goal, "<=%.1f %s", c.goalRatio, ratio <= c.goalRatio ? "ok" : "MISSED");
            std::printf("%-40s %-26s %12.1f %8.2f %s\n", c.subject.c_str(), c.baseline.c_str(), s->second, ratio,
                        goal);
        }
    }

    double get(const std::string& name) const
    {
        auto it = nanoseconds.find(name);
        return it == nanoseconds.end() ? -1.0 : it->second;
    }

    // A run's counter, or -1 when the run did not happen or has no such counter.
    double counter(const std::string& name, const std::string& counterName) const
    {
        auto run = counters.find(name);
        if (run == counters.end())
            return -1.0;
        auto it = run->second.find(counterName);
        return it == run->second.end() ? -1.0 : it->second;
    }

private:
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1.0;
        }
    }
};

} // namespace bench
