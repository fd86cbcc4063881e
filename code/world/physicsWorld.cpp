#include "physicsWorld.h"

#include "dynamic.h"
#include "unifiedWorld.h"


physicsEngine::~physicsEngine()
{
    if (world && ground)
        world->removeRigidBody(ground.get());
    ground.reset();
    world.reset();
}

std::unique_ptr<physicsEngine> createPhysicsWorld(unifiedWorld& owner)
{
    auto engine = std::make_unique<physicsEngine>();
    engine->configuration = std::make_unique<btDefaultCollisionConfiguration>();
    engine->dispatcher = std::make_unique<btCollisionDispatcher>(engine->configuration.get());
    engine->broadphase = std::make_unique<btDbvtBroadphase>();
    // After any static body is added, the broadphase by default re-balances
    // 1% of its static tree every step until a full pass is done: a thousand
    // passes a step in a 100k-brick world while anyone builds. One pass a
    // step keeps the tree sound at a fraction of the cost.
    engine->broadphase->m_fupdates = 0;
    engine->solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    btGImpactCollisionAlgorithm::registerAlgorithm(engine->dispatcher.get());
    engine->world = std::make_unique<btSoftRigidDynamicsWorld>(engine->dispatcher.get(), engine->broadphase.get(),
                                                               engine->solver.get(), engine->configuration.get());
    // Ghost objects (area queries) learn what overlaps them.
    engine->ghostPairCallback = std::make_unique<btGhostPairCallback>();
    engine->broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(engine->ghostPairCallback.get());
    engine->world->setGravity(btVector3(0, worldGravity, 0));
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

void stepPhysics(unifiedWorld& world, double elapsedSeconds)
{
    if (world.physicsWorld)
        world.physicsWorld->stepSimulation(elapsedSeconds, 1, physicsSubstep);
}
