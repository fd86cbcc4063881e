#pragma once
// The world's records of script machinery: game events with their listener
// names, and pending timed calls.

#include <cstdint>
#include <string>
#include <vector>

struct eventListener {
    std::string eventName;
    // Names of global Lua functions, in registration order.
    std::vector<std::string> listenerFunctions;
};

struct schedule {
    // SDL milliseconds, wrapping at 32 bits.
    int32_t dueMs = 0;
    uint32_t scheduleId = 0;
    std::string functionName;
    int32_t argumentCount = 0;
};
