// A garbage finaliser that kicks the client and removes every other object
// while a binding runs. The collector is set so that every check after an
// allocation runs a whole cycle, and a chain of finalisers counts the cycles:
// run k kicks and removes at the k-th. Over k, and with a step owed or not
// when the call begins, the removal lands at each check a call passes (a
// push of a result, say, or a number converted to text if a read did that),
// and the binding must not use anything it resolved before that check.

#include "referenceChecker.h"
#include "sweepWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The globals that name the live object of each kind, in the order of the kinds.
constexpr const char* handleGlobals[kindCount] = {"b", "car", "c", "d", "it", "e", "lt"};

// Cycles counted before the removal: enough to pass every such point of
// the longest call below.
constexpr int deepestCycle = 10;

// Each call names its objects by the globals above; every # becomes a
// number never seen before, so that its text is a new string.
const std::vector<std::string> calls = {
    // Server-wide functions that take a client.
    "setAudioEffect(#, c)",
    "playSoundClient(c, #, #, #)",
    // Clients.
    "c:bottomPrint(#, #)",
    "c:sendMessage(#, #)",
    "c:setVignette(#)",
    "c:setVignette(#, #, #, #)",
    "c:setCameraPosition(#, #, #)",
    "c:setCameraDirection(#, #, #)",
    "c:getBrickIdx(#)",
    "c:spawnPlayer(#, #, #)",
    "c:bindCamera(d)",
    "c:setPlayer(d)",
    // Bricks.
    "b:setName(#)",
    "b:setPrint(#, #)",
    "b:setColor(#, #, #, #)",
    "b:setPosition(#, #, #)",
    "b:setAngleID(#)",
    // Brick cars.
    "car:setVelocity(#, #, #)",
    "car:setPosition(#, #, #)",
    "car:setRotation(#, #, #, #)",
    // Dynamics.
    "d:setShapeName(#)",
    "d:setShapeName(#, #, #, #)",
    "d:setNodeColor(#, #, #, #)",
    "d:applyDamage(#, #)",
    "d:setHealth(#)",
    "d:setPosition(#, #, #)",
    "d:setRotation(#, #, #, #)",
    "d:setHeadPitch(#)",
    "d:switchHeldSlot(#)",
    "d:giveItem(it)",
    "d:attachByRope(it, #)",
    "d:attachByRopeBrick(b, #)",
    "d:attachByHinge(it)",
    // Items.
    "it:setFireAnim(#, #)",
    "it:setFireSound(#, #, #)",
    "it:setFireEmitter(#, #)",
    "it:setItemCooldown(#)",
    "it:setPerformRaycast(true, true, #, #, #, #)",
    // Emitters.
    "e:attachToDynamic(d, #)",
    "e:attachToBrick(b)",
    // Lights.
    "lt:setPhi(#)",
    "lt:setColor(#, #, #)",
    "lt:setYawVel(#)",
    "addLight(b, #, #, #)",
};

const char* const finaliser = R"(
    removerMeta = {__gc = function()
        if countdown <= 0 then return end
        countdown = countdown - 1
        if countdown > 0 then
            setmetatable({}, removerMeta)
            return
        end
        removed = true
        c:kick() b:remove() car:remove() d:remove() it:remove() e:remove() lt:remove()
    end}
    countdown = 0
    -- In a function of its own: a value left in the caller's registers
    -- would still be reachable.
    function arm() setmetatable({}, removerMeta) end
)";

// Whether the collector owes a step when the call begins: a check that
// allocates nothing itself (a handle's read) runs a cycle only then. An
// empty table's first key allocates without a check.
constexpr const char* entryStates[] = {"", "pad.x = 1\n"};

struct finaliserWorld : sweepWorld {
    int fresh = 0;

    std::string withFreshNumbers(const std::string& call)
    {
        std::string out;
        for (char ch : call) {
            if (ch != '#') {
                out += ch;
                continue;
            }
            out += std::to_string(7000 + fresh++) + ".25";
        }
        return out;
    }

    void nameLiveObjects()
    {
        for (int k = 0; k < kindCount; ++k) {
            makeLive(k);
            pushLive(k);
            setGlobalRaw(L, handleGlobals[k]);
        }
    }

    // Runs the call with the removal at the given cycle; what went wrong, if
    // anything. `removed` tells whether the removal happened.
    std::string removeAtCycle(const std::string& call, int cycle, const char* entry, bool& removed)
    {
        nameLiveObjects();
        std::string chunk = "removed = false\n"
                            "collectgarbage('collect')\n"
                            "countdown = " +
                            std::to_string(cycle) +
                            "\n"
                            // No pause, and no end to a step short of a whole cycle.
                            "collectgarbage('incremental', 1, 1000, 63)\n"
                            // A cycle under the new settings, so that the
                            // pause takes effect now.
                            "collectgarbage('step', 0)\n"
                            "arm()\n"
                            "local pad = {}\n" +
                            entry + withFreshNumbers(call) +
                            "\n"
                            "collectgarbage('incremental', 200, 100, 13)\n"
                            "countdown = 0\n";
        std::string problem;
        if (!run(chunk))
            problem = lastError;
        else
            problem = checkReferences(*world);
        getGlobalRaw(L, "removed");
        removed = lua_toboolean(L, -1);
        lua_pop(L, 1);
        for (int k = 0; k < kindCount && removed && problem.empty(); ++k)
            if (alive(k))
                problem = std::string("the finaliser left the ") + kindNames[k];
        log.clear();
        return problem;
    }
};

} // namespace

TEST_F(finaliserWorld, aFinaliserRemovingEverythingMidCallLeavesNothingDangling)
{
    ASSERT_TRUE(run(finaliser)) << lastError;
    std::string failure;
    {
        quietOutput quiet;
        for (const std::string& call : calls) {
            bool everRemoved = false;
            for (int cycle = 1; cycle <= deepestCycle && failure.empty(); ++cycle)
                for (const char* entry : entryStates) {
                    bool removed = false;
                    std::string problem = removeAtCycle(call, cycle, entry, removed);
                    if (::testing::Test::HasFatalFailure())
                        return;
                    everRemoved = everRemoved || removed;
                    if (!problem.empty()) {
                        failure = call + " at cycle " + std::to_string(cycle) + ": " + problem;
                        break;
                    }
                }
            if (!failure.empty())
                break;
            // The chain reached its end: the removal did happen somewhere.
            if (!everRemoved)
                failure = call + ": the finaliser never removed anything";
        }
        run("collectgarbage('incremental', 200, 100, 13) countdown = 0");
    }
    EXPECT_EQ(failure, "");
}
