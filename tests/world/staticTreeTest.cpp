// The static tree of a world built brick by brick, as players build it, beside
// the same bricks loaded at once: what a small box query visits stays close,
// as it does after bricks are undone, hammered and sliced away. Bodies that
// fall asleep among the bricks leave its regions whole.

#include "broadphaseChecker.h"
#include "worldFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// What Bullet's box query visits in a tree: every node it takes from its
// stack, as btDbvt::collideTV walks.
int nodesTested(const btDbvt& tree, const btDbvtVolume& box)
{
    int tested = 0;
    std::vector<const btDbvtNode*> pending;
    if (tree.m_root)
        pending.push_back(tree.m_root);
    while (!pending.empty()) {
        const btDbvtNode* node = pending.back();
        pending.pop_back();
        ++tested;
        if (node->isinternal() && Intersect(node->volume, box)) {
            pending.push_back(node->childs[0]);
            pending.push_back(node->childs[1]);
        }
    }
    return tested;
}

struct queryCost {
    double mean = 0;
    int worst = 0;
};

// Where a brick stands, for planting the same again.
struct spot {
    int x, y, z;
};

struct plantedTree : testsupport::worldFixture {
    static constexpr int cells = 16;
    std::mt19937 random{7};

    void SetUp() override
    {
        worldFixture::SetUp();
        withPhysics();
        withCatalogue();
    }

    const btDbvt& staticSet() const { return engine->broadphase->m_sets[btDbvtBroadphase::FIXED_SET]; }
    int64_t rebuiltLeaves() const { return engine->broadphase->fixedTree.rebuiltLeaves(); }

    // Ticks of 20 ms, each with its physics step.
    void steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(20);
            stepPhysics(*world, physicsSubstep);
        }
    }

    // Builders' cells, four by four and 150 units apart; each fills its own
    // with 2 x 2 bricks row by row, layer upon layer.
    static spot cellSpot(int cell, int k)
    {
        int row = k % 256 / 16;
        int column = row % 2 ? 15 - k % 16 : k % 16;
        return {(cell % 4) * 150 - 225 + column * 2, 1 + 3 * (k / 256), (cell / 4) * 150 - 225 + row * 2};
    }

    // A few bricks a step, each from a cell picked at random, as players
    // plant: the spots in the order they were planted.
    std::vector<spot> plantAsPlayers(int perCell)
    {
        std::vector<int> next(cells, 0);
        std::vector<spot> planted;
        while (static_cast<int>(planted.size()) < cells * perCell) {
            for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n) {
                int cell = std::uniform_int_distribution<int>(0, cells - 1)(random);
                if (next[static_cast<std::size_t>(cell)] == perCell)
                    continue;
                spot at = cellSpot(cell, next[static_cast<std::size_t>(cell)]++);
                if (plant(basicBrick(at.x, at.y, at.z)))
                    planted.push_back(at);
            }
            steps(1);
        }
        return planted;
    }

    // The same bricks loaded at once into a world emptied for them.
    void loadAtOnce(const std::vector<spot>& spots)
    {
        world->clearAllBricks();
        stepPhysics(*world, physicsSubstep);
        for (const spot& at : spots)
            plant(basicBrick(at.x, at.y, at.z), false);
        world->finishBulkAdd();
        stepPhysics(*world, physicsSubstep);
    }

    // A 1 x 2 x 1 box query at every tenth spot.
    queryCost cost(const std::vector<spot>& spots) const
    {
        queryCost out;
        int queries = 0;
        for (std::size_t i = 0; i < spots.size(); i += 10) {
            btVector3 centre(spots[i].x, spots[i].y * 0.4, spots[i].z);
            btVector3 half(0.5, 1, 0.5);
            int tested = nodesTested(staticSet(), btDbvtVolume::FromMM(centre - half, centre + half));
            out.mean += tested;
            out.worst = std::max(out.worst, tested);
            ++queries;
        }
        out.mean /= std::max(queries, 1);
        return out;
    }

    std::string describe(const queryCost& planted, const queryCost& loaded) const
    {
        return "planted: mean " + std::to_string(planted.mean) + ", worst " + std::to_string(planted.worst) +
               "; loaded: mean " + std::to_string(loaded.mean) + ", worst " + std::to_string(loaded.worst);
    }

    std::string check() const { return testsupport::checkBroadphase(*engine->broadphase, *world->physicsWorld); }

    // A floor of 300 bricks, loaded: one region.
    void loadFloor()
    {
        for (int i = 0; i < 300; ++i)
            plant(basicBrick((i % 20) * 2 - 20, 1, (i / 20) * 2 - 15, 2, 1, 2), false);
        world->finishBulkAdd();
        steps(1);
    }

    // A box body of these half extents, its box's foot at `at`.
    dynamic* prop(const btVector3& half, const btVector3& at)
    {
        boxType(half);
        dynamic* d = world->addDynamic(static_cast<int>(world->dynamicTypes.size()) - 1, 1, 1, 1);
        if (!d)
            return nullptr;
        btTransform place;
        place.setIdentity();
        place.setOrigin(at);
        d->setWorldTransform(place);
        world->physicsWorld->updateSingleAabb(d);
        return d;
    }

    static bool inStaticSet(const btCollisionObject* object)
    {
        return static_cast<const btDbvtProxy*>(object->getBroadphaseHandle())->stage == btDbvtBroadphase::STAGECOUNT;
    }

    brick* brickAt(const spot& at) const
    {
        for (brick* b : world->allBricks)
            if (b->gridX == at.x && b->gridY == at.y && b->gridZ == at.z)
                return b;
        return nullptr;
    }
};

TEST_F(plantedTree, aWorldPlantedAFewBricksAStepIsQueriedAsCheaplyAsOneLoaded)
{
    const std::vector<spot> spots = plantAsPlayers(600);
    ASSERT_EQ(spots.size(), std::size_t(cells) * 600);
    ASSERT_EQ(staticSet().m_leaves, cells * 600 + 1); // and the ground
    const queryCost planted = cost(spots);

    loadAtOnce(spots);
    ASSERT_EQ(staticSet().m_leaves, cells * 600 + 1);
    const queryCost loaded = cost(spots);
    EXPECT_LE(planted.mean, 1.25 * loaded.mean) << describe(planted, loaded);
    EXPECT_LE(planted.worst, 1.5 * loaded.worst) << describe(planted, loaded);
}

TEST_F(plantedTree, removalsKeepThePlantedTreeAsTightAsALoadOfWhatIsLeft)
{
    std::vector<spot> spots = plantAsPlayers(400);
    std::shuffle(spots.begin(), spots.end(), random);
    // A third goes: one at a time with steps between, as undos and hammer
    // strokes take them, then a batch, as a slice takes them.
    const std::size_t gone = spots.size() / 3;
    for (std::size_t i = 0; i < gone / 2; ++i) {
        world->removeBrick(brickAt(spots[i]), false);
        if (i % 3 == 0)
            steps(1);
    }
    std::vector<brick*> batch;
    for (std::size_t i = gone / 2; i < gone; ++i)
        batch.push_back(brickAt(spots[i]));
    world->removeBrickBatch(batch);
    for (int i = 0; i < 10; ++i)
        stepPhysics(*world, physicsSubstep);
    spots.erase(spots.begin(), spots.begin() + static_cast<std::ptrdiff_t>(gone));
    ASSERT_EQ(staticSet().m_leaves, static_cast<int>(spots.size()) + 1);
    const queryCost planted = cost(spots);

    loadAtOnce(spots);
    const queryCost loaded = cost(spots);
    EXPECT_LE(planted.mean, 1.25 * loaded.mean) << describe(planted, loaded);
    EXPECT_LE(planted.worst, 1.5 * loaded.worst) << describe(planted, loaded);
}

// Players plant on a build and undo it, again and again: the regions they
// planted into are left as they were, and none is rebuilt for bricks that
// are gone, so that every round costs what the first did.
TEST_F(plantedTree, plantingOnALoadedBuildAndUndoingItCostsEachRoundTheSame)
{
    std::vector<spot> build;
    for (int cell = 0; cell < cells; ++cell)
        for (int k = 0; k < 400; ++k)
            build.push_back(cellSpot(cell, k));
    loadAtOnce(build);
    const queryCost loaded = cost(build);

    // Rows on top of every cell, a few bricks a step, then undone one at a
    // time; then longer than the wait after which a region that took
    // bricks is rebuilt.
    auto plantAndUndo = [&] {
        std::vector<brick*> planted;
        for (int k = 400; k < 440; ++k)
            for (int cell = 0; cell < cells; ++cell) {
                spot at = cellSpot(cell, k);
                planted.push_back(plant(basicBrick(at.x, at.y, at.z)));
                ASSERT_NE(planted.back(), nullptr);
                if (planted.size() % 8 == 0)
                    steps(1);
            }
        steps(1);
        for (std::size_t i = 0; i < planted.size(); ++i) {
            world->removeBrick(planted[i], false);
            if (i % 4 == 0)
                steps(1);
        }
        steps(40);
    };
    const int64_t before = rebuiltLeaves();
    plantAndUndo();
    const int64_t firstRound = rebuiltLeaves() - before;
    for (int round = 1; round < 8; ++round)
        plantAndUndo();
    EXPECT_EQ(rebuiltLeaves() - before, 8 * firstRound);
    const queryCost after = cost(build);
    EXPECT_LE(after.mean, 1.25 * loaded.mean) << describe(after, loaded);
    EXPECT_LE(after.worst, 1.5 * loaded.worst) << describe(after, loaded);
}

// Bricks planted in long rows, two a step, chain in their regions: a chain
// is rebuilt a short piece at a time, so that the upkeep costs a few leaves'
// rebuilding a brick rather than its region's.
TEST_F(plantedTree, rowsPlantedABrickOrTwoAStepRebuildAFewLeavesABrick)
{
    std::vector<spot> rows;
    for (int row = 0; row < 40; ++row)
        for (int i = 0; i < 100; ++i)
            rows.push_back({-100 + 2 * i, 1, -40 + 2 * row});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_NE(plant(basicBrick(rows[i].x, rows[i].y, rows[i].z)), nullptr);
        if (i % 2 == 1)
            steps(1);
    }
    steps(40);
    EXPECT_LE(rebuiltLeaves(), 6 * static_cast<int64_t>(rows.size()));
    const queryCost planted = cost(rows);
    loadAtOnce(rows);
    const queryCost loaded = cost(rows);
    EXPECT_LE(planted.mean, 1.25 * loaded.mean) << describe(planted, loaded);
    EXPECT_LE(planted.worst, 1.5 * loaded.worst) << describe(planted, loaded);
}

// A prop that comes to rest on a region's only new brick joins the static
// tree beside it. Bullet's own insert hung it below that brick, and the
// region went on naming the brick as its new leaves: once the brick was
// removed, the next plant there inserted from a freed node (and looped for
// ever rebalancing).
TEST_F(plantedTree, aPropAsleepOnARegionsOnlyNewBrickLeavesTheRegionWhole)
{
    loadFloor();
    brick* apart = plant(basicBrick(60, 1, 60));
    ASSERT_NE(apart, nullptr);
    steps(1);
    ASSERT_EQ(check(), "");

    btVector3 low, high;
    apart->rigidBody->getAabb(low, high);
    const btVector3 onTop((low.x() + high.x()) / 2, high.y(), (low.z() + high.z()) / 2);
    dynamic* resting = prop(btVector3(0.5, 0.5, 0.5), onTop);
    ASSERT_NE(resting, nullptr);
    // It settles by itself; then it moves into the static set.
    int waited = 0;
    while (resting->getActivationState() != ISLAND_SLEEPING && waited < 600) {
        steps(1);
        ++waited;
    }
    ASSERT_EQ(resting->getActivationState(), ISLAND_SLEEPING) << "after " << waited << " steps";
    steps(btDbvtBroadphase::STAGECOUNT + 1);
    ASSERT_TRUE(inStaticSet(resting));
    ASSERT_EQ(check(), "");

    world->removeBrick(apart, false);
    ASSERT_EQ(check(), "");
    brick* beside = plant(basicBrick(64, 1, 60));
    ASSERT_NE(beside, nullptr);
    steps(1);
    ASSERT_EQ(check(), "");
    // A ray down onto the new brick meets it.
    const btVector3 top = beside->rigidBody->getWorldTransform().getOrigin();
    btCollisionWorld::ClosestRayResultCallback ray(top + btVector3(0, 10, 0), top - btVector3(0, 10, 0));
    world->physicsWorld->rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
    EXPECT_EQ(ray.m_collisionObject, beside->rigidBody);

    // Pushed, it goes back to the dynamic set; asleep again, it comes back.
    resting->activate();
    resting->setLinearVelocity(btVector3(0, 2, 0));
    steps(1);
    EXPECT_FALSE(inStaticSet(resting));
    EXPECT_EQ(check(), "");
    resting->forceActivationState(ISLAND_SLEEPING);
    steps(btDbvtBroadphase::STAGECOUNT + 1);
    EXPECT_TRUE(inStaticSet(resting));
    EXPECT_EQ(check(), "");
    world->removeDynamic(resting, true);
    EXPECT_EQ(check(), "");
}

// Bodies at rest whose boxes are no bricks': one far wider than a brick over
// the floor, one far off, and one whose box is not finite (its motion broke
// down: Bullet stops simulating it and never updates it again). They stay
// apart from the regions while a load rebuilds the tree around them and
// bricks are planted among them, and leave it again when woken or removed.
TEST_F(plantedTree, bodiesAtRestOfAnySizeOrPlaceStayApartFromTheRegions)
{
    loadFloor();
    std::vector<dynamic*> bodies = {
        prop(btVector3(30, 5, 30), btVector3(0, 10, 0)),
        prop(btVector3(1, 1, 1), btVector3(30000, 2, -30000)),
        prop(btVector3(1, 1, 1), btVector3(std::nan(""), 3, 1)),
    };
    for (dynamic* d : bodies) {
        ASSERT_NE(d, nullptr);
        d->forceActivationState(ISLAND_SLEEPING);
    }
    // Put back into the world where it now is, as an item thrown from such a
    // holder is: its box is not finite.
    dynamic* broken = bodies.back();
    world->physicsWorld->removeRigidBody(broken);
    world->physicsWorld->addRigidBody(broken);
    ASSERT_FALSE(std::isfinite(broken->getBroadphaseHandle()->m_aabbMin.x()));
    steps(btDbvtBroadphase::STAGECOUNT + 1);
    for (dynamic* d : bodies)
        EXPECT_TRUE(inStaticSet(d));
    ASSERT_EQ(check(), "");

    for (int i = 0; i < 3000; ++i)
        plant(basicBrick((i % 60) * 2 - 60, 4 + 3 * (i / 600), ((i / 60) % 10) * 2 + 20), false);
    world->finishBulkAdd();
    steps(1);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(plant(basicBrick(-20 + 2 * i, 20, 0)), nullptr);
        steps(1);
    }
    for (dynamic* d : bodies)
        EXPECT_TRUE(inStaticSet(d));
    ASSERT_EQ(check(), "");

    for (dynamic* d : bodies)
        d->activate(true);
    steps(1);
    for (dynamic* d : bodies)
        EXPECT_EQ(inStaticSet(d), d == broken);
    ASSERT_EQ(check(), "");
    world->removeDynamic(broken, true);
    ASSERT_EQ(check(), "");
    for (int i = 0; i < 2; ++i) {
        bodies[i]->forceActivationState(ISLAND_SLEEPING);
        bodies[i]->setLinearVelocity(btVector3(0, 0, 0));
    }
    steps(btDbvtBroadphase::STAGECOUNT + 1);
    world->removeDynamic(bodies[0], true);
    world->removeDynamic(bodies[1], true);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(staticSet().m_leaves, static_cast<int>(world->allBricks.size()) + 1); // and the ground
}

} // namespace
