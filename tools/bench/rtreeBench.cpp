// Brick R-tree beside Boost.Geometry's quadratic R-tree, on the same
// brick-sized boxes: building by insertion, removal and box queries.

#include "RTree.h"
#include "benchmarkStart.h"
#include "ratioReporter.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// Both trees hold pointers to these bricks. Boost's remove matches a value by its pointer as well
// as its box.
struct brick {
    int id;
};

using brickTree = RTree<brick*, double, 3, double, 8, 4>;
using boostPoint = bg::model::point<double, 3, bg::cs::cartesian>;
using boostBox = bg::model::box<boostPoint>;
using boostValue = std::pair<boostBox, brick*>;
using boostTree = bgi::rtree<boostValue, bgi::quadratic<16>>;

// The corners are kept as arrays, the form brickTree's Insert, Remove and Search take, and boost()
// builds the same box for the other tree.
struct box {
    double min[3];
    double max[3];
    boostBox boost() const { return {{min[0], min[1], min[2]}, {max[0], max[1], max[2]}}; }
};

constexpr int batch = 1000; // removals or queries per iteration

// Everything one size shares: bricks and boxes at matching indices, the query boxes, and a
// shuffled order of removals.
struct sample {
    std::vector<brick> bricks;
    std::vector<box> boxes;
    std::vector<box> queries;
    std::vector<int> removeOrder;
};

// Brick-sized boxes, 1 to 4 studs along x, 1 to 2 along z and 1 to 3 plates
// (0.4 each) high, at whole-stud positions in a square about sqrt(n) studs
// wide and 32 plates high.
box brickBox(std::mt19937& rng, int side)
{
    // side is the whole part of sqrt(n): 100 studs for 10,000 boxes and 1,000 for a million, so
    // there is about one box per stud column, spread over 32 layers.
    std::uniform_int_distribution<int> position(0, side - 1), layer(0, 31);
    std::uniform_int_distribution<int> wide(1, 4), deep(1, 2), plates(1, 3);
    // Positions are whole studs, and y goes in plates of 0.4, from 0 up to 12.4.
    const double x = position(rng), z = position(rng), y = layer(rng) * 0.4;
    return {{x, y, z}, {x + wide(rng), y + plates(rng) * 0.4, z + deep(rng)}};
}

sample& sampleOf(int n)
{
    // Samples are kept by size for the whole program, so checkSameHits and every benchmark of one
    // size use the same boxes and brick addresses.
    static std::map<int, std::unique_ptr<sample>> cache;
    std::unique_ptr<sample>& s = cache[n];
    if (s)
        return *s;
    s = std::make_unique<sample>();
    // The seed comes from n, so each size gets the same sample on every run.
    std::mt19937 rng(1234567u + static_cast<unsigned>(n));
    const int side = static_cast<int>(std::sqrt(static_cast<double>(n)));
    // The bricks are sized once and never grown, so the addresses handed to the trees stay valid.
    s->bricks.resize(n);
    for (int i = 0; i < n; ++i) {
        s->bricks[i].id = i;
        s->boxes.push_back(brickBox(rng, side));
    }
    // The queries are drawn from the same generator after the boxes, so they are brick-sized boxes
    // in the same space.
    for (int q = 0; q < batch; ++q)
        s->queries.push_back(brickBox(rng, side));
    for (int i = 0; i < n; ++i)
        s->removeOrder.push_back(i);
    // The shuffle uses the same generator, so the removal order is also fixed for each size.
    std::shuffle(s->removeOrder.begin(), s->removeOrder.end(), rng);
    return *s;
}

struct oursAdapter {
    brickTree tree;
    void insert(sample& s, int i) { tree.Insert(s.boxes[i].min, s.boxes[i].max, &s.bricks[i]); }
    bool remove(sample& s, int i) { return tree.Remove(s.boxes[i].min, s.boxes[i].max, &s.bricks[i]); }
    long query(const box& q) const
    {
        // checkSameHits compares these counts with the Boost tree's for the same query.
        long hits = 0;
        tree.Search(q.min, q.max, [&hits](brick* const&) {
            ++hits;
            return true;
        });
        return hits;
    }
};

struct boostAdapter {
    boostTree tree;
    static boostValue value(sample& s, int i) { return {s.boxes[i].boost(), &s.bricks[i]}; }
    void insert(sample& s, int i) { tree.insert(value(s, i)); }
    // Boost's remove returns how many values it removed, and exactly one equal box-and-pointer
    // pair is expected.
    bool remove(sample& s, int i) { return tree.remove(value(s, i)) == 1; }
    long query(const box& q) const
    {
        long hits = 0;
        auto count = [&hits](const boostValue&) { ++hits; };
        // intersects also counts boxes that only touch the query. Those are common here, since
        // every corner lies on whole studs and plates.
        tree.query(bgi::intersects(q.boost()), boost::iterators::make_function_output_iterator(count));
        return hits;
    }
};

template <class adapter>
std::unique_ptr<adapter> build(sample& s)
{
    auto index = std::make_unique<adapter>();
    // Boxes go in in index order, the same order for both trees.
    for (int i = 0; i < static_cast<int>(s.boxes.size()); ++i)
        index->insert(s, i);
    return index;
}

template <class adapter>
void insertAll(benchmark::State& state, int n)
{
    sample& s = sampleOf(n);
    for (auto _ : state) {
        std::unique_ptr<adapter> index = build<adapter>(s);
        benchmark::DoNotOptimize(index.get());
        state.PauseTiming(); // freeing is not insertion
        index.reset();
        state.ResumeTiming();
    }
    // Items are inserted boxes, so the items rate reads as insertions per second.
    state.SetItemsProcessed(state.iterations() * n);
}

// Each iteration removes the next batch and, untimed, puts it back.
template <class adapter>
void removeBatch(benchmark::State& state, int n)
{
    sample& s = sampleOf(n);
    // The tree is built once, untimed, and kept at n boxes by putting each batch back.
    std::unique_ptr<adapter> index = build<adapter>(s);
    int next = 0;
    for (auto _ : state) {
        const int first = next;
        for (int k = 0; k < batch; ++k)
            if (!index->remove(s, s.removeOrder[(first + k) % n]))
                state.SkipWithError("item not found");
        // next wraps the same way: after 10,000 removals at n = 10,000 it is back at 0.
        next = (first + batch) % n;
        state.PauseTiming();
        // Putting the batch back happens while timing is paused, so only removals are measured.
        for (int k = 0; k < batch; ++k)
            index->insert(s, s.removeOrder[(first + k) % n]);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

template <class adapter>
void queryBatch(benchmark::State& state, int n)
{
    sample& s = sampleOf(n);
    std::unique_ptr<adapter> index = build<adapter>(s);
    for (auto _ : state) {
        long hits = 0;
        for (const box& q : s.queries)
            hits += index->query(q);
        benchmark::DoNotOptimize(hits);
    }
    // Each iteration runs the sample's 1,000 query boxes.
    state.SetItemsProcessed(state.iterations() * batch);
}

// Both trees must agree before their speeds are worth comparing.
void checkSameHits(int n)
{
    sample& s = sampleOf(n);
    // Both full trees are built untimed. A different count for any query ends the program with
    // status 1.
    auto ours = build<oursAdapter>(s);
    auto theirs = build<boostAdapter>(s);
    for (const box& q : s.queries) {
        if (ours->query(q) != theirs->query(q)) {
            std::fprintf(stderr, "query results differ at %d boxes\n", n);
            std::exit(1);
        }
    }
}

std::string name(const char* operation, const char* library, int n)
{
    // The names come out as "insert/ours/10000", and main builds its comparison names the same
    // way.
    return std::string(operation) + "/" + library + "/" + std::to_string(n);
}

} // namespace

int main(int argc, char** argv)
{
    bench::initialize(argc, argv);
    // The three sizes are used, or 10,000 alone, as bench::smokeOr chooses.
    const std::vector<int> sizes = bench::smokeOr<std::vector<int>>({10'000, 100'000, 1'000'000}, {10'000});
    std::vector<bench::comparison> comparisons;
    for (int n : sizes) {
        // The check runs while registering, so a disagreement stops the program before anything is
        // timed.
        checkSameHits(n);
        const bool large = n >= 1'000'000; // a fixed few rounds keep the run short
        auto add = [&](const char* operation, auto ours, auto theirs, int largeIterations, double goal) {
            auto* a = benchmark::RegisterBenchmark(name(operation, "ours", n).c_str(), ours, n);
            auto* b = benchmark::RegisterBenchmark(name(operation, "boost", n).c_str(), theirs, n);
            // Both sides get the same unit and iteration count, so their ratio compares like runs.
            for (auto* registered : {a, b}) {
                registered->Unit(benchmark::kMillisecond);
                if (large)
                    registered->Iterations(largeIterations);
            }
            // Fixed iteration counts show in the reported names.
            const std::string suffix = large ? "/iterations:" + std::to_string(largeIterations) : "";
            // Names gain the fixed count when one is set, as "insert/ours/1000000/iterations:2".
            // Insert and query have a goal of 1.5, ours at most one and a half times Boost's time,
            // and removal has none.
            comparisons.push_back({name(operation, "ours", n) + suffix, name(operation, "boost", n) + suffix, goal});
        };
        add("insert", insertAll<oursAdapter>, insertAll<boostAdapter>, 2, 1.5);
        add("remove", removeBatch<oursAdapter>, removeBatch<boostAdapter>, 20, 0);
        add("query", queryBatch<oursAdapter>, queryBatch<boostAdapter>, 50, 1.5);
    }
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(comparisons);
    benchmark::Shutdown();
    return reporter.anyFailed ? 1 : 0;
}
