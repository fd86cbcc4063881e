// Seeded random sequences of everything that adds bricks to the broadphase or
// takes them out (plants, script plants, removals, clearing, both kinds of
// save, failed loads), bodies put back into the world with boxes that are not
// finite, props that fall asleep (Bullet then moves them into the static tree
// itself) and are woken, physics steps and walking players between them;
// after each, both of the broadphase's trees and its stage lists must be
// whole, and every region the static tree keeps must be a subtree of it.
// BRICK_STRESS_OPERATIONS and BRICK_STRESS_SEED run it longer or elsewhere.

#include "buildSave.h"
#include "environmentNumber.h"
#include "savesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

using testsupport::environmentNumber;
using testsupport::writeFile;

namespace {

// Boxes with a coordinate that is not a number or not finite hold nothing and
// are held by nothing; such boxes are only checked for their place.
bool finite(const btDbvtVolume& box)
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box.Mins()[i]) || !std::isfinite(box.Maxs()[i]))
            return false;
    return true;
}

// What is wrong with the broadphase's trees and lists; empty when whole.
class broadphaseChecker {
public:
    broadphaseChecker(const staticTreeBroadphase& b, const btCollisionWorld& w) : broadphase(b), world(w) {}

    std::string check()
    {
        problems.clear();
        std::set<const btDbvtProxy*> inTrees;
        for (int set = 0; set < 2; ++set)
            checkTree(set, inTrees);
        std::set<const btDbvtProxy*> listed;
        for (int stage = 0; stage <= btDbvtBroadphase::STAGECOUNT; ++stage) {
            const btDbvtProxy* previous = nullptr;
            for (const btDbvtProxy* p = broadphase.m_stageRoots[stage]; p; previous = p, p = p->links[1]) {
                if (p->links[0] != previous)
                    fail("stage " + std::to_string(stage) + ": a proxy's back link is wrong");
                if (p->stage != stage)
                    fail("a proxy in list " + std::to_string(stage) + " says stage " + std::to_string(p->stage));
                if (!listed.insert(p).second) {
                    fail("a proxy is listed twice");
                    break;
                }
                if (!inTrees.count(p))
                    fail("a listed proxy has no leaf in its tree");
            }
        }
        if (listed.size() != inTrees.size())
            fail(std::to_string(inTrees.size()) + " leaves for " + std::to_string(listed.size()) + " listed proxies");
        const btCollisionObjectArray& objects = world.getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i)
            if (!listed.count(static_cast<const btDbvtProxy*>(objects[i]->getBroadphaseHandle())))
                fail("an object's proxy is not listed");
        if (listed.size() != static_cast<std::size_t>(objects.size()))
            fail(std::to_string(listed.size()) + " proxies for " + std::to_string(objects.size()) + " objects");
        checkRegions();
        return problems;
    }

private:
    const staticTreeBroadphase& broadphase;
    const btCollisionWorld& world;
    std::string problems;
    std::set<const btDbvtNode*> staticNodes;

    void fail(const std::string& what)
    {
        if (problems.size() < 2000)
            problems += what + "\n";
    }

    void checkTree(int set, std::set<const btDbvtProxy*>& proxies)
    {
        const btDbvt& tree = broadphase.m_sets[set];
        const std::string name = set == 0 ? "dynamic tree: " : "static tree: ";
        std::set<const btDbvtNode*> nodes;
        int leaves = 0;
        std::vector<const btDbvtNode*> pending;
        if (tree.m_root) {
            if (tree.m_root->parent)
                fail(name + "the root has a parent");
            pending.push_back(tree.m_root);
        }
        while (!pending.empty()) {
            const btDbvtNode* node = pending.back();
            pending.pop_back();
            if (!nodes.insert(node).second) {
                fail(name + "a node is reached twice");
                return;
            }
            if (node->isinternal()) {
                for (const btDbvtNode* child : node->childs) {
                    if (!child) {
                        fail(name + "an inner node lacks a child");
                        continue;
                    }
                    if (child->parent != node)
                        fail(name + "a child does not point back to its parent");
                    if (finite(node->volume) && finite(child->volume) && !node->volume.Contain(child->volume))
                        fail(name + "a box does not hold its child's");
                    pending.push_back(child);
                }
                continue;
            }
            ++leaves;
            const auto* proxy = static_cast<const btDbvtProxy*>(node->data);
            if (!proxy) {
                fail(name + "a leaf without a proxy");
                continue;
            }
            if (proxy->leaf != node)
                fail(name + "a leaf's proxy points elsewhere");
            if ((proxy->stage == btDbvtBroadphase::STAGECOUNT) != (set == 1))
                fail(name + "a leaf's proxy is listed in stage " + std::to_string(proxy->stage));
            btDbvtVolume own = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
            if (finite(node->volume) && finite(own) && !node->volume.Contain(own))
                fail(name + "a leaf's box does not hold its proxy's");
            if (!proxies.insert(proxy).second)
                fail(name + "a proxy has two leaves");
        }
        if (leaves != tree.m_leaves)
            fail(name + std::to_string(leaves) + " leaves, counted " + std::to_string(tree.m_leaves));
        if (set == btDbvtBroadphase::FIXED_SET)
            staticNodes = nodes;
        if (tree.m_free && nodes.count(tree.m_free))
            fail(name + "the spare node is in the tree");
        const btDbvt& other = broadphase.m_sets[1 - set];
        if (other.m_free && nodes.count(other.m_free))
            fail(name + "the other tree's spare node is in this one");
    }

    // Each region's root is a node of the static tree, and no region lies
    // within another; its new leaves, when it has any, hang as the root's
    // second child.
    void checkRegions()
    {
        std::vector<staticTree::regionNodes> regions = broadphase.fixedTree.regionsForChecking();
        std::set<const btDbvtNode*> rootSet;
        for (const staticTree::regionNodes& r : regions)
            rootSet.insert(r.root);
        if (rootSet.size() != regions.size())
            fail("static tree: two regions share a root");
        for (const staticTree::regionNodes& r : regions) {
            if (!staticNodes.count(r.root)) {
                fail("static tree: a region's root is not in the tree");
                continue;
            }
            for (const btDbvtNode* above = r.root->parent; above; above = above->parent)
                if (rootSet.count(above))
                    fail("static tree: a region lies within another");
            if (r.fresh && (!staticNodes.count(r.fresh) || r.root->isleaf() || r.root->childs[1] != r.fresh ||
                            r.fresh->parent != r.root))
                fail("static tree: a region's new leaves are not its root's second child");
        }
    }
};

struct broadphaseStress : testsupport::savesFixture {
    std::mt19937 random;
    std::vector<int32_t> players;
    std::vector<int32_t> props;
    std::vector<std::string> goodSaves;
    std::vector<std::string> badSaves;
    std::string trail;

    void SetUp() override
    {
        savesFixture::SetUp();
        withPhysics();
        boxType();
        for (int p = 0; p < 4; ++p) {
            dynamic* d = world->addDynamic(0, 1, 1, 1);
            ASSERT_NE(d, nullptr);
            btTransform at;
            at.setIdentity();
            at.setOrigin(btVector3(-10 + 6 * p, 6, 4 * p - 6));
            d->setWorldTransform(at);
            d->makePlayer();
            world->refreshPhysicsObject(d);
            players.push_back(d->netId);
        }
        // Props that are not players go to sleep.
        for (int p = 0; p < 3; ++p) {
            dynamic* d = world->addDynamic(0, 1, 1, 1);
            ASSERT_NE(d, nullptr);
            btTransform at;
            at.setIdentity();
            at.setOrigin(btVector3(-20 + 20 * p, 20, 12));
            d->setWorldTransform(at);
            props.push_back(d->netId);
        }
    }

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    brick* randomBrick(int spread)
    {
        static const int sizes[][3] = {{1, 1, 1}, {2, 3, 2}, {2, 3, 4}, {4, 1, 4}, {1, 3, 6}, {8, 1, 8}};
        // One draw a statement: the order of a call's arguments is the
        // compiler's, and a seed must give one sequence in both builds.
        const int* size = sizes[between(0, 5)];
        int x = between(-spread, spread);
        int y = between(1, 40);
        int z = between(-spread, spread);
        brick* b = basicBrick(x, y, z, size[0], size[1], size[2]);
        b->angleId = between(0, 3);
        return b;
    }

    // The Tav saves: a floor in rows and a scatter, written from the world
    // and taken out again; a cut copy of one for a load that fails midway.
    void writeSaves()
    {
        for (int bricks : {40, 700}) {
            for (int i = 0; i < bricks; ++i) {
                if (i % 2 == 0)
                    plant(basicBrick((i % 40) * 2 - 40, 1, (i / 40) * 2 - 20, 2, 1, 2), false);
                else
                    plant(randomBrick(40), false);
            }
            std::string name = path("build" + std::to_string(bricks) + ".save");
            ASSERT_TRUE(saveBuild(*world, name, false));
            goodSaves.push_back(name);
            world->clearAllBricks();
        }
        std::ifstream in(goodSaves.back(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1000u);
        writeFile(files / "cut.save", bytes.substr(0, bytes.size() * 2 / 3));
        badSaves = {path("cut.save"), path("missing.save")};
        writeFile(files / "garbage.save", "not a save");
        badSaves.push_back(path("garbage.save"));
    }

    // A Blockland text save of `count` bricks, a few of its lines refused.
    std::string blocklandSave(int count)
    {
        std::string text = "This is a Blockland save file.\n1\nA stress build\n";
        for (int i = 0; i < 64; ++i)
            text += "0.5 0.5 0.5 1\n";
        text += "Linecount " + std::to_string(count) + "\n";
        static const char* kinds[] = {"2x4", "Ramp 2x2", "1x1x5", "Nothing"};
        for (int i = 0; i < count; ++i) {
            double x = between(-80, 80) * 0.5;
            double y = between(-80, 80) * 0.5;
            double z = between(1, 30) * 0.2;
            const char* kind = kinds[between(0, 9) == 0 ? 3 : between(0, 2)];
            int angle = between(0, 3);
            int colour = between(0, 63);
            bool colliding = between(0, 6) != 0;
            text += std::string(kind) + "\" " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
                    " " + std::to_string(angle) + " 0 " + std::to_string(colour) + "  0 0 1 1 " +
                    std::to_string(colliding) + "\n";
            if (between(0, 20) == 0)
                text += "+-NTOBJECTNAME _named\n";
        }
        std::string name = path("build.bls");
        std::filesystem::remove(name);
        writeFile(name, text);
        return name;
    }

    brick* anyBrick()
    {
        if (world->allBricks.empty())
            return nullptr;
        return world->allBricks[static_cast<std::size_t>(between(0, static_cast<int>(world->allBricks.size()) - 1))];
    }

    // A Tav save of these at a random offset.
    void loadOneOf(const std::vector<std::string>& saves)
    {
        std::vector<brick*> loaded;
        const std::string& save = saves[static_cast<std::size_t>(between(0, static_cast<int>(saves.size()) - 1))];
        int x = between(-40, 40);
        int y = between(0, 20);
        int z = between(-40, 40);
        world->loadTavSave(save, loaded, x, y, z);
    }

    void step(int count)
    {
        for (int i = 0; i < count; ++i) {
            for (int32_t id : players) {
                if (dynamic* player = world->dynamicByNetId(id)) {
                    float yaw = static_cast<float>(between(-314, 314)) / 100;
                    unsigned keys = static_cast<unsigned>(between(0, 127));
                    player->control(yaw, keys & 1, keys & 2, keys & 4, keys & 8, (keys & 48) == 48,
                                    (keys & 96) == 96, world->physicsWorld, true);
                }
            }
            clock.advance(17);
            stepPhysics(*world, physicsSubstep);
        }
    }

    // One random operation; a letter for it is added to the trail.
    void operate()
    {
        switch (between(0, 14)) {
        case 0:
        case 1:
            trail += 'p';
            for (int n = between(1, 40); n > 0; --n) {
                brick* b = randomBrick(60);
                plant(b, true, between(0, 5) != 0);
            }
            break;
        case 2:
        case 3: {
            // As the scripts' plants: no overlap test, announced later; often
            // enough of them between two steps to be gathered in batches.
            trail += 's';
            for (int n = between(1, 5) == 1 ? between(200, 1200) : between(1, 60); n > 0; --n) {
                brick* b = randomBrick(90);
                if (world->addBrick(b, false, true, false))
                    world->newBricks.push_back(b);
                else
                    delete b;
            }
            break;
        }
        case 4:
            trail += 'r';
            for (int n = between(1, 30); n > 0; --n)
                if (brick* b = anyBrick())
                    world->removeBrick(b, false);
            break;
        case 5: {
            trail += 'R';
            std::set<brick*> gone;
            for (int n = between(1, 300); n > 0; --n)
                if (brick* b = anyBrick())
                    gone.insert(b);
            world->removeBrickBatch(std::vector<brick*>(gone.begin(), gone.end()));
            break;
        }
        case 6:
            trail += 'c';
            for (int n = between(1, 10); n > 0; --n) {
                brick* b = anyBrick();
                if (!b || !b->rigidBody)
                    continue;
                b->colliding = !b->colliding;
                world->physicsWorld->removeRigidBody(b->rigidBody);
                if (b->colliding)
                    world->physicsWorld->addRigidBody(b->rigidBody);
                else
                    world->physicsWorld->addRigidBody(b->rigidBody, nonCollidingGroup, nonCollidingMask);
            }
            break;
        case 7:
            if (between(0, 3) == 0) {
                trail += 'C';
                world->clearAllBricks();
            }
            break;
        case 8:
            trail += 't';
            loadOneOf(goodSaves);
            break;
        case 9: {
            trail += 'b';
            std::vector<brick*> loaded;
            world->loadBlocklandSave(blocklandSave(between(1, 5) == 1 ? between(300, 900) : between(1, 80)), loaded);
            break;
        }
        case 10:
            trail += 'f';
            loadOneOf(badSaves);
            break;
        case 11: {
            // A body whose motion went wrong (a blast at its very centre, a
            // collapsed rope) is put back into the world where it now is, as
            // an item thrown from such a holder is: its box is not finite.
            trail += 'n';
            dynamic* d = world->dynamicByNetId(players[static_cast<std::size_t>(between(0, 3))]);
            if (!d)
                break;
            static const double wild[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
            btTransform lost = d->getWorldTransform();
            double x = wild[between(0, 2)];
            double y = between(0, 1) ? wild[between(0, 2)] : 3.0;
            lost.setOrigin(btVector3(x, y, 1.0));
            d->setWorldTransform(lost);
            world->physicsWorld->removeRigidBody(d);
            world->physicsWorld->addRigidBody(d);
            break;
        }
        case 12: {
            // A prop put to sleep is moved into the static tree by Bullet two
            // steps on; woken and moved, it goes back to the dynamic tree.
            dynamic* d = world->dynamicByNetId(props[static_cast<std::size_t>(between(0, 2))]);
            if (!d)
                break;
            trail += 'z';
            d->forceActivationState(ISLAND_SLEEPING);
            step(between(2, 4));
            if (between(0, 1) == 0)
                break;
            d->forceActivationState(ACTIVE_TAG);
            btTransform at = d->getWorldTransform();
            at.setOrigin(btVector3(between(-60, 60), between(5, 30), between(-60, 60)));
            d->setWorldTransform(at);
            world->physicsWorld->updateSingleAabb(d);
            break;
        }
        case 13: {
            // A row, a brick or two a step, as a player builds a wall: it
            // chains in its region.
            trail += 'o';
            int x = between(-60, 60);
            int y = between(1, 40);
            int z = between(-60, 60);
            for (int n = between(10, 80); n > 0; --n) {
                plant(basicBrick(x, y, z), true, between(0, 5) != 0);
                x += 2;
                if (between(0, 1) == 0)
                    step(1);
            }
            break;
        }
        default:
            trail += 'w';
            step(between(1, 4));
            break;
        }
        world->newBricks.clear();
        recorder.take();
        log.clear();
    }
};

TEST_F(broadphaseStress, treesAndListsStayWholeThroughRandomBuilding)
{
    const unsigned long operations = environmentNumber("BRICK_STRESS_OPERATIONS", 60);
    const unsigned long seed = environmentNumber("BRICK_STRESS_SEED", 1);
    random.seed(static_cast<std::mt19937::result_type>(seed));
    writeSaves();
    broadphaseChecker checker(*engine->broadphase, *world->physicsWorld);
    ASSERT_EQ(checker.check(), "");
    for (unsigned long i = 0; i < operations; ++i) {
        operate();
        std::string problems = checker.check();
        ASSERT_EQ(problems, "") << "seed " << seed << ", operations " << trail;
    }
    step(3);
    EXPECT_EQ(checker.check(), "") << "seed " << seed << ", operations " << trail;
}

} // namespace
