// The ordering of messages about objects, end to end: one to three
// receivers over links that lose, duplicate, delay and reorder, and
// operations on a few objects (see orderingScenario.h). The first byte
// picks the receivers, the second seeds the links; then each byte is an
// operation (high four bits) on an object (low four), some with the byte
// after it as their argument.

#include "fuzzSupport.h"
#include "orderingScenario.h"

#include <string>
#include <vector>

namespace {

class inputReader {
public:
    inputReader(const uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }

private:
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

std::optional<unsigned> referenceIn(uint8_t argument)
{
    if (argument & 0x10)
        return argument & 0x0F;
    return std::nullopt;
}

void play(testclient::orderingScenario& s, inputReader& in)
{
    uint32_t value = 1;
    while (in.more() && s.failure().empty()) {
        uint8_t b = in.next();
        unsigned object = b & 0x0F;
        switch (b >> 4) {
        case 0: s.make(object, ++value, referenceIn(in.next())); break;
        case 1: s.makeBatch(object, in.next() % 5 + 1, ++value); break;
        case 2: s.restateWhole(object, ++value); break;
        case 3: s.restatePart(object, in.next(), ++value); break;
        case 4: s.refer(object, referenceIn(in.next())); break;
        case 5: s.remove(object, in.next() & 1); break;
        case 6: {
            uint8_t mask = in.next();
            std::vector<unsigned> chosen;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (mask & (1u << bit))
                    chosen.push_back(object + bit);
            s.removeMany(chosen, object & 1);
            break;
        }
        case 7: s.removeAll(); break;
        case 8: s.aboutNothing(); break;
        case 9: s.tick(object + 1); break;
        case 10:
            s.advance(object * 50);
            s.tick();
            break;
        case 11: s.setFaults(object, in.next()); break;
        case 12: s.removeSplit(object, in.next()); break;
        case 13: s.paintAll(object, ++value); break;
        default: s.tick(); break;
        }
    }
}

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

void fuzz::writeSeeds(const fuzz::seedWriter& seeds)
{
    // Two bricks, one made while the link is slow; something attached to
    // the first, then moved to the second within a round trip; the first
    // painted after.
    seeds.add("movedBeforeItsObjectArrived",
              bytes({0, 1, 0xB1, 3, 0x00, 0, 0x90, 0x01, 0, 0x02, 0x10, 0x40 | 2, 0x10, 0x40 | 2, 0x11, 0x20, 0x91,
                     0x9F, 0x9F}));
    // A part of one object, all its parts, the part again, behind a lossy link.
    seeds.add("partsAndWholes", bytes({1, 2, 0xB1, 2, 0x03, 0, 0x30 | 3, 1, 0x20 | 3, 0x30 | 3, 1, 0x9F, 0x33, 0,
                                       0x23, 0x33, 2, 0x9F}));
    // Made and removed again and again while the first making is on its way.
    std::string cycles = bytes({0, 3, 0xB1, 3, 0x05, 0, 0x90});
    for (int i = 0; i < 30; ++i)
        cycles += bytes({0x05, 0, 0x55, 1});
    seeds.add("madeAndRemovedAgain", cycles + bytes({0x9F}));
    // Attached to one and then another object, many times.
    std::string moves = bytes({0, 4, 0xB1, 5, 0x00, 0, 0x01, 0, 0x02, 0x10, 0x90});
    for (int i = 0; i < 20; ++i)
        moves += bytes({0x42, 0x10, 0x42, 0x11});
    seeds.add("movedBetweenTwo", moves + bytes({0x9F}));
    // A batch, something attached to one of them, everything removed at
    // once; a batch again; some removed together.
    seeds.add("batchesAndSweeps", bytes({2, 5, 0xB2, 2, 0x10, 4, 0x46, 0x12, 0x70, 0x12, 3, 0x90, 0x6A, 0x07, 0x9F,
                                         0x80, 0x70, 0x9F}));
    // Three receivers, every link faulty, a bit of everything.
    seeds.add("threeFaultyLinks", bytes({2, 6, 0xB0, 4, 0xB1, 2, 0xB2, 5, 0xB3, 1, 0x10, 5, 0x46, 0x11, 0x33, 2,
                                         0x21, 0x82, 0x55, 1, 0x05, 0x12, 0x93, 0x6A, 0x03, 0x43, 0x10, 0x70, 0x12,
                                         3, 0xA9, 0x9F}));
    // Everything swept again and again, things made between, while the
    // link is slow.
    std::string sweeps = bytes({0, 7, 0xB1, 3, 0x00, 0, 0x90});
    for (int i = 0; i < 40; ++i)
        sweeps += bytes({0x70, 0x01, 0});
    seeds.add("sweptAgainAndAgain", sweeps + bytes({0x9F}));
    // A batch of two made and removed one by one, again and again, while the
    // link is slow: nothing of it may pile up.
    std::string pairs = bytes({0, 8, 0xB1, 3, 0x10, 2, 0x90});
    for (int i = 0; i < 30; ++i)
        pairs += bytes({0x12, 1, 0x52, 0, 0x53, 1, 0x12, 1, 0x53, 0, 0x52, 1, i % 5 ? 0x80 : 0xF0});
    seeds.add("batchesRemovedOneByOne", pairs + bytes({0x9F}));
    // Batches of five removed in every split, with ticks between pieces or
    // not, while parts of them are painted.
    std::string splits = bytes({1, 9, 0xB1, 2, 0xB2, 5});
    for (int pattern = 0; pattern < 16; ++pattern)
        splits += bytes({0x13, 4, 0x34, 1, 0xD1, 0xC0 | 3, pattern, 0x90});
    seeds.add("batchesInEverySplit", splits + bytes({0x9F}));
    // Removals that take objects of two batches at once, the ids made again
    // between them.
    std::string spans = bytes({0, 10, 0xB1, 3, 0x10, 1, 0x90, 0x12, 1, 0x14, 1});
    for (int i = 0; i < 20; ++i)
        spans += bytes({0x63, 0x03, 0x13, 1, 0x62, 0x03, 0x12, 1, 0x64, 0x03, 0x14, 1, i % 4 ? 0x80 : 0xF0});
    seeds.add("removalsAcrossBatches", spans + bytes({0x9F}));
    // Many lines waiting, every object painted over and over, then a clear
    // behind all of them while it is acknowledged piece by piece.
    std::string clear = bytes({2, 11, 0xB1, 2, 0xB2, 3, 0x10, 4, 0x15, 4, 0x1A, 4, 0x90, 0x00, 0x13});
    for (int i = 0; i < 6; ++i)
        clear += bytes({0xD0 | (i % 3), 0x33, 2, 0x20 | i});
    clear += bytes({0x70, 0x91, 0x10, 3, 0x70, 0x5F, 0, 0x93, 0xA4, 0x9F});
    seeds.add("aClearBehindManyLines", clear + bytes({0x9F}));
    // Found by this harness: objects removed together, one of them referred
    // to by a making that never left (so that making is none of its own).
    seeds.add("removedWithItsReferrer",
              fromHex("0206b04f4d04fd936afaf0114210515151ae51515151515151515151b04f2c4d0493fd6afafa4cfeeb05000146113302"
                      "21010000324b0100206f6f6f6f6f014639006a0343104d4d04fd421142104cfeeb05a2a2a2a2461134b04f2c00000000"
                      "4d0493fd6afafa4cfeeb054611330221010000324b0100206f6f6f6f6f014639006a034310"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    inputReader in(data, size);
    unsigned receivers = in.next() % 3 + 1;
    testclient::orderingScenario scenario(receivers, in.next());
    play(scenario, in);
    if (scenario.failure().empty())
        scenario.finish();
    fuzz::require(scenario.failure().empty(), scenario.failure().c_str());
    return 0;
}
