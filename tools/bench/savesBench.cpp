// Saving and loading 100k bricks in the build save format, and importing a
// 100k-brick Blockland save, beside the time to only read the same file's
// bytes. Loads run several ways to split their cost: bricks registered
// without the R-tree or physics, with the R-tree, with physics bodies too,
// and (the build save) every brick refused, leaving decoding and allocation.
// Then a million-brick save loaded with 32 clients connected: the announcing,
// the ticks that send it out, and what the clients' backlogs hold, each
// message naming its bricks beside the same messages naming none.

#include "benchBricks.h"
#include "benchFigures.h"
#include "benchmarkStart.h"
#include "brick.h"
#include "brickLoader.h"
#include "buildSave.h"
#include "logger.h"
#include "pageFaults.h"
#include "memoryCrowd.h"
#include "physicsWorld.h"
#include "processMemory.h"
#include "ratioReporter.h"
#include "threadCpuTime.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// bench::smokeOr gives one of these two counts. Every save, load and rate below that is not the
// big save uses it.
const int brickCount = bench::smokeOr(100000, 5000);
// This is the brick count of the save bigSavePath writes, which BM_stepsAfterLoad and
// BM_announceLoadToCrowd load.
const int bigBrickCount = bench::smokeOr(1000000, 20000);

// `refused`: every brick lies too high for the world, so only the file's
// decoding and the bricks' allocation are left.
enum class loadKind { bare, tree, physics, refused };

// The files and the catalogue every benchmark shares.
struct benchFiles {
    // A fresh folder under /tmp holds every file, and the destructor removes it with all it holds.
    std::filesystem::path folder;
    std::string save;
    std::string bigSave;
    std::string blockland;
    std::unique_ptr<brickLoader> loader;

    benchFiles()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/savesBenchXXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::create_directories(folder / "types");
        // One brick type, 2x2, which the Blockland lines below name.
        std::ofstream(folder / "types/types.txt") << "2x2|2x2.blb\n";
        std::ofstream(folder / "types/2x2.blb") << "2 2 3\nBRICK\n";
        loader = std::make_unique<brickLoader>((folder / "types").string(), (folder / "prints").string());
        // The build save is not written here. The first benchmark that needs it writes it.
        save = (folder / "build.save").string();
        bigSave = (folder / "big.save").string();
        blockland = (folder / "build.bls").string();
        // The Blockland file is written once, on the first call to files().
        writeBlockland();
    }
    ~benchFiles()
    {
        // The error_code form reports a failure instead of throwing it out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void writeBlockland() const
    {
        // A header and 64 colour lines. The index written as i % 64 below stays within them.
        std::string text = "This is a Blockland save file.\n1\nA benchmark build\n";
        for (int i = 0; i < 64; ++i)
            text += "0.5 0.5 0.5 1\n";
        // The declared line count matches the brickCount brick lines that follow.
        text += "Linecount " + std::to_string(brickCount) + "\n";
        char line[160];
        // The whole file is built in one string and written in one go.
        for (int i = 0; i < brickCount; ++i) {
            gridSpot at = gridPlace(i);
            // Blockland units: half a stud across, a fifth of a plate up,
            // and a plate lower than the grid.
            std::snprintf(line, sizeof line, "2x2\" %g %g %g 0 0 %d  0 0 1 1 1\n", at.x / 2.0, at.z / 2.0,
                          (at.y - 0.5) / 5.0, i % 64);
            text += line;
        }
        std::ofstream(blockland, std::ios::binary) << text;
    }
};

benchFiles& files()
{
    // The files are made on the first call and destroyed at program exit, taking the folder with
    // them.
    static benchFiles made;
    return made;
}

struct benchWorld {
    discardSink sink;
    unifiedWorld world;
    std::unique_ptr<physicsEngine> engine;

    explicit benchWorld(loadKind kind)
    {
        // Messages the world sends go to a sink that discards them, unless a benchmark points
        // world.sink elsewhere.
        world.sink = &sink;
        world.prepareBrickTreeAndPalette();
        world.loader = files().loader.get();
        // bare deletes the tree prepareBrickTreeAndPalette made, so its loads register bricks
        // without one.
        if (kind == loadKind::bare) {
            delete world.brickTree;
            world.brickTree = nullptr;
        }
        if (kind == loadKind::physics) {
            // Only the physics kind gets an engine and a ground plane.
            engine = createPhysicsWorld(world);
            addGroundPlane(*engine);
        }
    }
    // The body frees the bricks first. The engine, declared after world, is then destroyed before
    // it.
    ~benchWorld() { freeAllBricks(world); }
};

// The world that is saved: every brick with a colour of its own.
benchWorld& sourceWorld()
{
    // The world is built on the first call and kept for the program's life. A brick addBrick does
    // not take is deleted here.
    static benchWorld* made = [] {
        benchWorld* w = new benchWorld(loadKind::tree);
        for (int i = 0; i < brickCount; ++i) {
            brick* b = gridBrick(i);
            // Colour 0 runs through 256 steps, i % 256 / 255, from 0 to 1.
            b->color[0] = (i % 256) / 255.0f;
            if (!w->world.addBrick(b, false, true, false))
                delete b;
        }
        return w;
    }();
    return *made;
}

// A save of the standard build's first million bricks, written once.
const std::string& bigSavePath()
{
    // The save is written on the first call only, and the world that made it is destroyed once the
    // save is written.
    static bool written = [] {
        benchWorld source(loadKind::tree);
        for (int i = 0; i < bigBrickCount; ++i) {
            brick* b = gridBrick(i);
            if (!source.world.addBrick(b, false, true, false))
                delete b;
        }
        return saveBuild(source.world, files().bigSave, false);
    }();
    (void)written;
    return files().bigSave;
}

void counters(benchmark::State& state)
{
    // kIsRate divides by the run's time: 100,000 bricks times 5 iterations over 1 s in all reads
    // 500,000 bricks per second.
    state.counters["bricks_per_s"] =
        benchmark::Counter(double(brickCount) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_saveBuild(benchmark::State& state)
{
    benchWorld& source = sourceWorld();
    for (auto _ : state)
        if (!saveBuild(source.world, files().save, false))
            state.SkipWithError("save failed");
    counters(state);
}

// What the loaders cannot beat: the file's bytes through a 64 KiB buffer.
void readBytes(benchmark::State& state, const std::string& path)
{
    // The buffer is made before the loop. Each iteration opens, reads and closes the file.
    std::vector<unsigned char> buffer(1 << 16);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::size_t total = 0;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
            total += got;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
}

void BM_readSaveBytes(benchmark::State& state)
{
    // The save is written here if no earlier benchmark has written it, as when a filter skips
    // BM_saveBuild.
    if (!std::filesystem::exists(files().save))
        saveBuild(sourceWorld().world, files().save, false);
    readBytes(state, files().save);
}

void BM_readBlocklandBytes(benchmark::State& state)
{
    readBytes(state, files().blockland);
}

template <bool blockland>
void load(benchmark::State& state)
{
    if (!blockland && !std::filesystem::exists(files().save))
        saveBuild(sourceWorld().world, files().save, false);
    // The registered argument is the loadKind's value: bare 0, tree 1, physics 2, refused 3.
    loadKind kind = static_cast<loadKind>(state.range(0));
    // Only the refused kind changes loadTavSave's fourth argument, to 40000. The Blockland import
    // is affected by kind only through the world it loads into.
    auto loadOnce = [&](unifiedWorld& world, std::vector<brick*>& loaded) {
        if (blockland)
            world.loadBlocklandSave(files().blockland, loaded);
        else
            world.loadTavSave(files().save, loaded, 0, kind == loadKind::refused ? 40000 : 0, 0);
    };
    // One untimed load first, so that every figure finds the heap grown
    // already, whatever ran before it.
    {
        benchWorld warm(loadKind::bare);
        std::vector<brick*> loaded;
        loadOnce(warm.world, loaded);
    }
    std::size_t loadedCount = 0;
    for (auto _ : state) {
        // Making the world and later destroying it are untimed, so only loadOnce is measured.
        state.PauseTiming();
        auto bench = std::make_unique<benchWorld>(kind);
        std::vector<brick*> loaded;
        // Reserving up front keeps the vector's growth out of the timing.
        loaded.reserve(brickCount);
        state.ResumeTiming();
        loadOnce(bench->world, loaded);
        state.PauseTiming();
        // Only the last iteration's count is kept for the check after the loop.
        loadedCount = loaded.size();
        bench.reset();
        state.ResumeTiming();
    }
    // Refused loads should give no bricks, and every other kind all brickCount of them.
    if (loadedCount != (kind == loadKind::refused ? 0 : std::size_t(brickCount)))
        state.SkipWithError("not every brick loaded");
    counters(state);
}

void BM_loadTavSave(benchmark::State& state) { load<false>(state); }
void BM_importBlockland(benchmark::State& state) { load<true>(state); }

// Per-step figures of the steps after a load, by brick count.
struct afterLoad {
    // The wall time of the load alone.
    double loadMs = 0;
    // Minor page faults during the load, which main passes to firstTouchShare.
    long loadFaults = 0;
    // The first step's CPU time, read before the steps are sorted.
    double firstMs = 0;
    double maxMs = 0;
    // steps[150] of the 300 sorted steps, the upper of the two middle values.
    double medianMs = 0;
};
// BM_stepsAfterLoad fills this, keyed by brick count, and main reads it after the runs.
std::map<int, afterLoad> stepsAfterLoad;

// A build loaded with physics under 32 players standing on where its top
// will be, then 300 steps, each timed in thread CPU time: on a shared host
// the wall clock of a step under a millisecond also holds every preemption.
void BM_stepsAfterLoad(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // The smaller count loads the build save, written here if it is missing. The big count loads
    // the million-brick save.
    const std::string& path = count == brickCount ? files().save : bigSavePath();
    if (count == brickCount && !std::filesystem::exists(path))
        saveBuild(sourceWorld().world, path, false);
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        auto bench = std::make_unique<benchWorld>(loadKind::physics);
        auto players = std::make_unique<benchPlayers>(bench->world.physicsWorld, gridTop(count) + 0.1);
        std::vector<brick*> loaded;
        loaded.reserve(static_cast<std::size_t>(count));
        afterLoad figures;
        // The fault count brackets only the load, so main can tell how much of loadMs went to
        // first touches.
        long faultsBefore = bench::minorFaults();
        auto started = clock::now();
        bench->world.loadTavSave(path, loaded, 0, 0, 0);
        figures.loadMs = ms(clock::now() - started);
        figures.loadFaults = bench::minorFaults() - faultsBefore;
        std::vector<double> steps;
        for (int i = 0; i < 300; ++i) {
            double before = threadCpuSeconds();
            // 300 steps of 1/60 s each make five seconds of simulation.
            stepPhysics(bench->world, 1.0 / 60.0);
            steps.push_back((threadCpuSeconds() - before) * 1e3);
        }
        figures.firstMs = steps.front();
        // The first step was recorded before this sort, so its figure survives.
        std::sort(steps.begin(), steps.end());
        figures.maxMs = steps.back();
        figures.medianMs = steps[steps.size() / 2];
        // Registration sets Iterations(1), so each count's figures come from one load.
        stepsAfterLoad[count] = figures;
        if (loaded.size() != static_cast<std::size_t>(count))
            state.SkipWithError("not every brick loaded");
        players.reset();
    }
}

constexpr int crowdClients = 32;

// Messages as the transport was sent them before it kept those about one
// object in order: naming nothing.
class namelessSink : public messageSink {
public:
    // Every message passes through to the real transport sink once its topic is cleared.
    transportSink inner;
    explicit namelessSink(zun::server** transport) : inner(transport) {}
    bool sendToAll(zun::packet* message, bool reliable) override
    {
        // Clearing topic is the only change made to the message.
        message->topic = {};
        return inner.sendToAll(message, reliable);
    }
    bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
    {
        message->topic = {};
        return inner.sendToClient(handle, message, reliable);
    }
};

struct crowdLoad {
    double announceMs = 0;
    // How much the server's own heldBytesTotal grew over the announcement.
    double heldCountedMb = 0;
    // How much the heap in use grew over the announcement, as mallinfo2 counts it.
    double heldHeapMb = 0;
    // The whole process's resident size after announcing, not a difference.
    double residentMb = 0;
    double slowestTickMs = 0;
    double medianTickMs = 0;
    // The tick count times zun::runIntervalMs, the time at the tick rate rather than the wall time
    // the loop took.
    double drainSeconds = 0;
    int stillConnected = 0;
};
// Keyed by whether messages name their bricks. The second run of each way overwrites the first.
std::map<bool, crowdLoad> loadsToCrowd;

// The big save loaded into a world whose messages go to the 32 clients:
// announcing it (every client's share queued at once), then the ticks that
// send it out until every client has acknowledged it all.
void BM_announceLoadToCrowd(benchmark::State& state)
{
    // Argument 1 sends through the transport as given, and 0 goes through namelessSink.
    const bool named = state.range(0) != 0;
    const std::string& path = bigSavePath();
    for (auto _ : state) {
        // A fresh crowd each iteration, so no backlog carries over.
        auto crowd = std::make_unique<bench::memoryCrowd>(3);
        if (!crowd->connect(crowdClients)) {
            state.SkipWithError("a client did not connect");
            return;
        }
        auto bench = std::make_unique<benchWorld>(loadKind::tree);
        // Both sinks are given this local's address, and it lives until the iteration ends.
        zun::server* transport = &crowd->srv;
        transportSink toTransport(&transport);
        namelessSink nameless(&transport);
        bench->world.udpServer = transport;
        bench->world.sink = named ? static_cast<messageSink*>(&toTransport) : &nameless;
        std::vector<brick*> loaded;
        loaded.reserve(static_cast<std::size_t>(bigBrickCount));
        // The load comes before any figure is taken. Only announcing and the ticks after it are
        // measured.
        bench->world.loadTavSave(path, loaded, 0, 0, 0);

        crowdLoad figures;
        // Heap and held bytes are read after the load, so the differences cover announcing alone.
        const std::size_t heapBefore = bench::heapInUse();
        const std::size_t countedBefore = crowd->srv.heldBytesTotal;
        double before = threadCpuSeconds();
        // Thread CPU time, so preemption on a shared host is not counted.
        announceLoadedBricks(bench->world, loaded);
        figures.announceMs = (threadCpuSeconds() - before) * 1e3;
        figures.heldCountedMb = double(crowd->srv.heldBytesTotal - countedBefore) / 1e6;
        figures.heldHeapMb = double(bench::heapInUse() - heapBefore) / 1e6;
        figures.residentMb = bench::residentBytes() / 1e6;

        std::vector<double> ticks;
        // Ticks run until no client is waiting, stopping at 20,000 ticks or as soon as a client
        // drops.
        while (crowd->mostWaiting() > 0 && ticks.size() < 20000 && crowd->allConnected())
            ticks.push_back(crowd->step() * 1e3);
        bench::figures f = bench::summarise(ticks);
        figures.slowestTickMs = f.max;
        figures.medianTickMs = f.median;
        // For example, 500 ticks at a 20 ms interval would read 10 s.
        figures.drainSeconds = double(ticks.size()) * zun::runIntervalMs / 1000.0;
        figures.stillConnected = crowd->connectedCount();
        loadsToCrowd[named] = figures;
        if (loaded.size() != static_cast<std::size_t>(bigBrickCount))
            state.SkipWithError("not every brick loaded");
        // Pointing the world back at its discarding sink before it is freed keeps any message sent
        // during freeing away from the crowd.
        bench->world.sink = &bench->sink;
        bench.reset();
        // The crowd is destroyed last, because the world's udpServer points into it.
        crowd.reset();
    }
}

} // namespace

// With fixed iterations the run is named BM_saveBuild/iterations:5, the name main looks up.
BENCHMARK(BM_saveBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_readSaveBytes)->Unit(benchmark::kMillisecond);
// Refused, bare and tree get five loads each. Physics gets only two, below.
BENCHMARK(BM_loadTavSave)
    ->Arg(int(loadKind::refused))
    ->Arg(int(loadKind::bare))
    ->Arg(int(loadKind::tree))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_loadTavSave)->Arg(int(loadKind::physics))->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_readBlocklandBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_importBlockland)
    ->Arg(int(loadKind::bare))
    ->Arg(int(loadKind::tree))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_importBlockland)->Arg(int(loadKind::physics))->Unit(benchmark::kMillisecond)->Iterations(2);
// One load per count: the smaller build, then the million bricks.
BENCHMARK(BM_stepsAfterLoad)->Arg(brickCount)->Arg(bigBrickCount)->Unit(benchmark::kMillisecond)->Iterations(1);
// Each way twice, the second kept: the first to run grows the heap for all.
BENCHMARK(BM_announceLoadToCrowd)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // The loaders' lines and the import's progress are not wanted among the figures.
    zun::logger::setCallback(nullptr);
    // Anything written to standard output is discarded. If the redirect fails the program ends
    // with status 1.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    // The report goes to standard error, since standard output is silenced.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Bricks per second from nanoseconds per load: 200 ms, or 2e8 ns, gives 100,000 / 0.2 =
    // 500,000. A missing figure, -1, gives 0.
    auto rate = [](double ns) { return ns > 0 ? brickCount / (ns / 1e9) : 0.0; };
    struct figure {
        const char* what;
        std::string read, bare, tree, physics;
    };
    // These are run names as the reporter records them: the argument, then the fixed iteration
    // count.
    const figure figures[] = {
        {"build save", "BM_readSaveBytes", "BM_loadTavSave/0/iterations:5", "BM_loadTavSave/1/iterations:5",
         "BM_loadTavSave/2/iterations:2"},
        {"Blockland save", "BM_readBlocklandBytes", "BM_importBlockland/0/iterations:5",
         "BM_importBlockland/1/iterations:5", "BM_importBlockland/2/iterations:2"},
    };
    double save = reporter.get("BM_saveBuild/iterations:5");
    double decoding = reporter.get("BM_loadTavSave/3/iterations:5");
    if (save > 0)
        std::fprintf(stderr, "\nsaving %d bricks: %.1f ms, %.0f bricks per second\n", brickCount, save / 1e6,
                     rate(save));
    double readSave = reporter.get("BM_readSaveBytes");
    // The decoding figure is also printed as a multiple of reading the same file's bytes.
    if (decoding > 0 && readSave > 0)
        std::fprintf(stderr,
                     "build save, decoding and allocating only (every brick refused): %.1f ms, %.1fx the read\n",
                     decoding / 1e6, decoding / readSave);
    for (const figure& f : figures) {
        double read = reporter.get(f.read), bare = reporter.get(f.bare), tree = reporter.get(f.tree),
               physics = reporter.get(f.physics);
        // A way with any figure missing, as when a filter leaves one out, prints nothing.
        if (read < 0 || bare < 0 || tree < 0 || physics < 0)
            continue;
        // Physics and tree come from separate runs, so physics can measure below tree, and the
        // difference is clamped at 0.
        std::fprintf(stderr,
                     "loading a %d-brick %s: reading its bytes %.2f ms; decoding and registering %.1f ms "
                     "(%.0f bricks/s, %.1fx the read); with the R-tree %.1f ms (%.0f bricks/s, %.1fx the read; "
                     "goal <=5x: %s); physics bodies add %.1f ms (%.0f bricks/s in all)\n",
                     brickCount, f.what, read / 1e6, bare / 1e6, rate(bare), bare / read, tree / 1e6, rate(tree),
                     tree / read, tree / read <= 5 ? "ok" : "MISSED", std::max(physics - tree, 0.0) / 1e6,
                     rate(physics));
    }
    double withPhysics = reporter.get("BM_loadTavSave/2/iterations:2");
    double withTree = reporter.get("BM_loadTavSave/1/iterations:5");
    // 5e8 ns is the 500 ms goal.
    if (withPhysics > 0 && withTree > 0)
        std::fprintf(stderr, "loading a %d-brick build save with physics: %.1f ms, of which bodies and broadphase tree "
                             "%.1f ms (goal for the whole load under 500 ms: %s)\n",
                     brickCount, withPhysics / 1e6, std::max(withPhysics - withTree, 0.0) / 1e6,
                     withPhysics < 5e8 ? "ok" : "MISSED");
    // The touch cost is measured once, after every benchmark, and applied to each load's fault
    // count.
    double touchUs = bench::firstTouchMicroseconds();
    for (const auto& [count, f] : stepsAfterLoad) {
        double withoutMs;
        std::string share = bench::firstTouchShare(f.loadMs, f.loadFaults, touchUs, withoutMs);
        // Only the brickCount load has a goal, and it is judged on the time without first touches.
        std::fprintf(stderr, "loading %d bricks with physics in a fresh world: %.0f ms, %s%s\n", count, f.loadMs,
                     share.c_str(),
                     count == brickCount ? (withoutMs < 500 ? " (goal under 500 ms: ok without them)"
                                                            : " (goal under 500 ms: MISSED)")
                                         : "");
        // Every step must stay under 5 ms for the smaller build and under 20 ms for the million
        // bricks.
        double goal = count == brickCount ? 5 : 20;
        std::fprintf(stderr,
                     "after loading %d bricks (load %.0f ms) under 32 players: first step %.2f ms, slowest of 300 "
                     "%.2f ms, median %.2f ms CPU (goal every step under %.0f ms: %s)\n",
                     count, f.loadMs, f.firstMs, f.maxMs, f.medianMs, goal, f.maxMs < goal ? "ok" : "MISSED");
    }
    auto plain = loadsToCrowd.find(false), named = loadsToCrowd.find(true);
    // Both ways must have run for the comparison. Otherwise the program exits with 1.
    bool crowdOk = plain != loadsToCrowd.end() && named != loadsToCrowd.end();
    for (const auto& [isNamed, f] : loadsToCrowd)
        std::fprintf(stderr,
                     "a %d-brick load announced to %d clients, %s: announcing %.0f ms CPU; held %.1f MB counted, "
                     "%.1f MB of heap, the process %.0f MB resident; sent out in %.1f s of ticks, slowest tick %.2f ms "
                     "(median %.2f); %d of %d clients still connected\n",
                     bigBrickCount, crowdClients,
                     isNamed ? "each message naming its bricks" : "messages naming nothing", f.announceMs,
                     f.heldCountedMb, f.heldHeapMb, f.residentMb, f.drainSeconds, f.slowestTickMs, f.medianTickMs,
                     f.stillConnected, crowdClients);
    if (crowdOk) {
        const crowdLoad &p = plain->second, &n = named->second;
        // What naming adds: the named run's figures less the nameless run's.
        double orderingHeap = n.heldHeapMb - p.heldHeapMb, orderingCounted = n.heldCountedMb - p.heldCountedMb;
        // Announcing with names may take up to 1.5 times as long as without, and the heap may hold
        // up to 1.5 times what the server counts. A zero divisor prints 0.
        std::fprintf(stderr,
                     "naming the bricks: announcing %.2fx (goal <= 1.5x: %s); the backlog's heap %.2fx what is "
                     "counted (goal <= 1.5x: %s), the ordering's own %.1f MB of heap against %.1f MB counted; "
                     "slowest tick after %.2f ms (goal < 20 ms: %s); no client dropped: %s\n",
                     p.announceMs > 0 ? n.announceMs / p.announceMs : 0.0,
                     n.announceMs <= 1.5 * p.announceMs ? "ok" : "MISSED",
                     n.heldCountedMb > 0 ? n.heldHeapMb / n.heldCountedMb : 0.0,
                     n.heldHeapMb <= 1.5 * n.heldCountedMb ? "ok" : "MISSED", orderingHeap, orderingCounted,
                     n.slowestTickMs, n.slowestTickMs < 20 ? "ok" : "MISSED",
                     n.stillConnected == crowdClients ? "ok" : "MISSED");
    }
    benchmark::Shutdown();
    // Any failed run, or a missing crowd comparison, gives status 1.
    return reporter.anyFailed || !crowdOk ? 1 : 0;
}
