#pragma once
// Log lines that a client's input causes: at most one a second of a kind
// and a few a second of all kinds together (its paces), and those of every
// client together a bounded number a minute; each written line tells how
// many like it were left out.

#include "logLimit.h"

#include <cstddef>
#include <cstdint>
#include <string>

class clientData;

enum class inputLogLevel { debug, info, error };

struct inputLogLimit {
    zun::logLimit lines{1000};
    // The level of the last line left out, for the line that reports the
    // count once the flood ends.
    inputLogLevel lastLevel = inputLogLevel::debug;
};

// Every client's lines together over a minute, so that however many
// clients flood, the logs grow by little: a line with its left-out count
// stays under about 250 bytes, 500 for an error (written to both files),
// so at most about 60 KB a minute.
inline constexpr std::size_t inputLogLinesPerMinute = 120;
inline constexpr uint32_t inputLogMinuteMs = 60000;

// Logs a line that the client's input caused, unless a line of the same
// kind from it was logged within the last second or its lines of all kinds,
// or those of every client, are used up; a logged line tells how many were left out since, as does
// reportLeftOut once the client falls quiet.
void logBadInput(clientData* client, inputLogLevel level, const std::string& kind, const std::string& line);
// Each tick: the counts of left-out lines whose second is over, as far as
// the lines of all kinds allow.
void reportLeftOut(clientData* client, uint32_t now);
