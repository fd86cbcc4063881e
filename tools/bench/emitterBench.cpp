// A script that places effects every tick: with 1,024 emitter types and 1,024
// sounds registered, a schedule that each tick removes the previous tick's
// 100 emitters, then calls addEmitter(name, x, y, z) and positional playSound
// 100 times each. Time per tick, beside the same world calls made from C++,
// with eight client records behind a sink that copies every message, as the
// transport's queues would.

#include "benchmarkStart.h"
#include "clock.h"
#include "emitter.h"
#include "logger.h"
#include "luaSetup.h"
#include "protectedCall.h"
#include "pushPopClasses.h"
#include "ratioReporter.h"
#include "schedule.h"
#include "scriptArgs.h"
#include "threadCpuTime.h"
#include "unifiedWorld.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The script text repeats 1024 and 100 as literals, so these constants must change with it.
// prepare checks that exactly typeCount emitter types and sound names exist.
constexpr int typeCount = 1024;
constexpr int callsPerTick = 100;
// Both the number of null client records added and the number of copies each broadcast costs in
// the sink.
constexpr int clientRecords = 8;
constexpr double goalMs = 0.5;

// Copies every broadcast once per client record and every direct send once. messages counts the
// copies.
class copyingSink : public messageSink {
public:
    std::vector<uint8_t> queue;
    std::size_t messages = 0;
    bool sendToAll(zun::packet* message, bool) override { return keep(*message, clientRecords); }
    bool sendToClient(zun::serverClientHandle*, zun::packet* message, bool) override { return keep(*message, 1); }

private:
    bool keep(const zun::packet& message, int copies)
    {
        for (int i = 0; i < copies; ++i) {
            // assign replaces the previous copy. queue holds only the last message, but the
            // copying work is still done once per copy.
            queue.assign(message.data.begin(), message.data.begin() + message.getByteLength());
            ++messages;
        }
        return true;
    }
};

// Shared by prepare, both benchmarks and benchPlaySound. prepare must run first, since it creates
// the world.
zun::manualClock benchClock;
copyingSink sink;
unifiedWorld* world = nullptr;
std::vector<std::string> emitterNames, soundNames;
// Spliced into the script as the local `play`. It becomes benchPlaySound when the state has no
// playSound, and it is printed in the summary.
const char* soundFunction = "playSound";
// Thread CPU milliseconds per tick of each benchmark: the machine may be
// shared, and wall time then counts other processes' turns.
double luaCpuMs = -1, cppCpuMs = -1;

double cpuMsPerTick(double startSeconds, const benchmark::State& state)
{
    return (threadCpuSeconds() - startSeconds) * 1e3 / static_cast<double>(state.iterations());
}

// Positional playSound for a state that does not have the server-wide
// functions: the same world call.
int benchPlaySound(scriptArgs& args)
{
    // The numbers are taken z first and the name last. The world call is made only when a name is
    // read, and nothing is returned to Lua.
    float z = args.number(), y = args.number(), x = args.number();
    std::string name;
    if (args.text(name))
        world->playSound(name, x, y, z, 1, 1);
    return 0;
}

// The clock is set before the world is made, and the sink before the client records, so that
// broadcasts are copied for all eight. Returns false when the script fails or the registered
// counts differ.
bool prepare()
{
    zun::logger::setCallback(nullptr);
    zun::setClock(&benchClock);
    world = new unifiedWorld();
    common_lua = world;
    world->sink = &sink;
    for (int i = 0; i < clientRecords; ++i)
        world->addClient(nullptr);
    lua_State* L = createLuaState(*world);
    // Looks for a global playSound. The value is popped whichever branch runs.
    getGlobalRaw(L, "playSound");
    if (!lua_isfunction(L, -1)) {
        soundFunction = "benchPlaySound";
        registerGlobals(L, {{"benchPlaySound", luaBinding<benchPlaySound>}});
    }
    lua_pop(L, 1);
    // Sound names s1..s1024 are registered from C++. The script builds the same names itself, and
    // the emitter names match its 'e' .. i.
    for (int i = 1; i <= typeCount; ++i) {
        emitterNames.push_back("e" + std::to_string(i));
        soundNames.push_back("s" + std::to_string(i));
        world->addSoundType(soundNames.back(), soundNames.back() + ".wav");
    }
    // Each run removes the previous tick's 100 emitters before making new ones. k advances 100
    // names a tick: with next at 1000 and i at 30, k is (1030 % 1024) + 1 = 7. Each run schedules
    // itself again.
    std::string script = R"(
        addParticleType('spark', {texture='spark.png'})
        local names, sounds = {}, {}
        for i = 1, 1024 do
            names[i] = 'e' .. i
            sounds[i] = 's' .. i
            addEmitterType(names[i], {particles='spark'})
        end
        local play = )" + std::string(soundFunction) + R"(
        local previous, next = {}, 0
        function benchTick()
            for i = 1, 100 do
                local e = previous[i]
                if e then e:remove() end
            end
            for i = 1, 100 do
                local k = (next + i) % 1024 + 1
                local x = i * 0.5
                previous[i] = addEmitter(names[k], x, 10, -x)
                play(sounds[k], x, 10, -x)
            end
            next = (next + 100) % 1024
            schedule(1, 'benchTick')
        end
        schedule(1, 'benchTick')
    )";
    luaCallResult made = runString(L, script, "emitterBench");
    if (!made.ok)
        std::printf("script: %s\n", made.errorText.c_str());
    return made.ok && world->emitterTypes.size() == typeCount && world->soundNames.size() == typeCount;
}

// Used after each benchmark so that the next one starts with no emitters. The loop ends only
// because removeEmitter takes the emitter out of world->emitters.
void removeAllEmitters()
{
    while (!world->emitters.empty())
        world->removeEmitter(world->emitters.back());
}

// Advancing the clock 20 before each run makes the rescheduled benchTick due again. The CPU time
// spans the whole loop, the framework's iterations included.
void luaScheduleTick(benchmark::State& state)
{
    double start = threadCpuSeconds();
    for (auto _ : state) {
        benchClock.advance(20);
        runSchedules(*world);
    }
    luaCpuMs = cpuMsPerTick(start, state);
    state.counters["emitters"] = static_cast<double>(world->emitters.size());
    removeAllEmitters();
}
BENCHMARK(luaScheduleTick)->Unit(benchmark::kMicrosecond);

void cppTick(benchmark::State& state)
{
    // Mirrors the script's locals. k omits the script's +1 for Lua's 1-based table, and
    // emitterNames starts at "e1", so both pick the same names.
    std::vector<emitter*> previous(callsPerTick, nullptr);
    int next = 0;
    double start = threadCpuSeconds();
    for (auto _ : state) {
        benchClock.advance(20);
        for (emitter* e : previous)
            world->removeEmitter(e);
        for (int i = 1; i <= callsPerTick; ++i) {
            std::size_t k = static_cast<std::size_t>((next + i) % typeCount);
            float x = static_cast<float>(i) * 0.5f;
            previous[static_cast<std::size_t>(i - 1)] =
                world->addEmitter(world->getEmitterType(emitterNames[k]), x, 10, -x, false);
            world->playSound(soundNames[k], x, 10, -x, 1, 1);
        }
        next = (next + callsPerTick) % typeCount;
    }
    cppCpuMs = cpuMsPerTick(start, state);
    state.counters["emitters"] = static_cast<double>(world->emitters.size());
    removeAllEmitters();
}
BENCHMARK(cppTick)->Unit(benchmark::kMicrosecond);

} // namespace

// prepare runs before the framework starts, so a failed registration ends the run before any
// benchmark.
int main(int argc, char** argv)
{
    if (!prepare()) {
        std::printf("could not register the types and sounds\n");
        return 1;
    }
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d emitter types, %d sounds, %d client records; per tick %d addEmitter and %d positional sounds "
                "through %s, and the previous tick's emitters removed\n",
                typeCount, typeCount, clientRecords, callsPerTick, callsPerTick, soundFunction);
    std::printf("wall time:");
    reporter.printRatios({{"luaScheduleTick", "cppTick", 0}});
    // Each figure stays negative until its benchmark runs, so a filtered-out benchmark leaves this
    // line unprinted, and the ratio is never divided by zero.
    if (luaCpuMs >= 0 && cppCpuMs > 0)
        std::printf("\nthread CPU per tick: schedule %.3f ms, the same calls from C++ %.3f ms, ratio %.2f; "
                    "goal under %.1f ms: %s\n",
                    luaCpuMs, cppCpuMs, luaCpuMs / cppCpuMs, goalMs, luaCpuMs < goalMs ? "ok" : "MISSED");
    benchmark::Shutdown();
    return reporter.anyFailed ? 1 : 0;
}
