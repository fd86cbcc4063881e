#pragma once
// floodBench's phases: what the guests beside the watching one do in each,
// and what is counted of it.

#include "serverMessages.h"
#include "worldAgreement.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace bench {

// `lossyFlood`: the first 16 flood and the rest idle. `far`: 15 flood as a
// real player can, one builds at 5 a second and the rest idle. `ghosts`: 4
// press and release the jets, 4 plant and undo, the rest idle.
enum class activity { idle, flood, build, lossyFlood, far, ghosts };

// Counters of one phase.
struct phase {
    std::vector<double> tickCpuMs;
    uint64_t queuedToWatcher = 0;
    uint64_t reachedWatcher = 0;
    std::map<unsigned, uint64_t> queuedByType, reachedByType;
    // Chat lines among them: other text is the console's and prints.
    uint64_t chatReached = 0;
    uint64_t floodHandled = 0;
    // Until the end, or until the well-behaved guest or a flooder was dropped.
    double seconds = 0;
    bool flooderDropped = false;
    // It ran its whole length.
    bool completed = false;
    // What waits for the watching guest (unacknowledged, or held behind an
    // earlier message about the same object): the most in the 10 s before
    // the 60th second and before the end (it swings by a window within
    // every acknowledgement batch).
    std::optional<std::size_t> backlogAt60, backlogAtEnd;
    // Plants the builders sent, those applied (once a second has let the
    // lines of those still waiting empty), and the refusals they were told.
    std::size_t plantsSent = 0, plantsApplied = 0, refusalsTold = 0;
    // Of the bricks the lone builder's plants made, those the watching guest
    // holds once what waited for it has gone.
    std::size_t builderBricks = 0, builderBricksHeld = 0;
    // What the watching guest acknowledged a second, by the server's own
    // measure, sampled every second.
    std::vector<double> intake;
    // From sending a chat line to its arrival at the watching guest, and
    // how many never arrived.
    std::vector<double> chatDelaysMs;
    int chatLinesLost = 0;
    // Where the watching guest's model parts from the server once what
    // waited for it has gone.
    std::optional<idDifference> bricks, lastingEmitters;

    double perSecond(uint64_t n) const { return seconds > 0 ? double(n) / seconds : 0; }

    // Reliable messages of these types that reached the watching guest a second.
    double reachedPerSecond(std::initializer_list<testclient::serverType> types) const
    {
        uint64_t n = 0;
        for (testclient::serverType type : types) {
            auto found = reachedByType.find(unsigned(type));
            n += found == reachedByType.end() ? 0 : found->second;
        }
        return perSecond(n);
    }
};

} // namespace bench
