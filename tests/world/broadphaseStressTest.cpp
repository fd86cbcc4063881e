// Seeded random sequences of everything that adds bricks to the broadphase or
// takes them out (plants, script plants, removals, clearing, both kinds of
// save, failed loads), bodies put back into the world with boxes that are not
// finite, props that fall asleep (they then move into the static tree, kept
// apart from its regions), on bricks just planted too, and are woken, pushed,
// left hanging over a brick removed or removed themselves, physics steps and
// walking players between them; after each, both of the broadphase's trees
// and its stage lists must be whole, every region the static tree keeps must
// be a subtree of it and every body's leaf must lie outside them.
// BRICK_STRESS_OPERATIONS and BRICK_STRESS_SEED run it longer or elsewhere.

#include "broadphaseChecker.h"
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

    // A prop brought to rest on a brick just planted, often its region's
    // only new one, moved into the static tree beside it; then the brick is
    // removed and another planted beside (the prop left hanging, or woken),
    // or a script pushes the prop, or the prop is removed while asleep.
    void propAsleepOnANewBrick()
    {
        const std::size_t which = static_cast<std::size_t>(between(0, 2));
        dynamic* d = world->dynamicByNetId(props[which]);
        if (!d)
            return;
        trail += 'Z';
        const int x = between(-60, 60);
        const int y = between(1, 40);
        const int z = between(-60, 60);
        brick* under = plant(basicBrick(x, y, z));
        if (!under || !under->rigidBody)
            return;
        step(1);
        btVector3 low, high;
        under->rigidBody->getAabb(low, high);
        btTransform at = d->getWorldTransform();
        at.setOrigin(btVector3((low.x() + high.x()) / 2, high.y(), (low.z() + high.z()) / 2));
        d->setWorldTransform(at);
        d->setLinearVelocity(btVector3(0, 0, 0));
        world->physicsWorld->updateSingleAabb(d);
        d->forceActivationState(ISLAND_SLEEPING);
        step(between(3, 4));
        switch (between(0, 2)) {
        case 0:
            world->removeBrick(under, false);
            plant(basicBrick(x + 2 * between(-1, 1), y, z + 2 * between(-1, 1)), true, between(0, 5) != 0);
            if (between(0, 1) == 0)
                d->activate(true);
            break;
        case 1:
            // As a script's setVelocity.
            d->activate();
            d->setLinearVelocity(btVector3(between(-5, 5), between(0, 10), between(-5, 5)));
            break;
        default: {
            world->removeDynamic(d, true);
            dynamic* made = world->addDynamic(0, 1, 1, 1);
            if (!made)
                break;
            made->setWorldTransform(at);
            world->physicsWorld->updateSingleAabb(made);
            props[which] = made->netId;
            break;
        }
        }
        step(between(0, 2));
    }

    // One random operation; a letter for it is added to the trail.
    void operate()
    {
        switch (between(0, 15)) {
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
        case 14:
            propAsleepOnANewBrick();
            break;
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
    auto check = [&] { return testsupport::checkBroadphase(*engine->broadphase, *world->physicsWorld); };
    ASSERT_EQ(check(), "");
    for (unsigned long i = 0; i < operations; ++i) {
        operate();
        std::string problems = check();
        ASSERT_EQ(problems, "") << "seed " << seed << ", operations " << trail;
    }
    step(3);
    EXPECT_EQ(check(), "") << "seed " << seed << ", operations " << trail;
}

} // namespace
