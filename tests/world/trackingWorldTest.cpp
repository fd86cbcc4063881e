// The tracking world's bookkeeping, settling loaded bricks into the static
// tree, and bricks that do not collide. That its steps equal Bullet's own is
// physicsDifferentialTest's.

#include "worldFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using testsupport::worldFixture;

namespace {

struct trackingWorld : worldFixture {
    trackingDynamicsWorld* tracking = nullptr;
    btDbvtBroadphase* broadphase = nullptr;

    void SetUp() override
    {
        worldFixture::SetUp();
        withPhysics();
        withCatalogue();
        tracking = dynamic_cast<trackingDynamicsWorld*>(world->physicsWorld);
        broadphase = engine->broadphase.get();
    }

    dynamic* player(double x, double y, double z)
    {
        dynamic* d = world->addDynamic(static_cast<int>(world->dynamicTypes.size()) - 1, 1, 1, 1);
        btTransform at;
        at.setIdentity();
        at.setOrigin(btVector3(x, y, z));
        d->setWorldTransform(at);
        // The broadphase learns of the move now, not at the next step.
        world->physicsWorld->updateSingleAabb(d);
        return d;
    }

    // Bricks of a 2 x 2 floor, `side` by `side`, from grid (x, y, z) on.
    std::vector<brick*> floorOf(int side, int x, int y, int z)
    {
        std::vector<brick*> made;
        for (int i = 0; i < side * side; ++i)
            if (brick* b = plant(basicBrick(x + (i % side) * 2, y, z + (i / side) * 2, 2, 1, 2), false))
                made.push_back(b);
        return made;
    }

    std::vector<const btCollisionObject*> aabbQuery(const btVector3& min, const btVector3& max)
    {
        struct collector : btBroadphaseAabbCallback {
            std::vector<const btCollisionObject*> found;
            bool process(const btBroadphaseProxy* proxy) override
            {
                found.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
                return true;
            }
        } query;
        broadphase->aabbTest(min, max, query);
        return query.found;
    }

    bool paired(btCollisionObject* a, btCollisionObject* b)
    {
        return broadphase->getOverlappingPairCache()->findPair(a->getBroadphaseHandle(), b->getBroadphaseHandle()) !=
               nullptr;
    }

    static int depth(const btDbvtNode* node)
    {
        return !node ? 0 : node->isleaf() ? 1 : 1 + std::max(depth(node->childs[0]), depth(node->childs[1]));
    }

    int frozenInDynamicSet() const
    {
        int n = 0;
        for (int stage = 0; stage < btDbvtBroadphase::STAGECOUNT; ++stage)
            for (btDbvtProxy* p = broadphase->m_stageRoots[stage]; p; p = p->links[1])
                n += trackingDynamicsWorld::frozen(*static_cast<btCollisionObject*>(p->m_clientObject)) ? 1 : 0;
        return n;
    }
};

TEST_F(trackingWorld, aStepWalksWhatCanMoveInWorldArrayOrder)
{
    ASSERT_NE(tracking, nullptr);
    boxType();
    brick* a = plant(basicBrick(0, 10, 0));
    brick* b = plant(basicBrick(10, 10, 0), true, false);
    dynamic* first = player(0, 20, 0);
    brick* c = plant(basicBrick(20, 10, 0));
    dynamic* second = player(5, 20, 0);
    rope* hanging = world->addRope(c->rigidBody, second, btVector3(5, 20, 0), btVector3(20, 4, 0), 4, 0);
    ASSERT_NE(hanging, nullptr);

    // Bricks and the ground are frozen, carrying what a step would leave in a
    // static body; dynamics are tracked, and the rope is walked though it is
    // added past the tracking.
    for (brick* frozen : {a, b, c}) {
        EXPECT_FALSE(tracking->isTracked(frozen->rigidBody));
        EXPECT_EQ(frozen->rigidBody->getIslandTag(), -1);
        EXPECT_EQ(frozen->rigidBody->getCompanionId(), -2);
    }
    EXPECT_FALSE(tracking->isTracked(engine->ground.get()));
    auto walkIs = [&](std::vector<const btCollisionObject*> expected) {
        const std::vector<btCollisionObject*>& walk = tracking->movingObjects();
        std::vector<const btCollisionObject*> got(walk.begin(), walk.end());
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(std::is_sorted(walk.begin(), walk.end(), [](auto* x, auto* y) {
            return x->getWorldArrayIndex() < y->getWorldArrayIndex();
        }));
    };
    walkIs({first, second, hanging->softBody});

    // Removal swaps the last object into the gap; the walk follows the array.
    world->removeBrick(a, false);
    EXPECT_EQ(world->physicsWorld->getCollisionObjectArray()[1], hanging->softBody);
    walkIs({hanging->softBody, first, second});

    // A brick woken by hand is walked once refreshed, and frozen again after.
    b->rigidBody->forceActivationState(ACTIVE_TAG);
    world->refreshPhysicsObject(b->rigidBody);
    EXPECT_TRUE(tracking->isTracked(b->rigidBody));
    b->rigidBody->forceActivationState(ISLAND_SLEEPING);
    world->refreshPhysicsObject(b->rigidBody);
    EXPECT_FALSE(tracking->isTracked(b->rigidBody));

    // A body leaving by either road is no longer walked; a stray refresh of a
    // body outside the world changes nothing.
    world->physicsWorld->removeCollisionObject(first);
    world->refreshPhysicsObject(first);
    EXPECT_FALSE(tracking->isTracked(first));
    world->physicsWorld->addRigidBody(first);
    EXPECT_TRUE(tracking->isTracked(first));
    for (int i = 0; i < 30; ++i)
        stepPhysics(*world, physicsSubstep);
    EXPECT_LT(second->position().y(), 20);
}

TEST_F(trackingWorld, aLoadSettlesItsBricksIntoOneShallowStaticTree)
{
    boxType();
    // A player stands where the load will be: its pairs must survive.
    dynamic* standing = player(4, 0.3, 4);
    std::vector<brick*> loaded = floorOf(60, 0, 0, 0);
    ASSERT_EQ(loaded.size(), 3600u);
    const int pairsBefore = broadphase->getOverlappingPairCache()->getNumOverlappingPairs();
    ASSERT_GT(pairsBefore, 0);
    // Every brick, and the ground, still waits in the dynamic set.
    EXPECT_EQ(frozenInDynamicSet(), 3601);

    world->finishBulkAdd();
    EXPECT_EQ(frozenInDynamicSet(), 0);
    EXPECT_EQ(broadphase->m_sets[1].m_leaves, 3600 + 1); // the bricks and the ground
    EXPECT_EQ(broadphase->m_sets[0].m_leaves, 1);
    EXPECT_EQ(broadphase->getOverlappingPairCache()->getNumOverlappingPairs(), pairsBefore);
    EXPECT_TRUE(paired(standing, loaded[2 + 2 * 60]->rigidBody));
    // A top-down build: about log2 of the buckets, plus a few levels inside one.
    EXPECT_LE(depth(broadphase->m_sets[1].m_root), 20);
    for (brick* b : {loaded.front(), loaded[1234], loaded.back()})
        EXPECT_EQ(static_cast<btDbvtProxy*>(b->rigidBody->getBroadphaseHandle())->stage, int(btDbvtBroadphase::STAGECOUNT));
    std::set<const btCollisionObject*> found;
    for (const btCollisionObject* o : aabbQuery(btVector3(-10, -1, -10), btVector3(130, 2, 130)))
        found.insert(o);
    for (brick* b : loaded)
        ASSERT_TRUE(found.count(b->rigidBody));

    // A few more go in beside the big tree as one subtree, findable at once.
    std::vector<brick*> later = floorOf(4, 200, 0, 200);
    world->finishBulkAdd();
    EXPECT_EQ(frozenInDynamicSet(), 0);
    EXPECT_EQ(broadphase->m_sets[1].m_leaves, 3600 + 1 + 16);
    btCollisionWorld::ClosestRayResultCallback ray(btVector3(202, 10, 202), btVector3(202, -10, 202));
    world->physicsWorld->rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
    EXPECT_EQ(ray.m_collisionObject, later[5]->rigidBody);
    EXPECT_EQ(aabbQuery(btVector3(199, -1, 199), btVector3(208, 2, 208)).size(), 16u + 1);

    // Nothing frozen waiting: nothing moves, and a removed brick leaves the
    // static tree.
    world->finishBulkAdd();
    EXPECT_EQ(broadphase->m_sets[1].m_leaves, 3600 + 1 + 16);
    world->removeBrick(later[0], false);
    EXPECT_EQ(broadphase->m_sets[1].m_leaves, 3600 + 16);
    for (int i = 0; i < 10; ++i)
        stepPhysics(*world, physicsSubstep);
    EXPECT_GT(standing->position().y(), 0.3);
}

// Planting side by side, row after row, a few bricks or many between two
// steps: Bullet's own insert chains such bricks, so that each new brick and
// every query walks further as the build grows. The static tree stays within
// about twice the logarithm of its size, and still holds and pairs them all.
TEST_F(trackingWorld, bricksPlantedBetweenStepsKeepTheStaticTreeShallow)
{
    boxType();
    for (int perStep : {1, 7, 100, 300}) {
        SCOPED_TRACE("bricks between two steps: " + std::to_string(perStep));
        world->clearAllBricks();
        stepPhysics(*world, physicsSubstep);
        // A player standing on the build's last row before it is planted.
        dynamic* standing = player(38, 0.3, 158);
        std::vector<brick*> planted;
        for (int i = 0; i < 4000; ++i) {
            if (brick* b = plant(basicBrick((i % 50) * 2, 0, (i / 50) * 2, 2, 1, 2)))
                planted.push_back(b);
            if ((i + 1) % perStep == 0)
                stepPhysics(*world, physicsSubstep);
        }
        stepPhysics(*world, physicsSubstep);
        ASSERT_EQ(planted.size(), 4000u);
        EXPECT_EQ(frozenInDynamicSet(), 0);
        // The ground, and the player once it has gone to sleep.
        const bool asleep = static_cast<btDbvtProxy*>(standing->getBroadphaseHandle())->stage ==
                            int(btDbvtBroadphase::STAGECOUNT);
        EXPECT_EQ(broadphase->m_sets[1].m_leaves, 4000 + 1 + (asleep ? 1 : 0));
        // log2(4001) is 12: twice that, a bucket's levels and the root.
        EXPECT_LE(depth(broadphase->m_sets[1].m_root), 2 * 12 + 8 + 1);
        std::set<const btCollisionObject*> found;
        for (const btCollisionObject* o : aabbQuery(btVector3(-1, -1, -1), btVector3(101, 2, 161)))
            found.insert(o);
        for (brick* b : planted)
            ASSERT_TRUE(found.count(b->rigidBody));
        EXPECT_TRUE(paired(standing, planted[3950 + 19]->rigidBody));
        world->removeDynamic(standing, true);
    }
}

TEST_F(trackingWorld, bricksThatDoNotCollideNeverPairYetSlicingStillFindsThem)
{
    boxType();
    brick* ghostA = plant(basicBrick(0, 1, 0, 2, 1, 2), false, false);
    brick* ghostB = plant(basicBrick(2, 1, 0, 2, 1, 2), false, false);
    brick* solid = plant(basicBrick(4, 1, 0, 2, 1, 2), false, true);
    ASSERT_TRUE(ghostA && ghostB && solid);
    dynamic* onTop = player(2, 0.3, 0);

    // The filter they carry is unchanged; only the pairs are gone.
    const btBroadphaseProxy* proxy = ghostA->rigidBody->getBroadphaseHandle();
    EXPECT_EQ(proxy->m_collisionFilterGroup, nonCollidingGroup);
    EXPECT_EQ(proxy->m_collisionFilterMask, nonCollidingMask);
    EXPECT_FALSE(paired(ghostA->rigidBody, ghostB->rigidBody));
    EXPECT_FALSE(paired(ghostA->rigidBody, onTop));
    EXPECT_FALSE(paired(ghostB->rigidBody, solid->rigidBody));
    EXPECT_TRUE(paired(solid->rigidBody, onTop));
    world->finishBulkAdd();
    for (int i = 0; i < 5; ++i)
        stepPhysics(*world, physicsSubstep);
    EXPECT_FALSE(paired(ghostA->rigidBody, ghostB->rigidBody));

    // The box query of slicing reports every proxy whatever its filter; rays
    // with the default filter pass through, as they always have.
    std::vector<const btCollisionObject*> inBox = aabbQuery(btVector3(-1, 0.5, -1), btVector3(5, 0.7, 1));
    EXPECT_NE(std::find(inBox.begin(), inBox.end(), ghostA->rigidBody), inBox.end());
    EXPECT_NE(std::find(inBox.begin(), inBox.end(), ghostB->rigidBody), inBox.end());
    btCollisionWorld::ClosestRayResultCallback ray(btVector3(0, 5, 0), btVector3(0, -5, 0));
    world->physicsWorld->rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
    EXPECT_EQ(ray.m_collisionObject, engine->ground.get());
}

} // namespace
