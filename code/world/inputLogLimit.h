#pragma once
// Log lines of one kind that a client's bad input causes: at most one a
// second, with a count of those left out.

#include "logLimit.h"

struct inputLogLimit {
    zun::logLimit lines{1000};
    // Whether the last line left out was an error, for the line that
    // reports the count once the flood ends.
    bool lastWasError = false;
};
