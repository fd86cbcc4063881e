// Every script function of the server's Lua state, called again and again
// with arguments drawn (seeded) from a pool of awkward values and handles,
// at every length from 0 to 13. Whatever a binding gets, it must neither
// crash nor misbehave under the sanitizers, raise no Lua error but Lua's own
// indexing error, leave the log scopes as it found them and leave every
// reference in the world sound. The functions are found by walking the
// state, so a binding registered later is swept without a change here.

#include "referenceChecker.h"
#include "sweepWorld.h"
#include "tempDir.h"

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr int maxArguments = 13;
// Draws per function and length.
constexpr int drawsPerLength = 8;
constexpr unsigned sweepSeed = 20240917;

} // namespace

TEST_F(sweepWorld, everyFunctionSurvivesEveryArgument)
{
    std::vector<target> all = targets();
    std::set<std::string> labels;
    for (const target& t : all)
        labels.insert(t.label());
    // The walk finds what the state holds; these show it walked.
    for (const char* expected : {"schedule", "registerEventListener"})
        EXPECT_TRUE(labels.count(expected)) << expected;
    for (int k : {brickKind, carKind, clientKind, dynamicKind}) {
        getGlobalRaw(L, kindMetatables[k]);
        EXPECT_TRUE(lua_istable(L, -1)) << kindMetatables[k];
        lua_pop(L, 1);
    }

    testsupport::tempDir scratch;
    std::filesystem::path home = std::filesystem::current_path();
    // Functions that write files write them here.
    std::filesystem::current_path(scratch.path);
    std::mt19937 draw(sweepSeed);
    std::uniform_int_distribution<int> anyValue(0, poolSize - 1);
    std::bernoulli_distribution ownHandleFirst(0.5);
    std::size_t depth = zun::logger::get().scopes.size();
    std::string failure;
    {
        quietOutput quiet;
        for (const target& t : all) {
            for (int length = 0; length <= maxArguments && failure.empty(); ++length) {
                for (int round = 0; round < drawsPerLength && failure.empty(); ++round) {
                    std::vector<int> drawn;
                    for (int i = 0; i < length; ++i)
                        drawn.push_back(anyValue(draw));
                    // A method gets a live handle of its own kind half the
                    // time, so that it gets past the handle.
                    if (length > 0 && t.ownKind >= 0 && ownHandleFirst(draw))
                        drawn[0] = plainCount + kindCount + t.ownKind;
                    lua_settop(L, 0);
                    pushFunction(t);
                    for (int value : drawn)
                        pushDrawn(value);
                    if (::testing::Test::HasFatalFailure())
                        break;
                    int status = lua_pcall(L, length, LUA_MULTRET, 0);
                    std::string problem;
                    if (status != LUA_OK) {
                        const char* text = lua_tostring(L, -1);
                        std::string message = text ? text : "(not text)";
                        if (message.find("attempt to index") == std::string::npos)
                            problem = "Lua error: " + message;
                    }
                    lua_settop(L, 0);
                    log.clear();
                    if (problem.empty() && zun::logger::get().scopes.size() != depth)
                        problem = "log scopes left open";
                    if (problem.empty())
                        problem = testsupport::checkReferences(*world);
                    if (!problem.empty()) {
                        std::ostringstream call;
                        call << t.label() << "(";
                        for (std::size_t i = 0; i < drawn.size(); ++i)
                            call << (i ? ", " : "") << describe(drawn[i]);
                        call << "): " << problem;
                        failure = call.str();
                    }
                }
            }
            if (!failure.empty() || ::testing::Test::HasFatalFailure())
                break;
        }
    }
    std::filesystem::current_path(home);
    EXPECT_EQ(failure, "");
}
