#pragma once
// The smoke form of every benchmark (BRICK_BENCH_SMOKE=1 in the
// environment): short durations and small sizes, enough to show that each
// figure can still be made, as the test command checks. Its figures judge
// nothing.

#include <cstdlib>
#include <cstring>

namespace bench {

inline bool smokeRun()
{
    const char* value = std::getenv("BRICK_BENCH_SMOKE");
    return value && *value && std::strcmp(value, "0") != 0;
}

// The full value, or the smoke form's.
template <class T>
T smokeOr(T full, T smoke)
{
    return smokeRun() ? smoke : full;
}

} // namespace bench
