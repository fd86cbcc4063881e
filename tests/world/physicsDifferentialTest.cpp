// The same seeded scene, stepped 500 times in Bullet's own soft-rigid world
// and in the tracking world, must come out the same to the last bit: every
// moving body's transform and velocity, every rope node, every contact, ray
// hit and ghost overlap, and every message the world sends.
//
// Bullet's trees order their nodes by address (btDbvt compares a node with
// its parent when it rebalances), so the two runs must see the same order of
// allocations. This test therefore gives each world an arena of its own for
// everything Bullet allocates: memory is handed out upwards and never reused,
// so the n-th allocation of one run lies below the (n+1)-th just as in the
// other, whatever else either run allocates in between. The arenas are why
// this test is a program of its own: the allocator must be in place before
// Bullet allocates anything.

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "brickType.h"
#include "buildSave.h"
#include "carFixture.h"
#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "item.h"
#include "logCapture.h"
#include "physicsWorld.h"
#include "rope.h"
#include "tempDir.h"
#include "unifiedWorld.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A bump region: base and size describe the mapping, and used is the offset of the first free
// byte, which only grows.
struct arena {
    char* base = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
};

// 1 GiB of address space per world; with MAP_NORESERVE, pages take memory only once touched.
constexpr std::size_t arenaBytes = std::size_t(1) << 30;
// Index 0 holds Bullet's world and index 1 the tracking world.
arena arenas[2];
// Null outside every arenaScope, where bulletAlloc falls back to the heap.
arena* activeArena = nullptr;

void* bulletAlloc(std::size_t size, int alignment)
{
    // Alignment is raised to at least 16; the rounding below needs it to be a power of two.
    std::size_t align = std::max<std::size_t>(static_cast<std::size_t>(alignment), 16);
    if (!activeArena) {
        void* p = nullptr;
        // A zero-byte request is made 1 byte, so a failure is the only way to get null.
        return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
    }
    // This rounds used up to the alignment, e.g. used 100 with align 16 gives at = 112.
    std::size_t at = (activeArena->used + align - 1) & ~(align - 1);
    // A full arena aborts rather than fall back to the heap, since a heap block would break the
    // upward order of addresses.
    if (at + size > activeArena->size)
        std::abort();
    activeArena->used = at + size;
    return activeArena->base + at;
}

void bulletFree(void* p)
{
    // Arena memory is not handed back: a pointer inside either arena is ignored, and any other
    // came from posix_memalign and goes to free.
    for (const arena& a : arenas)
        if (a.base && static_cast<char*>(p) >= a.base && static_cast<char*>(p) < a.base + a.size)
            return;
    std::free(p);
}

// Runs during static initialisation, before main, so the hook is in place before any Bullet
// allocation; the test asserts the flag.
const bool allocatorInstalled = [] {
    btAlignedAllocSetCustomAligned(bulletAlloc, bulletFree);
    return true;
}();

// Everything Bullet allocates while one lives goes into that arena.
struct arenaScope {
    explicit arenaScope(int index)
    {
        arena& a = arenas[index];
        // The arena is mapped on first use and kept for the program's life. If mmap fails, base
        // stays null and size 0, so any non-empty allocation in the scope aborts.
        if (!a.base) {
            void* made = mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                              -1, 0);
            a.base = made == MAP_FAILED ? nullptr : static_cast<char*>(made);
            a.size = a.base ? arenaBytes : 0;
        }
        activeArena = &a;
    }
    // Scopes do not nest: leaving one clears the active arena entirely.
    ~arenaScope() { activeArena = nullptr; }
};

// Records every message, whether sent to all or to one client, as R or U for reliable, the raw
// bytes and a '|' separator. The recipient is not recorded.
class recorder : public messageSink {
public:
    std::string bytes;
    bool sendToAll(zun::packet* message, bool reliable) override { return keep(*message, reliable); }
    bool sendToClient(zun::serverClientHandle*, zun::packet* message, bool reliable) override
    {
        return keep(*message, reliable);
    }

private:
    bool keep(const zun::packet& message, bool reliable)
    {
        bytes += reliable ? 'R' : 'U';
        // Only getByteLength bytes of the packet's data are copied.
        bytes.append(reinterpret_cast<const char*>(message.data.data()), message.getByteLength());
        bytes += '|';
        return true;
    }
};

// The scene's script, drawn once from the seed and played to both worlds.
struct brickSpec {
    int x, y, z, width, height, length, angle, material;
    bool colliding;
};

// What one scripted operation does to the world; apply handles each kind.
enum class opKind { plant, remove, toggleCollision, dropItem, blast, ghost, load };

struct operation {
    opKind kind;
    brickSpec spec{};
    // pick is reduced modulo the number of bricks at the moment the operation is applied.
    unsigned pick = 0;
    btVector3 at{0, 0, 0};
};

struct playerInput {
    float yaw;
    unsigned keys;
};

// 500 steps of 20 ms on the clock, six players, and the saved build loaded at step 250.
constexpr int stepCount = 500;
constexpr int playerCount = 6;
constexpr int loadStep = 250;

// initial and loaded are brick lists; ops, inputs and carKeys each hold one entry per step, inputs
// six per step.
struct script {
    std::vector<brickSpec> initial;
    std::vector<brickSpec> loaded;
    std::vector<std::vector<operation>> ops;
    std::vector<std::vector<playerInput>> inputs;
    std::vector<unsigned> carKeys;
};

brickSpec randomBrick(std::mt19937& random, int spread, int floor)
{
    static const int sizes[][3] = {{1, 1, 1}, {2, 3, 2}, {2, 3, 4}, {4, 1, 4}, {1, 3, 6}, {8, 1, 8}};
    // Material 0 fills three of the five slots, so it is drawn three times in five.
    static const int materials[] = {0, 0, 0, 8, 2000};
    std::uniform_int_distribution<int> place(-spread, spread);
    const int* size = sizes[random() % 6];
    // Braced initialisation evaluates its elements left to right, so the draws always come in this
    // order; one brick in seven, on average, does not collide.
    return {place(random), floor + static_cast<int>(random() % 12), place(random), size[0], size[1], size[2],
            static_cast<int>(random() % 4), materials[random() % 5], random() % 7 != 0};
}

script drawScript(unsigned seed, int loadedBricks)
{
    std::mt19937 random(seed);
    script s;
    // 300 initial bricks within 24 grid units of the centre.
    for (int i = 0; i < 300; ++i)
        s.initial.push_back(randomBrick(random, 24, 0));
    // The load lands around and under the players: a floor and a scatter.
    for (int i = 0; i < loadedBricks; ++i) {
        // Every third loaded brick is random and raised by 2. The rest tile a 30 by 30 grid of 2
        // by 2 plates at y 1 from -30 to 28; e.g. i = 5 is cell 1 at (-28, 1, -30).
        if (i % 3 == 0) {
            s.loaded.push_back(randomBrick(random, 30, 2));
        } else {
            int cell = i / 3;
            s.loaded.push_back({(cell % 30) * 2 - 30, 1, ((cell / 30) % 30) * 2 - 30, 2, 1, 2, 0, 0, true});
        }
    }
    std::uniform_real_distribution<float> unit(-1, 1);
    s.ops.resize(stepCount);
    s.inputs.resize(stepCount);
    // Each step has zero to three plants, a removal about one step in three, and rarer collision
    // toggles, item drops and blasts. The draws depend only on the seed, so both runs play the
    // same script.
    for (int step = 0; step < stepCount; ++step) {
        std::vector<operation>& ops = s.ops[static_cast<std::size_t>(step)];
        for (int n = static_cast<int>(random() % 4); n > 0; --n)
            ops.push_back({opKind::plant, randomBrick(random, 24, 0)});
        if (random() % 3 == 0)
            ops.push_back({opKind::remove, {}, static_cast<unsigned>(random())});
        if (random() % 25 == 0)
            ops.push_back({opKind::toggleCollision, {}, static_cast<unsigned>(random())});
        if (random() % 40 == 0)
            ops.push_back({opKind::dropItem, {}, 0, btVector3(unit(random) * 20, 15, unit(random) * 20)});
        if (random() % 60 == 0)
            ops.push_back({opKind::blast, {}, 0, btVector3(unit(random) * 15, 2, unit(random) * 15)});
        // A ghost query at steps 5, 15, 25 and so on.
        if (step % 10 == 5)
            ops.push_back({opKind::ghost, {}, 0, btVector3(unit(random) * 15, 3, unit(random) * 15)});
        if (step == loadStep)
            ops.push_back({opKind::load});
        // Each player gets a yaw of about ±π and a key word, and the car gets one key word per
        // step.
        for (int p = 0; p < playerCount; ++p)
            s.inputs[static_cast<std::size_t>(step)].push_back({unit(random) * 3.14159f, static_cast<unsigned>(random())});
        s.carKeys.push_back(static_cast<unsigned>(random()));
    }
    return s;
}

brick* makeBrick(const brickSpec& spec)
{
    // The caller owns the new brick until the world accepts it.
    brick* b = new brick();
    b->gridX = static_cast<int16_t>(spec.x);
    b->gridY = static_cast<uint16_t>(spec.y);
    b->gridZ = static_cast<int16_t>(spec.z);
    b->widthStuds = spec.width;
    b->heightPlates = spec.height;
    b->lengthStuds = spec.length;
    // halfY is set for an odd plate height.
    b->halfY = spec.height % 2 != 0;
    b->angleId = spec.angle;
    b->material = spec.material;
    b->color[0] = b->color[3] = 1;
    return b;
}

// Writes a double's bit pattern as 16 hex digits and a space, so equal text means bit-identical
// values; 0.0 and -0.0 differ here.
void hex(std::string& out, double value)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx ", static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
    out += text;
}

void hex(std::string& out, const btVector3& v)
{
    // Each of the three components goes through the double overload.
    for (int i = 0; i < 3; ++i)
        hex(out, v[i]);
}

// One run of the script in one kind of world; its trace, step by step.
class run {
public:
    // One string per step, made by record.
    std::vector<std::string> trace;
    // Empty unless build could not make the car, the rope's anchor or the rope.
    std::string failure;

    run(const script& plan, bool bulletOwnWorld, int arenaIndex, const std::string& savePath)
        : plan(plan), arenaIndex(arenaIndex), savePath(savePath)
    {
        // Everything is built inside this run's arena, with its own manual clock at 1000 and log
        // output captured, so the two runs start alike.
        arenaScope use(arenaIndex);
        zun::scopedClock useClock(clock);
        clock.now = 1000;
        testsupport::logCapture quiet;
        world.sink = &sink;
        world.prepareBrickTreeAndPalette();
        // bulletOwnWorld picks Bullet's soft-rigid world or the tracking world.
        engine = createPhysicsWorld(world, bulletOwnWorld);
        addGroundPlane(*engine);
        // The loader's console output is captured and discarded.
        testing::internal::CaptureStdout();
        catalogue = std::make_unique<brickLoader>("/nonexistent/types", "/nonexistent/prints");
        testing::internal::GetCapturedStdout();
        world.loader = catalogue.get();
        world.addSoundType("BrickBreak", "break.wav");
        wheelType = testsupport::addSpecialType(*catalogue, "wheel", 2, 6, 2, true);
        steeringType = testsupport::addSpecialType(*catalogue, "steering seat", 2, 2, 2, false);
        // The player box (2 by 5 by 1) and the prop box (0.6 across); their first arguments match
        // the type indexes passed to addDynamic in build.
        playerType = std::make_unique<dynamicType>(0, btVector3(1, 1, 1));
        playerType->setCollisionBox(btVector3(-1, 0, -0.5), btVector3(1, 5, 0.5));
        world.dynamicTypes.push_back(playerType.get());
        propType = std::make_unique<dynamicType>(1, btVector3(1, 1, 1));
        propType->setCollisionBox(btVector3(-0.3, 0, -0.3), btVector3(0.3, 0.6, 0.3));
        world.dynamicTypes.push_back(propType.get());
        toolType = std::make_unique<itemType>(propType.get(), 0);
        world.itemTypes.push_back(toolType.get());
        build();
    }

    ~run()
    {
        // Tear-down runs in the same arena, so Bullet's frees land in it and are ignored. Each
        // loop walks a copy, so the removals may change the world's list underneath it.
        arenaScope use(arenaIndex);
        if (lift)
            world.physicsWorld->removeRigidBody(lift.get());
        lift.reset();
        liftMotion.reset();
        for (brickCar* car : std::vector<brickCar*>(world.brickCars))
            world.removeBrickCar(car);
        for (rope* r : std::vector<rope*>(world.ropes))
            world.removeRope(r, true);
        for (item* i : std::vector<item*>(world.items))
            world.removeItem(i);
        for (dynamic* d : std::vector<dynamic*>(world.dynamics))
            world.removeDynamic(d, true);
        for (brick* b : std::vector<brick*>(world.allBricks))
            world.removeBrick(b, true);
        world.dynamicTypes.clear();
        world.itemTypes.clear();
        toolType.reset();
        propType.reset();
        playerType.reset();
        // The world's pointer is cleared before the engine is destroyed.
        world.physicsWorld = nullptr;
        engine.reset();
        catalogue.reset();
    }

    void stepAll()
    {
        arenaScope use(arenaIndex);
        zun::scopedClock useClock(clock);
        testsupport::logCapture quiet;
        // Each step applies its operations, feeds every living player its input, drives the car,
        // moves the lift, advances 20 ms, steps physics once and records the trace.
        for (int step = 0; step < stepCount; ++step) {
            for (const operation& op : plan.ops[static_cast<std::size_t>(step)])
                apply(op);
            for (int p = 0; p < playerCount; ++p) {
                dynamic* player = world.dynamicByNetId(players[static_cast<std::size_t>(p)]);
                const playerInput& in = plan.inputs[static_cast<std::size_t>(step)][static_cast<std::size_t>(p)];
                // Key bits: 1 forward, 2 backward, 4 and 8 the sides. Jump needs both 16 and 32
                // (one word in four), and crouch all of 64, 128, 256 and 512 (one in sixteen).
                if (player)
                    player->control(in.yaw, in.keys & 1, in.keys & 2, in.keys & 4, in.keys & 8, (in.keys & 48) == 48,
                                    (in.keys & 960) == 960, world.physicsWorld, true);
            }
            if (car) {
                unsigned keys = plan.carKeys[static_cast<std::size_t>(step)];
                // Car keys: bits 0 and 1 as a value from 0 to 3, bits 2 and 3 both set, bit 4, bit
                // 5, and bits 6 and 7 both set.
                car->driveCar(keys & 3, (keys & 12) == 12, keys & 16, keys & 32, (keys & 192) == 192);
            }
            btTransform liftAt;
            liftAt.setIdentity();
            // The lift bobs between y -2 and 4 as sin(step * 0.05) turns; Bullet reads a kinematic
            // body's transform from its motion state.
            liftAt.setOrigin(btVector3(-12, 1 + 3 * std::sin(step * 0.05), -6));
            liftMotion->setWorldTransform(liftAt);
            clock.advance(20);
            stepPhysics(world, physicsSubstep);
            trace.push_back(record());
        }
    }

private:
    const script& plan;
    int arenaIndex;
    std::string savePath;
    // The run's own time source, started at 1000 and advanced 20 ms per step.
    zun::manualClock clock;
    recorder sink;
    unifiedWorld world;
    std::unique_ptr<physicsEngine> engine;
    std::unique_ptr<brickLoader> catalogue;
    std::unique_ptr<dynamicType> playerType;
    std::unique_ptr<dynamicType> propType;
    std::unique_ptr<itemType> toolType;
    int wheelType = -1;
    int steeringType = -1;
    // Players are kept by netId and looked up each step, which gives null once one is gone.
    std::vector<int32_t> players;
    // Null if the car did not compile; stepAll then skips driving.
    brickCar* car = nullptr;
    // The game makes no kinematic bodies, but the world must step them as
    // Bullet does: a lift that carries whatever stands on it.
    btBoxShape liftShape{btVector3(3, 0.5, 3)};
    std::unique_ptr<btDefaultMotionState> liftMotion;
    std::unique_ptr<btRigidBody> lift;

    template <typename kind>
    kind* special(int typeId, int x, int y, int z, int angle)
    {
        return testsupport::specialBrick<kind>(*catalogue, typeId, x, y, z, angle);
    }

    void plant(const brickSpec& spec, bool checkOverlap)
    {
        // A brick the world refuses is still the caller's and is deleted.
        brick* b = makeBrick(spec);
        if (!world.addBrick(b, checkOverlap, spec.colliding, false))
            delete b;
    }

    void build()
    {
        for (const brickSpec& spec : plan.initial)
            plant(spec, true);
        for (int p = 0; p < playerCount; ++p) {
            dynamic* d = world.addDynamic(0, 1, 1, 1);
            btTransform at;
            at.setIdentity();
            // Player p starts at (-12 + 5p, 8, -6 + 2p), e.g. p = 2 at (-2, 8, -2).
            at.setOrigin(btVector3(-12 + 5 * p, 8, -6 + 2 * p));
            d->setWorldTransform(at);
            d->makePlayer();
            world.refreshPhysicsObject(d);
            players.push_back(d->netId);
        }
        // A car away from the build, to drive about on the ground.
        car = new brickCar();
        // The car is a 6 by 10 body brick, four wheels and a steering seat, placed near x 40.
        car->carBricks = {makeBrick({40, 5, 0, 6, 2, 10, 0, 0, true}), special<wheelBrick>(wheelType, 36, 3, -4, 1),
                          special<steeringBrick>(steeringType, 40, 7, 1, 0), special<wheelBrick>(wheelType, 44, 3, -4, 1),
                          special<wheelBrick>(wheelType, 36, 3, 4, 1), special<wheelBrick>(wheelType, 44, 3, 4, 1)};
        float shift = 0;
        double position[3] = {0, 0, 0};
        testing::internal::CaptureStdout();
        // compileBrickCar's console output is discarded; on failure the car is deleted and a
        // failure recorded.
        bool compiled = world.compileBrickCar(car, shift, false, position);
        testing::internal::GetCapturedStdout();
        if (!compiled) {
            delete car;
            car = nullptr;
            failure = "the car did not compile";
        }
        btTransform liftAt;
        liftAt.setIdentity();
        liftAt.setOrigin(btVector3(-12, 1, -6));
        liftMotion = std::make_unique<btDefaultMotionState>(liftAt);
        // Mass 0 plus the kinematic flag means only the motion state moves the lift, and
        // DISABLE_DEACTIVATION keeps it from sleeping.
        lift = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, liftMotion.get(), &liftShape));
        lift->setCollisionFlags(lift->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        lift->setActivationState(DISABLE_DEACTIVATION);
        world.physicsWorld->addRigidBody(lift.get());
        // A rope from a high brick to a hanging prop.
        brick* anchor = makeBrick({0, 60, 0, 2, 1, 2, 0, 0, true});
        // The anchor's gridY of 60 is what the remove operation checks in order to spare it.
        if (!world.addBrick(anchor, false, true, false)) {
            delete anchor;
            failure = "no anchor for the rope";
            return;
        }
        dynamic* prop = world.addDynamic(1, 1, 1, 1);
        btTransform hang;
        hang.setIdentity();
        hang.setOrigin(btVector3(2, 20, 0));
        prop->setWorldTransform(hang);
        // The rope hangs from the anchor to the prop, 8 as the count argument.
        if (!world.addRope(anchor->rigidBody, prop, btVector3(2, 20, 0), btVector3(0, 23.8, 0), 8, 0))
            failure = "no rope";
    }

    void apply(const operation& op)
    {
        // The brick count is read once, before the switch.
        std::size_t count = world.allBricks.size();
        switch (op.kind) {
        case opKind::plant:
            plant(op.spec, true);
            break;
        case opKind::remove:
            if (count > 0) {
                brick* b = world.allBricks[op.pick % count];
                // The rope's anchor stays.
                if (b->gridY != 60)
                    world.removeBrick(b, false);
            }
            break;
        case opKind::toggleCollision:
            if (count > 0) {
                brick* b = world.allBricks[op.pick % count];
                if (b->rigidBody) {
                    // The body is removed and re-added: colliding bodies with the default group
                    // and mask, the others with nonCollidingGroup and nonCollidingMask. Bricks
                    // without a rigid body are skipped.
                    b->colliding = !b->colliding;
                    world.physicsWorld->removeRigidBody(b->rigidBody);
                    if (b->colliding)
                        world.physicsWorld->addRigidBody(b->rigidBody);
                    else
                        world.physicsWorld->addRigidBody(b->rigidBody, nonCollidingGroup, nonCollidingMask);
                }
            }
            break;
        case opKind::dropItem:
            world.addItem(toolType.get(), static_cast<float>(op.at.x()), static_cast<float>(op.at.y()),
                          static_cast<float>(op.at.z()));
            break;
        case opKind::blast:
            world.radiusImpulse(op.at, 8, 30, false);
            break;
        case opKind::ghost:
            ghostQuery(op.at);
            break;
        case opKind::load: {
            std::vector<brick*> loaded;
            // The list of loaded bricks is filled but not used further.
            world.loadTavSave(savePath, loaded, 0, 0, 0);
            break;
        }
        }
    }

    std::string identify(const btCollisionObject* object) const
    {
        // Names a collision object by the same text in both runs, using net ids rather than
        // addresses. A soft body is named by its rope; other objects by the tag in the user index
        // and the owner in the user pointer, with items read as dynamics.
        if (!object)
            return "none";
        if (const btSoftBody* soft = btSoftBody::upcast(object)) {
            for (const rope* r : world.ropes)
                if (r->softBody == soft)
                    return "rope" + std::to_string(r->ropeId);
            return "soft?";
        }
        void* owner = object->getUserPointer();
        switch (object->getUserIndex()) {
        case brickTag:
            return "brick" + std::to_string(static_cast<brick*>(owner)->netId);
        case dynamicTag:
        case itemTag:
            return "dynamic" + std::to_string(static_cast<dynamic*>(owner)->netId);
        case chassisTag:
            return "car" + std::to_string(static_cast<brickCar*>(owner)->carId);
        case groundTag:
            return "ground";
        default:
            return "other";
        }
    }

    // What a blast's ghost learns the moment it is added.
    std::string ghosted;
    void ghostQuery(const btVector3& centre)
    {
        ghosted += "ghost:";
        // Every object the sphere of radius 6 overlaps, in the order sphereOverlaps returns them.
        for (const btCollisionObject* object : sphereOverlaps(*world.physicsWorld, centre, 6))
            ghosted += identify(object) + " ";
    }

    void rays(std::string& out, const btVector3& from, const btVector3& to) const
    {
        // The closest hit's object, fraction and normal, then every hit with its fraction, in the
        // order Bullet reports them.
        btCollisionWorld::ClosestRayResultCallback closest(from, to);
        world.physicsWorld->rayTest(from, to, closest);
        out += "ray:" + identify(closest.m_collisionObject) + " ";
        hex(out, closest.m_closestHitFraction);
        hex(out, closest.m_hitNormalWorld);
        btCollisionWorld::AllHitsRayResultCallback all(from, to);
        world.physicsWorld->rayTest(from, to, all);
        out += "all:";
        for (int i = 0; i < all.m_collisionObjects.size(); ++i) {
            out += identify(all.m_collisionObjects[i]) + " ";
            hex(out, all.m_hitFractions[i]);
        }
        out += '\n';
    }

    std::string record()
    {
        std::string out;
        btCollisionObjectArray& objects = world.physicsWorld->getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i) {
            const btRigidBody* body = btRigidBody::upcast(objects[i]);
            // Static bodies are skipped; the kinematic lift is kept, since it moves.
            if (!body || (body->isStaticObject() && !body->isKinematicObject()))
                continue;
            out += identify(body) + " ";
            const btTransform& t = body->getWorldTransform();
            for (int row = 0; row < 3; ++row)
                hex(out, t.getBasis()[row]);
            hex(out, t.getOrigin());
            hex(out, body->getLinearVelocity());
            hex(out, body->getAngularVelocity());
            out += std::to_string(body->getActivationState()) + '\n';
        }
        // Every rope node's position and velocity.
        for (const rope* r : world.ropes)
            for (int n = 0; n < r->softBody->m_nodes.size(); ++n) {
                hex(out, r->softBody->m_nodes[n].m_x);
                hex(out, r->softBody->m_nodes[n].m_v);
            }
        out += '\n';
        btDispatcher* dispatcher = world.physicsWorld->getDispatcher();
        // Manifolds in the dispatcher's order; each contact gives its point on B, normal, distance
        // and applied impulse.
        for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
            const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
            out += "contact:" + identify(manifold->getBody0()) + "-" + identify(manifold->getBody1()) + " ";
            for (int c = 0; c < manifold->getNumContacts(); ++c) {
                const btManifoldPoint& point = manifold->getContactPoint(c);
                hex(out, point.getPositionWorldOnB());
                hex(out, point.m_normalWorldOnB);
                hex(out, point.getDistance());
                hex(out, point.getAppliedImpulse());
            }
            out += '\n';
        }
        // Down through every player, and across the build through bricks of
        // every kind, the ones that do not collide among them.
        for (int32_t id : players)
            if (const dynamic* player = world.dynamicByNetId(id))
                rays(out, player->position() + btVector3(0, 6, 0), player->position() - btVector3(0, 20, 0));
        // Nine values of i from -24 to 24 in steps of 6, each giving one ray across the build and
        // one down through it.
        for (int i = -24; i <= 24; i += 6) {
            rays(out, btVector3(-30, 1.5, i), btVector3(30, 1.5, i + 3));
            rays(out, btVector3(i, 30, -30), btVector3(i + 1, 0, 30));
        }
        out += ghosted + '\n';
        ghosted.clear();
        // The messages sent since the last record, prefixed by their byte count, then cleared.
        out += "messages:" + std::to_string(sink.bytes.size()) + ":" + sink.bytes + '\n';
        sink.bytes.clear();
        return out;
    }
};

// The first line where two traces of a step part.
std::string firstDifference(const std::string& a, const std::string& b)
{
    // The two strings agree up to at, so one line start serves both traces.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    std::size_t lineStart = a.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    // On the last line find gives npos, and substr then takes the rest of the string; each line is
    // cut to 400 characters.
    auto line = [&](const std::string& s) { return s.substr(lineStart, s.find('\n', lineStart) - lineStart); };
    return "Bullet's world: " + line(a).substr(0, 400) + "\ntracking world: " + line(b).substr(0, 400);
}

constexpr int loadedBricks = 4000;

TEST(physicsDifferential, bulletsWorldAndTheTrackingWorldStepAlikeToTheBit)
{
    ASSERT_TRUE(allocatorInstalled);
    // A fixed seed, so every run of the test plays the same script.
    script plan = drawScript(20240614, loadedBricks);

    // The load is a build save of its own bricks, read back in the middle.
    testsupport::tempDir folder;
    std::string savePath = (folder / "load.save").string();
    {
        testsupport::logCapture quiet;
        // The save is made in a plain world without physics, and overlap is not checked while
        // planting.
        unifiedWorld source;
        source.prepareBrickTreeAndPalette();
        brickLoader catalogue("/nonexistent/types", "/nonexistent/prints");
        source.loader = &catalogue;
        for (const brickSpec& spec : plan.loaded) {
            brick* b = makeBrick(spec);
            if (!source.addBrick(b, false, spec.colliding, false))
                delete b;
        }
        ASSERT_TRUE(saveBuild(source, savePath, false));
        // A brick deleted leaves the list.
        while (!source.allBricks.empty())
            delete source.allBricks.back();
    }

    // The runs go one after the other, each in its own arena; the tracking world is built only
    // after Bullet's has finished stepping.
    auto bullet = std::make_unique<run>(plan, true, 0, savePath);
    bullet->stepAll();
    auto tracking = std::make_unique<run>(plan, false, 1, savePath);
    tracking->stepAll();
    EXPECT_EQ(bullet->failure, "");
    EXPECT_EQ(tracking->failure, "");
    ASSERT_EQ(bullet->trace.size(), tracking->trace.size());
    // Only the first step where the traces part is reported.
    for (std::size_t step = 0; step < bullet->trace.size(); ++step) {
        if (bullet->trace[step] != tracking->trace[step]) {
            ADD_FAILURE() << "the worlds part at step " << step << ":\n"
                          << firstDifference(bullet->trace[step], tracking->trace[step]);
            break;
        }
    }
    // The runs are destroyed in reverse order, tracking first.
    tracking.reset();
    bullet.reset();
}

} // namespace
