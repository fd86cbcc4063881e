#pragma once
// Numbered error codes of the zun library and their messages.

#include <cstdint>

namespace zun {

class lengthPrefixedString;

enum zunError : uint32_t {
    noError = 0,
    readPastEnd = 1,
    allocationTooLarge = 2,
    preferenceOutOfRange = 3,
    sdlError = 4,
    socketNotReady = 5,
    invalidArgument = 6,
    protocolViolation = 7,
    sendFailed = 8,
    couldNotConnect = 9,
    serverFull = 10
};

lengthPrefixedString getErrorString(zunError code);

} // namespace zun
