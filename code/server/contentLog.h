#pragma once
// The content server's lines about its clients. Any client can cause them
// at will (a download, a refusal, a bad request), so each kind is written
// at most once a second and all kinds together a bounded number a minute;
// a written line tells how many like it were left out, and once a flood is
// over its last line is written with the count of the others.

#include "contentLimits.h"
#include "inputPace.h"
#include "logLimit.h"

#include <cstdint>
#include <map>
#include <string>

class contentLog {
public:
    // `kind` names the call site; lines of one kind share their limit.
    void info(uint32_t now, const std::string& kind, const std::string& line);
    void error(uint32_t now, const std::string& kind, const std::string& line);
    // Each tick: the counts of the kinds whose flood is over, as far as the
    // minute's lines allow.
    void reportLeftOut(uint32_t now);

private:
    struct kindLimit {
        zun::logLimit lines{contentLogIntervalMs};
        bool lastWasError = false;
    };
    std::map<std::string, kindLimit> kinds;
    inputPace all{contentLogLinesPerMinute, contentLogMinuteMs};

    void admit(uint32_t now, const std::string& kind, const std::string& line, bool isError);
    void write(uint32_t now, bool isError, const std::string& line, std::size_t leftOut);
};
