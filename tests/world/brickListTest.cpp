// The block list of bricks against a plain vector doing the same: order,
// positions, finding and leaving, across removals that empty and merge
// blocks.

#include "brick.h"
#include "brickList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

struct listAndModel {
    std::vector<std::unique_ptr<brick>> owned;
    brickList list{&brick::worldPlace};
    std::vector<brick*> model;

    brick* add()
    {
        owned.push_back(std::make_unique<brick>());
        list.push_back(owned.back().get());
        model.push_back(owned.back().get());
        return owned.back().get();
    }
    void remove(brick* b)
    {
        EXPECT_TRUE(list.erase(b));
        std::erase(model, b);
    }
    // Everything the list tells of its bricks agrees with the model.
    void check()
    {
        ASSERT_EQ(list, model);
        ASSERT_EQ(list.size(), model.size());
        ASSERT_EQ(list.empty(), model.empty());
        if (!model.empty()) {
            ASSERT_EQ(list.front(), model.front());
            ASSERT_EQ(list.back(), model.back());
        }
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(list[i], model[i]) << "position " << i;
            auto at = list.find(model[i]);
            ASSERT_EQ(*at, model[i]);
            ASSERT_EQ(++at == list.end() ? nullptr : *at, i + 1 < model.size() ? model[i + 1] : nullptr);
        }
        // Positions asked for out of turn, backwards and from the far end.
        for (std::size_t i = model.size(); i-- > 0;)
            ASSERT_EQ(list[i], model[i]) << "position " << i << " backwards";
        for (std::size_t i = 0; i < model.size(); i += 37)
            ASSERT_EQ(list[model.size() - 1 - i], model[model.size() - 1 - i]);
        ASSERT_EQ(list[model.size()], nullptr);
    }
};

// Removals from the front, the back, runs, every other and at random, with
// bricks added between: blocks empty, merge and are walked from every side.
TEST(brickList, keepsTheOrderAndPositionsOfAVectorAcrossRemovals)
{
    struct pattern {
        const char* name;
        void (*removeSome)(listAndModel&, std::mt19937&);
    };
    const pattern patterns[] = {
        {"oldest first", [](listAndModel& l, std::mt19937&) { l.remove(l.model.front()); }},
        {"newest first", [](listAndModel& l, std::mt19937&) { l.remove(l.model.back()); }},
        {"a run from the middle",
         [](listAndModel& l, std::mt19937&) {
             std::size_t from = l.model.size() / 3;
             std::vector<brick*> run(l.model.begin() + static_cast<std::ptrdiff_t>(from),
                                     l.model.begin() + static_cast<std::ptrdiff_t>(std::min(l.model.size(), from + 300)));
             for (brick* b : run)
                 l.remove(b);
         }},
        {"every other",
         [](listAndModel& l, std::mt19937&) {
             std::vector<brick*> others;
             for (std::size_t i = 0; i < l.model.size(); i += 2)
                 others.push_back(l.model[i]);
             for (brick* b : others)
                 l.remove(b);
         }},
        {"at random",
         [](listAndModel& l, std::mt19937& random) {
             for (int i = 0; i < 200 && !l.model.empty(); ++i)
                 l.remove(l.model[std::uniform_int_distribution<std::size_t>(0, l.model.size() - 1)(random)]);
         }},
    };
    for (const pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        std::mt19937 random(7);
        listAndModel l;
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 700; ++i)
                l.add();
            for (int i = 0; i < 3 && !l.model.empty(); ++i)
                p.removeSome(l, random);
            l.check();
            if (HasFatalFailure())
                return;
        }
        while (!l.model.empty())
            p.removeSome(l, random);
        l.check();
        l.add();
        l.check();
    }
}

TEST(brickList, aBrickIsOnOneListOfAKindAndLeavesItsListsWhenDeleted)
{
    brickList world{&brick::worldPlace};
    brickList mine{&brick::ownerPlace};
    brickList theirs{&brick::ownerPlace};
    auto* b = new brick();
    auto kept = std::make_unique<brick>();
    world.push_back(b);
    world.push_back(kept.get());
    mine.push_back(b);
    EXPECT_TRUE(world.contains(b));
    EXPECT_TRUE(mine.contains(b));
    EXPECT_FALSE(theirs.contains(b));
    EXPECT_FALSE(theirs.erase(b)) << "not on that list";
    EXPECT_EQ(theirs.find(b), theirs.end());

    // Onto another list of the kind: off the one it was on.
    theirs.push_back(b);
    EXPECT_TRUE(mine.empty());
    EXPECT_EQ(theirs, std::vector<brick*>{b});

    // A copy is on no list.
    brick copy(*b);
    EXPECT_FALSE(world.contains(&copy));

    delete b;
    EXPECT_EQ(world, std::vector<brick*>{kept.get()});
    EXPECT_TRUE(theirs.empty());

    // A list cleared or gone leaves its bricks on none.
    mine.push_back(kept.get());
    {
        brickList gone{&brick::worldPlace};
        world.clear();
        gone.push_back(kept.get());
    }
    EXPECT_FALSE(world.contains(kept.get()));
    EXPECT_TRUE(mine.contains(kept.get()));
    mine.clear();
    EXPECT_FALSE(mine.contains(kept.get()));
}

} // namespace
