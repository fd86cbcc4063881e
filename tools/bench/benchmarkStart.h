#pragma once
// Google Benchmark's start-up for the programs that use it: in the smoke
// form every benchmark runs for a short minimum time (fixed iteration
// counts are shortened where they are set). Arguments given on the command
// line still win.

#include "smokeRun.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench {

inline void initialize(int& argc, char**& argv)
{
    static std::string shortTime = "--benchmark_min_time=0.01";
    static std::vector<char*> arguments;
    arguments.assign(argv, argv + argc);
    if (smokeRun())
        arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), shortTime.data());
    argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
}

} // namespace bench
