#include "physicsWorld.h"

#include "dynamic.h"
#include "staticProxies.h"
#include "unifiedWorld.h"

#include <bit>


physicsEngine::~physicsEngine()
{
    if (world && ground)
        world->removeRigidBody(ground.get());
    ground.reset();
    world.reset();
}

bool brickPairFilter::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const
{
    auto notColliding = [](const btBroadphaseProxy* p) {
        return p->m_collisionFilterGroup == nonCollidingGroup && p->m_collisionFilterMask == nonCollidingMask;
    };
    if (notColliding(a) && notColliding(b))
        return false;
    return (a->m_collisionFilterGroup & b->m_collisionFilterMask) != 0 &&
           (b->m_collisionFilterGroup & a->m_collisionFilterMask) != 0;
}

std::unique_ptr<physicsEngine> createPhysicsWorld(unifiedWorld& owner, bool bulletOwnWorld)
{
    auto engine = std::make_unique<physicsEngine>();
    engine->configuration = std::make_unique<btDefaultCollisionConfiguration>();
    engine->dispatcher = std::make_unique<btCollisionDispatcher>(engine->configuration.get());
    engine->broadphase = std::make_unique<staticTreeBroadphase>();
    engine->solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    btGImpactCollisionAlgorithm::registerAlgorithm(engine->dispatcher.get());
    if (bulletOwnWorld)
        engine->world = std::make_unique<btSoftRigidDynamicsWorld>(
            engine->dispatcher.get(), engine->broadphase.get(), engine->solver.get(), engine->configuration.get());
    else
        engine->world = std::make_unique<trackingDynamicsWorld>(engine->dispatcher.get(), engine->broadphase.get(),
                                                                engine->solver.get(), engine->configuration.get());
    // Ghost objects (area queries) learn what overlaps them.
    engine->ghostPairCallback = std::make_unique<btGhostPairCallback>();
    engine->broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(engine->ghostPairCallback.get());
    engine->pairFilter = std::make_unique<brickPairFilter>();
    engine->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(engine->pairFilter.get());
    engine->world->setGravity(btVector3(0, worldGravity, 0));
    // Room for a body for every brick id there is, and for every moving
    // body, made now: not yet written, it costs address space alone, and
    // the list of bodies never copies itself whole (thousands of first
    // touches at once) as the world grows.
    engine->world->getCollisionObjectArray().reserve((1 << brickIdBits) + (1 << dynamicIdBits));
    // Static bodies keep the boxes computed when they were added.
    engine->world->setForceUpdateAllAabbs(false);
    usePhysicsWorld(owner, *engine);
    return engine;
}

void usePhysicsWorld(unifiedWorld& owner, physicsEngine& engine)
{
    owner.physicsWorld = engine.world.get();
    owner.softBodyInfo.m_broadphase = engine.broadphase.get();
    owner.softBodyInfo.m_dispatcher = engine.dispatcher.get();
    owner.softBodyInfo.m_gravity = btVector3(0, worldGravity, 0);
    owner.softBodyInfo.m_sparsesdf.Initialize(2383, 262144);
    owner.softBodyInfo.m_sparsesdf.setDefaultVoxelsz(0.25);
    owner.softBodyInfo.m_sparsesdf.Reset();
}

void addGroundPlane(physicsEngine& engine)
{
    engine.groundShape = std::make_unique<btStaticPlaneShape>(btVector3(0, 1, 0), 0);
    btTransform identity;
    identity.setIdentity();
    engine.groundMotion = std::make_unique<btDefaultMotionState>(identity);
    btRigidBody::btRigidBodyConstructionInfo info(0, engine.groundMotion.get(), engine.groundShape.get(),
                                                  btVector3(0, 0, 0));
    engine.ground = std::make_unique<btRigidBody>(info);
    engine.ground->setFriction(1.0);
    engine.ground->setUserIndex(groundTag);
    engine.ground->setUserPointer(nullptr);
    engine.world->addRigidBody(engine.ground.get());
}

std::vector<btCollisionObject*> sphereOverlaps(btCollisionWorld& world, const btVector3& centre, double radius)
{
    btSphereShape sphere(radius);
    btPairCachingGhostObject ghost;
    ghost.setCollisionShape(&sphere);
    btTransform at;
    at.setIdentity();
    at.setOrigin(centre);
    ghost.setWorldTransform(at);
    world.addCollisionObject(&ghost, 1, -1);
    std::vector<btCollisionObject*> found;
    for (int i = 0; i < ghost.getNumOverlappingObjects(); ++i)
        found.push_back(ghost.getOverlappingObject(i));
    world.removeCollisionObject(&ghost);
    return found;
}

void stepPhysics(unifiedWorld& world, double elapsedSeconds)
{
    if (!world.physicsWorld)
        return;
    world.settleBeforeStep();
    world.physicsWorld->stepSimulation(elapsedSeconds, 1, physicsSubstep);
}

namespace {

// New bricks are gathered into a subtree of the dynamic tree this many at a
// time.
constexpr int gatherEvery = 256;

staticTreeBroadphase* treeBroadphase(btDynamicsWorld* world)
{
    return world ? dynamic_cast<staticTreeBroadphase*>(world->getBroadphase()) : nullptr;
}

} // namespace

void unifiedWorld::settleBricks(bool load)
{
    brickBodiesSinceStep = 0;
    if (staticTreeBroadphase* broadphase = treeBroadphase(physicsWorld))
        settleStaticProxies(*broadphase, load);
}

void unifiedWorld::finishBulkAdd()
{
    settleBricks(true);
}

void unifiedWorld::brickBodyAdded()
{
    if (++brickBodiesSinceStep % gatherEvery != 0)
        return;
    unsigned earlierBatches = static_cast<unsigned>(brickBodiesSinceStep / gatherEvery - 1);
    if (btDbvtBroadphase* broadphase = treeBroadphase(physicsWorld))
        gatherNewestProxies(*broadphase, gatherEvery, std::countr_one(earlierBatches));
}

void unifiedWorld::settleBeforeStep()
{
    // Even a brick or two: left to Bullet, they would move into the static
    // tree two steps on by its unbalanced insert. With none, the static
    // tree's upkeep still takes its share.
    settleBricks(false);
}

void unifiedWorld::refreshPhysicsObject(btCollisionObject* object)
{
    if (auto* tracking = dynamic_cast<trackingDynamicsWorld*>(physicsWorld))
        tracking->refreshObject(object);
}
