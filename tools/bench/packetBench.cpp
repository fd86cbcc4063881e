// Bit packet throughput beside memcpy of the same bytes.

#include "benchmarkStart.h"
#include "packet.h"
#include "ratioReporter.h"

#include <cstring>
#include <vector>

namespace {

// Every benchmark here moves these 1,400 payload bytes, so each ratio main prints compares equal
// amounts of data, give or take a header.
constexpr unsigned payloadBytes = 1400;
// 350 fields of 32 bits fill the 1,400 bytes exactly.
constexpr unsigned aligned32Count = payloadBytes / 4;
const unsigned mixedWidths[] = {1, 5, 8, 18, 32};
// The widths above added together: 64 bits, or eight bytes, per round.
constexpr unsigned mixedRoundBits = 1 + 5 + 8 + 18 + 32;
// 11,200 bits over 64 gives 175 whole rounds, exactly 1,400 bytes, so BM_memcpyMixed's 175 * 64 /
// 8 is 1,400 bytes as well.
constexpr unsigned mixedRounds = payloadBytes * 8 / mixedRoundBits;

void memcpyPayload(benchmark::State& state, unsigned bytes)
{
    // The target has 16 bytes more than are copied. Both buffers are made before the timed loop,
    // so only the copy is measured.
    std::vector<unsigned char> source(bytes, 0x5A), target(bytes + 16);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        // Nothing ever reads the copy, so these two calls keep the compiler from dropping it.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void BM_memcpy1400(benchmark::State& state) { memcpyPayload(state, payloadBytes); }
void BM_memcpyMixed(benchmark::State& state) { memcpyPayload(state, mixedRounds * mixedRoundBits / 8); }

void BM_writeAligned32(benchmark::State& state)
{
    zun::packet p;
    // This runs once and untimed, with 8 bytes beyond the payload. The unaligned mixed run below
    // ends at bit 11,203, past byte 1,400.
    p.allocationCheck(payloadBytes + 8);
    for (auto _ : state) {
        // Each iteration rewrites the same bytes from the start rather than growing the packet.
        p.seek(0);
        for (unsigned i = 0; i < aligned32Count; ++i)
            p.writeUInt(i * 2654435761u, 32);
        benchmark::DoNotOptimize(p.data.data());
    }
}

void BM_readAligned32(benchmark::State& state)
{
    zun::packet p;
    // The packet is filled once, outside the timing, and the loop only reads it back.
    for (unsigned i = 0; i < aligned32Count; ++i)
        p.writeUInt(i, 32);
    for (auto _ : state) {
        p.seek(0);
        // The values read are summed and the sum is handed to DoNotOptimize, so the reads cannot
        // be discarded.
        unsigned long long sum = 0;
        for (unsigned i = 0; i < aligned32Count; ++i)
            sum += p.readUInt(32);
        benchmark::DoNotOptimize(sum);
    }
}

void writeMixed(benchmark::State& state, unsigned startBit)
{
    zun::packet p;
    p.allocationCheck(payloadBytes + 8);
    for (auto _ : state) {
        // From bit 0, each round's 1-, 5-, 8- and 18-bit fields fill bits 0 to 31, and only the
        // 32-bit field starts on a byte. From bit 3 none does: a round spans bits 3 to 66.
        p.seek(startBit);
        for (unsigned r = 0; r < mixedRounds; ++r)
            for (unsigned w : mixedWidths)
                p.writeUInt(r * 40503u, static_cast<unsigned char>(w));
        benchmark::DoNotOptimize(p.data.data());
    }
}

void readMixed(benchmark::State& state, unsigned startBit)
{
    zun::packet p;
    // The fields are written from the same start bit they are later read from, so each read takes
    // back a field of the width it was written with.
    p.seek(startBit);
    for (unsigned r = 0; r < mixedRounds; ++r)
        for (unsigned w : mixedWidths)
            p.writeUInt(r, static_cast<unsigned char>(w));
    for (auto _ : state) {
        p.seek(startBit);
        unsigned long long sum = 0;
        for (unsigned r = 0; r < mixedRounds; ++r)
            for (unsigned w : mixedWidths)
                sum += p.readUInt(static_cast<unsigned char>(w));
        benchmark::DoNotOptimize(sum);
    }
}

void BM_writeMixedAligned(benchmark::State& state) { writeMixed(state, 0); }
void BM_writeMixedUnaligned(benchmark::State& state) { writeMixed(state, 3); }
void BM_readMixedAligned(benchmark::State& state) { readMixed(state, 0); }
void BM_readMixedUnaligned(benchmark::State& state) { readMixed(state, 3); }

void writePacketAt(benchmark::State& state, unsigned headerBits)
{
    zun::packet payload;
    // The payload is built once, untimed, with one 8-bit field per byte.
    for (unsigned i = 0; i < payloadBytes; ++i)
        payload.writeUInt(i * 31u, 8);
    for (auto _ : state) {
        // A new datagram is made each iteration, so growing its storage is part of what is timed.
        zun::packet datagram;
        // 5 fits in 3 bits. With headerBits 3 the payload follows at bit 3; with 8 it follows on a
        // byte boundary.
        datagram.writeUInt(5, static_cast<unsigned char>(headerBits));
        datagram.writePacket(payload);
        benchmark::DoNotOptimize(datagram.data.data());
    }
}

void BM_writePacket1400Aligned(benchmark::State& state) { writePacketAt(state, 8); }
void BM_writePacket1400Unaligned(benchmark::State& state) { writePacketAt(state, 3); }

} // namespace

BENCHMARK(BM_memcpy1400);
BENCHMARK(BM_memcpyMixed);
BENCHMARK(BM_writeAligned32);
BENCHMARK(BM_readAligned32);
BENCHMARK(BM_writeMixedAligned);
BENCHMARK(BM_writeMixedUnaligned);
BENCHMARK(BM_readMixedAligned);
BENCHMARK(BM_readMixedUnaligned);
BENCHMARK(BM_writePacket1400Aligned);
BENCHMARK(BM_writePacket1400Unaligned);

int main(int argc, char** argv)
{
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only the first comparison has a goal, 10 times memcpy. A goal of 0 prints a dash.
    reporter.printRatios({
        {"BM_writeAligned32", "BM_memcpy1400", 10.0},
        {"BM_readAligned32", "BM_memcpy1400", 0},
        {"BM_writeMixedAligned", "BM_memcpyMixed", 0},
        {"BM_writeMixedUnaligned", "BM_memcpyMixed", 0},
        {"BM_readMixedAligned", "BM_memcpyMixed", 0},
        {"BM_readMixedUnaligned", "BM_memcpyMixed", 0},
        {"BM_writePacket1400Aligned", "BM_memcpy1400", 0},
        {"BM_writePacket1400Unaligned", "BM_memcpy1400", 0},
    });
    for (const char* name : {"BM_writePacket1400Aligned", "BM_writePacket1400Unaligned"}) {
        // get returns -1 for a benchmark that did not run, as when a filter leaves it out, so
        // those lines are skipped.
        double ns = reporter.get(name);
        if (ns >= 0)
            std::printf("%s: %.3f us per 1,400-byte payload (goal < 2 us: %s)\n", name, ns / 1000.0,
                        ns < 2000.0 ? "ok" : "MISSED");
    }
    benchmark::Shutdown();
    // The exit status is non-zero when the reporter recorded any run that stopped with an error.
    return reporter.anyFailed ? 1 : 0;
}
