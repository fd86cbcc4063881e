#pragma once
// A count or seed a long run sets through the environment, or the short
// run's own when unset or not a number.

#include <cstdlib>

namespace testsupport {

inline unsigned long environmentNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

} // namespace testsupport
