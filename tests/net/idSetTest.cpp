// The duplicate list's id set against a plain set, over id spaces of a few
// widths: ids at block edges, the last id of the space, ids past it, and a
// random run of inserts and erases.

#include "idSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

TEST(idSet, AgreesWithAPlainSetAcrossIdWidths)
{
    for (unsigned idBits : {1u, 12u, 13u, 18u, 24u, 26u}) {
        SCOPED_TRACE(idBits);
        const uint64_t space = uint64_t(1) << idBits;
        zun::idSet ids(idBits);
        std::set<uint32_t> model;
        // Ids a set must keep apart: either side of each block edge and the
        // ends of the space. Ids past a narrow space (a datagram's id is
        // masked to the width) must only be safe to insert, erase and ask.
        std::vector<uint32_t> probes{0, 1, 63, 64, 4095, 4096, 4097, 8191, 8192};
        for (uint64_t past : {space - 1, space, space + 1, space + 4096})
            probes.push_back(static_cast<uint32_t>(past));
        auto inSpace = [&](uint32_t id) { return idBits > 24 || id < space; };
        for (uint32_t id : probes) {
            ids.insert(id);
            if (inSpace(id))
                model.insert(id);
            for (uint32_t probe : probes) {
                if (inSpace(probe)) {
                    ASSERT_EQ(ids.contains(probe), model.count(probe) == 1) << "after inserting " << id;
                }
            }
        }
        std::mt19937 random(idBits);
        std::uniform_int_distribution<uint32_t> anyId(0, static_cast<uint32_t>(std::min<uint64_t>(space - 1, 1u << 20)));
        for (int i = 0; i < 20000; ++i) {
            uint32_t id = random() % 3 == 0 ? probes[random() % probes.size()] : anyId(random);
            if (random() % 2) {
                ids.insert(id);
                if (inSpace(id))
                    model.insert(id);
            } else {
                ids.erase(id);
                model.erase(id);
            }
            uint32_t probe = anyId(random);
            if (inSpace(id)) {
                ASSERT_EQ(ids.contains(id), model.count(id) == 1) << id;
            }
            ASSERT_EQ(ids.contains(probe), model.count(probe) == 1) << probe;
        }
        for (uint32_t id : probes) {
            if (inSpace(id)) {
                EXPECT_EQ(ids.contains(id), model.count(id) == 1) << id;
            }
        }
    }
}

} // namespace
