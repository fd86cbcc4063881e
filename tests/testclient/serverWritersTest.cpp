// The test client's decoder on what the world's own writers produce: any
// disagreement between the two sides of a layout shows up here.

#include "brickCar.h"
#include "gameMessages.h"
#include "worldFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using testsupport::recordedMessage;
using testsupport::worldFixture;
namespace tc = testclient;

namespace {

// Every message the world writes must decode completely. A truncated or unknown result fails the
// test and reports the type, but the message is still returned so later checks can run.
tc::serverMessage decode(const zun::packet& built)
{
    tc::serverMessage m = tc::decodeServerMessage(built);
    EXPECT_FALSE(m.truncated) << "type " << m.type;
    EXPECT_FALSE(m.unknown) << "type " << m.type;
    return m;
}

tc::serverMessage decode(const recordedMessage& recorded)
{
    return decode(recorded.message);
}

// Narrows each btScalar component to float to match the decoder's vec3.
tc::vec3 vec(const btVector3& v)
{
    return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}

// Colours are compared after colorByte, since the wire carries bytes. withShape false skips the
// special flag, type id and sizes, which the update form does not carry.
void expectSameBrick(const tc::worldBrick& got, const brick& b, bool withShape = true)
{
    EXPECT_EQ(got.netId, static_cast<uint32_t>(b.netId));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got.colour[static_cast<std::size_t>(i)], colorByte(b.color[i]));
    EXPECT_EQ(got.gridX, b.gridX);
    EXPECT_EQ(got.gridY, b.gridY);
    EXPECT_EQ(got.gridZ, b.gridZ);
    EXPECT_EQ(got.halfX, b.halfX);
    EXPECT_EQ(got.halfY, b.halfY);
    EXPECT_EQ(got.halfZ, b.halfZ);
    EXPECT_EQ(got.angle, static_cast<unsigned>(b.angleId));
    EXPECT_EQ(got.material, static_cast<unsigned>(b.material));
    EXPECT_EQ(got.colliding, b.colliding);
    if (withShape) {
        EXPECT_EQ(got.special, b.special);
        if (b.special) {
            EXPECT_EQ(got.typeId, static_cast<unsigned>(b.specialTypeId));
        } else {
            EXPECT_EQ(got.width, static_cast<unsigned>(b.widthStuds));
            EXPECT_EQ(got.height, static_cast<unsigned>(b.heightPlates));
            EXPECT_EQ(got.length, static_cast<unsigned>(b.lengthStuds));
        }
    }
}

// SetUp runs the base fixture first, then the catalogue and physics, and only then makes the box
// type that every placed dynamic uses.
struct writersWorld : worldFixture {
    dynamicType* avatar = nullptr;

    void SetUp() override
    {
        worldFixture::SetUp();
        withCatalogue();
        withPhysics();
        avatar = boxType();
    }

    // The three 1s are the tint, as the 0.5, 0.25, 1 at 866 comes back as the tint. The transform
    // has identity rotation, so only the origin changes.
    dynamic* placed(const btVector3& at)
    {
        dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
        btTransform place;
        place.setIdentity();
        place.setOrigin(at);
        d->setWorldTransform(place);
        return d;
    }

    // Drains the recorder and decodes each message through decode, so each one gets the truncated
    // and unknown checks.
    std::vector<tc::serverMessage> decodeAll()
    {
        std::vector<tc::serverMessage> out;
        for (const recordedMessage& m : recorder.take())
            out.push_back(decode(m));
        return out;
    }
};

} // namespace

TEST(serverWriters, bricksInWorldFormUpdateAndBatches)
{
    brick special;
    // 1048575 fills the 20-bit net id, and the grid X and Z sit at the ends of their 14-bit
    // ranges.
    special.netId = 1048575;
    special.special = true;
    special.specialTypeId = 1023;
    special.gridX = -8192;
    special.gridZ = 8191;
    special.halfX = true;
    special.material = 1005;
    special.angleId = 3;
    special.color[0] = 1;
    special.color[1] = 0.5f;
    special.color[3] = 1;

    brick printed;
    printed.netId = 2;
    printed.gridX = 12;
    printed.gridY = 300;
    printed.gridZ = -40;
    printed.halfY = printed.halfZ = true;
    printed.widthStuds = 1;
    printed.heightPlates = 255;
    printed.lengthStuds = 4;
    printed.material = 2015;
    printed.colliding = false;
    printed.printFaces = 8;
    printed.printId = 0;
    // A 63-character print name is sent in the world form.
    printed.printName = std::string(63, 'p');

    std::vector<zun::packet*> packets;
    // The packets are allocated by the writer and deleted here. The vector is cleared so the next
    // call starts empty.
    addBrickPacketsFromVector({&special, &printed}, packets);
    ASSERT_EQ(packets.size(), 1u);
    tc::serverMessage added = decode(*packets[0]);
    delete packets[0];
    packets.clear();
    const auto* bricks = added.get<tc::addBricks>();
    ASSERT_NE(bricks, nullptr);
    ASSERT_EQ(bricks->bricks.size(), 2u);
    expectSameBrick(bricks->bricks[0], special);
    expectSameBrick(bricks->bricks[1], printed);
    EXPECT_FALSE(bricks->bricks[0].printed);
    EXPECT_TRUE(bricks->bricks[1].printed);
    EXPECT_EQ(bricks->bricks[1].printFaces, 8u);
    EXPECT_EQ(bricks->bricks[1].printName, printed.printName);

    // The update sends a print name the world form cannot.
    printed.printName = std::string(64, 'q');
    zun::packet update;
    printed.createUpdatePacket(&update);
    tc::serverMessage updated = decode(update);
    ASSERT_NE(updated.get<tc::updateBrick>(), nullptr);
    expectSameBrick(updated.get<tc::updateBrick>()->brick, printed, false);
    EXPECT_EQ(updated.get<tc::updateBrick>()->brick.printName, printed.printName);

    // Full batches decode whole: 92 special bricks over two messages.
    std::vector<brick> many(92, special);
    std::vector<brick*> list;
    for (brick& b : many)
        list.push_back(&b);
    addBrickPacketsFromVector(list, packets);
    // The per-message counts are summed, so the check holds however the bricks are split across
    // the two messages.
    std::size_t total = 0;
    for (zun::packet* p : packets) {
        total += decode(*p).get<tc::addBricks>()->bricks.size();
        delete p;
    }
    EXPECT_EQ(total, 92u);
}

TEST_F(writersWorld, removedBrickAndBrickCarDescription)
{
    brick* b = plant(basicBrick(0, 1, 0));
    ASSERT_NE(b, nullptr);
    int32_t id = b->netId;
    // Discards the add messages from plant, so only what the removal produces is decoded.
    recorder.take();
    world->removeBrick(b, false);
    world->announceNewBricks();
    // Set by any removeBricks message, which must list exactly the removed id.
    bool told = false;
    for (const tc::serverMessage& m : decodeAll())
        if (const auto* removed = m.get<tc::removeBricks>()) {
            EXPECT_EQ(removed->netIds, std::vector<uint32_t>{static_cast<uint32_t>(id)});
            told = true;
        }
    EXPECT_TRUE(told);

    brickCar car;
    // carId 1023, the wheel type id 1048575 and carHeight 1023 fill their fields. The wheel's
    // halfExtents[1] of 0.75 comes back as its radius.
    car.carId = 1023;
    wheelData wheel;
    wheel.halfExtents[1] = 0.75;
    wheel.carPosition[0] = 2;
    wheel.frictionSlip = 3.5f;
    wheel.dampingCompression = 7;
    wheel.wheelTypeId = 1048575;
    car.wheels = {wheel, wheel};
    for (int i = 0; i < 31; ++i) {
        brick* part = basicBrick(0, 0, 0, 1, 3, 2);
        part->carPosition[0] = static_cast<float>(i);
        part->carHeight = 1023;
        car.carBricks.push_back(part);
    }
    std::vector<zun::packet> description = car.descriptionMessages();
    // Thirty-one bricks give three messages. The first carries the header, both wheels and the
    // total with no bricks, and the last ends with the brick at x 30.
    ASSERT_EQ(description.size(), 3u);
    tc::serverMessage first = decode(description[0]);
    const auto* header = first.get<tc::defineBrickCar>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->carId, 1023u);
    ASSERT_EQ(header->wheels.size(), 2u);
    EXPECT_EQ(header->wheels[1].radius, 0.75f);
    EXPECT_EQ(header->wheels[1].carPosition.x, 2.0f);
    EXPECT_EQ(header->wheels[1].settings.frictionSlip, 3.5f);
    EXPECT_EQ(header->wheels[1].settings.dampingCompression, 7.0f);
    EXPECT_EQ(header->wheels[1].typeId, 1048575u);
    EXPECT_EQ(header->brickTotal, 31u);
    EXPECT_TRUE(header->bricks.empty());
    tc::serverMessage last = decode(description[2]);
    ASSERT_EQ(last.get<tc::defineBrickCar>()->bricks.size(), 1u);
    const tc::carBrick& part = last.get<tc::defineBrickCar>()->bricks[0];
    EXPECT_EQ(part.carPosition.x, 30.0f);
    EXPECT_EQ(part.carHeight, 1023u);
    EXPECT_EQ(part.height, 3u);
}

TEST_F(writersWorld, clientRecordMessages)
{
    clientData* client = addClient();
    dynamic* body = placed(btVector3(1, 2, 3));
    body->setLinearVelocity(btVector3(4, 5, 6));
    // Clears what addClient and placed produced, so the ten messages below line up with the ten
    // calls.
    recorder.take();

    // Each call records one message in call order: start, transform, ping, three text lines,
    // mount, two camera messages and stop.
    client->setControlling(body);
    client->forceTransformUpdate();
    client->sendPing();
    client->message("[colour='FF0000FF']hi", "server");
    client->bottomPrint("You cannot build!", 65534);
    client->consoleLine("a log line");
    client->sendMountCar();
    // Only position y and direction z are set, so the other components are expected to be 0.
    client->freeLook = false;
    client->cameraPosition[1] = 9;
    client->cameraDirection[2] = -1;
    client->sendCameraDetails();
    // Binding the camera to the body makes the next camera message the follow form, with the
    // body's net id as target.
    client->cameraBound = true;
    client->cameraTarget = body;
    client->sendCameraDetails();
    client->setControlling(nullptr);
    std::vector<tc::serverMessage> got = decodeAll();
    ASSERT_EQ(got.size(), 10u);

    const auto* start = got[0].get<tc::controlState>();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->sub, tc::controlSub::startControlling);
    EXPECT_EQ(start->netId, static_cast<unsigned>(body->netId));
    EXPECT_EQ(start->halfExtents, vec(avatar->halfExtents));
    EXPECT_EQ(start->boxCentre, vec(avatar->boxCentre));
    EXPECT_EQ(start->position, (tc::vec3{1, 2, 3}));
    EXPECT_TRUE(start->canJet);
    const auto* moved = got[1].get<tc::controlState>();
    EXPECT_EQ(moved->sub, tc::controlSub::transformUpdate);
    EXPECT_EQ(moved->velocity, (tc::vec3{4, 5, 6}));
    EXPECT_EQ(moved->rotation[0], 1.0f);
    EXPECT_EQ(got[2].get<tc::ping>()->id, client->pingId);
    EXPECT_EQ(got[3].get<tc::textMessage>()->category, "server");
    EXPECT_EQ(got[4].get<tc::textMessage>()->ms, 65534u);
    EXPECT_EQ(got[5].get<tc::textMessage>()->sub, tc::textSub::consoleLine);
    EXPECT_EQ(got[6].get<tc::controlState>()->sub, tc::controlSub::mountCar);
    const auto* fixed = got[7].get<tc::cameraDetails>();
    EXPECT_FALSE(fixed->follow);
    EXPECT_EQ(fixed->position, (tc::vec3{0, 9, 0}));
    EXPECT_EQ(fixed->direction, std::optional<tc::vec3>(tc::vec3{0, 0, -1}));
    const auto* follow = got[8].get<tc::cameraDetails>();
    EXPECT_TRUE(follow->follow);
    EXPECT_EQ(follow->target, static_cast<unsigned>(body->netId));
    EXPECT_FALSE(follow->inCar);
    EXPECT_EQ(got[9].get<tc::controlState>()->sub, tc::controlSub::stopControlling);
    // The client no longer points at the body once the test ends.
    client->cameraTarget = nullptr;
}

TEST_F(writersWorld, snapshotOfDynamicsItemsAndRopes)
{
    dynamic* prop = placed(btVector3(1, 2, 3));
    dynamic* player = placed(btVector3(4, 5, 6));
    // A look direction of straight down (y -1) comes back as a head pitch near 1.5708.
    player->makePlayer();
    player->walking = true;
    player->lookDirection[1] = -1;
    itemType* tool = toolType("Hammer");
    item* held = world->addItem(tool, 0, 10, 0);
    item* loose = world->addItem(tool, 7, 8, 9);
    // Picked up into slot 0, the held item is expected in the snapshot with the player's net id as
    // holder.
    ASSERT_TRUE(world->pickUpItem(player, held, 0, nullptr));
    brick* a = plant(basicBrick(0, 10, 0));
    brick* b = plant(basicBrick(10, 10, 0));
    ASSERT_TRUE(a && b);
    // The rope hangs between the two planted bricks' bodies. It comes back with five nodes, the
    // first at 0,4,0 and the last at 10,4,0.
    rope* r = world->addRope(a->rigidBody, b->rigidBody, btVector3(10, 4, 0), btVector3(0, 4, 0), 3, 0);

    // The main snapshot holds the four bodies in creation order and no cars or ropes. Ropes go in
    // their own snapshot below.
    std::vector<zun::packet> frames = world->snapshotMessages();
    ASSERT_EQ(frames.size(), 1u);
    tc::serverMessage snapshot = decode(frames[0]);
    const auto* s = snapshot.get<tc::objectUpdates>();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->bodies.size(), 4u);
    EXPECT_EQ(s->bodies[0].netId, static_cast<unsigned>(prop->netId));
    EXPECT_EQ(s->bodies[0].position, (tc::vec3{1, 2, 3}));
    EXPECT_NEAR(s->bodies[0].rotation.w, 1.0, 0.01);
    EXPECT_TRUE(s->bodies[1].player);
    EXPECT_TRUE(s->bodies[1].walking);
    EXPECT_NEAR(s->bodies[1].headPitch, 1.5708, 1e-3);
    EXPECT_TRUE(s->bodies[2].held);
    EXPECT_EQ(s->bodies[2].holder, static_cast<unsigned>(player->netId));
    EXPECT_EQ(s->bodies[3].netId, static_cast<unsigned>(loose->netId));
    EXPECT_EQ(s->bodies[3].position, (tc::vec3{7, 8, 9}));
    EXPECT_TRUE(s->cars.empty());
    EXPECT_TRUE(s->ropes.empty());

    std::vector<zun::packet> ropeFrames = world->ropeSnapshotMessages();
    ASSERT_EQ(ropeFrames.size(), 1u);
    tc::serverMessage ropes = decode(ropeFrames[0]);
    const auto* rs = ropes.get<tc::objectUpdates>();
    ASSERT_EQ(rs->ropes.size(), 1u);
    EXPECT_EQ(rs->ropes[0].ropeId, static_cast<unsigned>(r->ropeId));
    ASSERT_EQ(rs->ropes[0].nodes.size(), 5u);
    EXPECT_EQ(rs->ropes[0].nodes.front(), (tc::vec3{0, 4, 0}));
    EXPECT_EQ(rs->ropes[0].nodes.back(), (tc::vec3{10, 4, 0}));

    zun::packet added;
    r->writeAdd(added);
    EXPECT_EQ(decode(added).get<tc::addOrRemoveRope>()->nodeCount, 5u);
}

TEST_F(writersWorld, objectAnnouncementsAndSounds)
{
    addClient();
    recorder.take();
    // The three floats come back as the tint 0.5, 0.25, 1.
    dynamic* d = world->addDynamic(avatar->typeIndex, 0.5f, 0.25f, 1);
    world->setShapeName(d, "Bob", 1, 0, 0);
    // The green 0.5 arrives as the byte 127.
    d->setNodeColor("head", btVector3(1, 0.5, 0), world.get());
    itemType* tool = toolType("Wrench");
    item* it = world->addItem(tool, 0, 5, 0);
    ASSERT_TRUE(world->pickUpItem(d, it, 2, world->clients[0]));
    // The first vector is expected as the colour and the second as the position.
    light* lamp = world->addLight(btVector3(1, 2, 3), btVector3(4, 5, 6), false);
    // These are set after the add message was recorded, so only the resend via writeAdd carries
    // them.
    lamp->spotlight = true;
    lamp->spotDirection[3] = 0.5;
    emitterType* sparks = namedEmitterType("sparks");
    sparks->uiName = "Sparks";
    emitter* e = world->addEmitter(sparks, 1, 2, 3, false);
    world->addSoundType("Beep", "beep.wav");
    world->playSound("Beep", 1.5f, 0.5f);
    world->playSound("Beep", 1, 2, 3, 1, 1);
    int loop = world->startSoundLoop(1, 7, 8, 9, 2);
    world->stopSoundLoop(loop);
    std::vector<tc::serverMessage> got = decodeAll();

    // Returns the nth decoded message of type t, counting only matches, or null if there are
    // fewer.
    auto find = [&](tc::serverType t, std::size_t nth = 0) -> const tc::serverMessage* {
        for (const tc::serverMessage& m : got)
            if (m.is(t) && nth-- == 0)
                return &m;
        return nullptr;
    };
    const auto* dynamicAdd = find(tc::serverType::addOrRemoveDynamic)->get<tc::addOrRemoveDynamic>();
    EXPECT_TRUE(dynamicAdd->add);
    EXPECT_EQ(dynamicAdd->netId, static_cast<unsigned>(d->netId));
    EXPECT_EQ(dynamicAdd->tint, (tc::colour3{0.5f, 0.25f, 1}));
    EXPECT_EQ(find(tc::serverType::dynamicShapeName)->get<tc::dynamicShapeName>()->name, "Bob");
    const auto* nodes = find(tc::serverType::nodeColors)->get<tc::nodeColors>();
    ASSERT_EQ(nodes->nodes.size(), 1u);
    EXPECT_EQ(nodes->nodes[0].g, 127);
    const auto* itemAdd = find(tc::serverType::addOrRemoveItem)->get<tc::addOrRemoveItem>();
    EXPECT_EQ(itemAdd->itemTypeId, static_cast<unsigned>(tool->itemTypeId));
    EXPECT_EQ(itemAdd->netId, static_cast<unsigned>(it->netId));
    const auto* slot = find(tc::serverType::inventorySlot)->get<tc::inventorySlot>();
    EXPECT_EQ(slot->slot, 2u);
    EXPECT_TRUE(slot->filled);
    const auto* lightAdd = find(tc::serverType::addOrRemoveLight)->get<tc::addOrRemoveLight>();
    EXPECT_EQ(lightAdd->attachment, 0u);
    EXPECT_EQ(lightAdd->position, (tc::vec3{4, 5, 6}));
    EXPECT_EQ(lightAdd->colour, (tc::colour3{1, 2, 3}));
    EXPECT_FALSE(lightAdd->spotlight) << "sent before the spotlight was set";
    zun::packet resent;
    lamp->writeAdd(resent);
    EXPECT_EQ(decode(resent).get<tc::addOrRemoveLight>()->spotDirection[3], 0.5f);
    const auto* emitterAdd = find(tc::serverType::addOrRemoveEmitter)->get<tc::addOrRemoveEmitter>();
    EXPECT_EQ(emitterAdd->netId, static_cast<uint32_t>(e->netId));
    EXPECT_EQ(emitterAdd->attachment, 2u);
    EXPECT_EQ(emitterAdd->position, (tc::vec3{1, 2, 3}));
    zun::packet definition;
    sparks->writeDefinition(definition);
    EXPECT_EQ(decode(definition).get<tc::defineParticleOrEmitterType>()->uiName, std::optional<std::string>("Sparks"));
    const auto* sound = find(tc::serverType::defineSoundType)->get<tc::defineSoundType>();
    EXPECT_EQ(sound->name, "Beep");
    EXPECT_EQ(sound->index, 1u);
    // The three startSound messages come in call order: plain with pitch 1.5, positional, then the
    // positional loop with the returned id.
    EXPECT_EQ(find(tc::serverType::startSound, 0)->get<tc::startSound>()->form, tc::soundForm::plain);
    EXPECT_EQ(find(tc::serverType::startSound, 0)->get<tc::startSound>()->pitch, 1.5f);
    EXPECT_EQ(find(tc::serverType::startSound, 1)->get<tc::startSound>()->form, tc::soundForm::positional);
    const auto* loopStart = find(tc::serverType::startSound, 2)->get<tc::startSound>();
    EXPECT_EQ(loopStart->form, tc::soundForm::positionalLoop);
    EXPECT_EQ(loopStart->loopId, static_cast<uint32_t>(loop));
    EXPECT_EQ(loopStart->position, (tc::vec3{7, 8, 9}));
    const tc::namedCommand* stop = nullptr;
    // stopSoundLoop records a named command "stopLoop" whose count is the loop id. The last such
    // message wins.
    for (const tc::serverMessage& m : got)
        if (m.command("stopLoop"))
            stop = m.command("stopLoop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->count, static_cast<uint32_t>(loop));
}

TEST_F(writersWorld, typeDefinitions)
{
    clientData* client = addClient();
    recorder.take();
    avatar->descriptionPath = "assets/brickhead/player.txt";
    avatar->modelParam = 3;
    avatar->animations.push_back({1, 20, 1.5f, "walk"});
    // The three sends each record one message, checked in order: the dynamic type, the item type,
    // then the special brick types.
    avatar->sendTypeToClient(*world, client->handle, avatar->typeIndex);
    itemType* gun = toolType("Gun");
    gun->itemFlag = false;
    gun->iconPath = "assets/gun/icon.png";
    gun->sendToClient(*world, client->handle);
    catalogue->sendTypesToClient(*world, client->handle);
    std::vector<tc::serverMessage> got = decodeAll();
    ASSERT_EQ(got.size(), 3u);

    const auto* type = got[0].get<tc::defineDynamicType>();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->path, "assets/brickhead/player.txt");
    EXPECT_EQ(type->modelParam, 3u);
    ASSERT_EQ(type->animations.size(), 1u);
    EXPECT_EQ(type->animations[0].endFrame, 20u);
    const auto* item = got[1].get<tc::defineItemType>();
    EXPECT_EQ(item->displayName, "Gun");
    EXPECT_FALSE(item->flag);
    EXPECT_FALSE(item->extraB.has_value());
    EXPECT_EQ(item->icon, "assets/gun/icon.png");
    EXPECT_EQ(item->heldRotation[0], 1.0f);
    // One special type is expected, id 0, named after the catalogue's first brick type.
    const auto* special = got[2].get<tc::defineSpecialBrickTypes>();
    ASSERT_EQ(special->types.size(), 1u);
    EXPECT_EQ(special->types[0].id, 0u);
    EXPECT_EQ(special->types[0].name, catalogue->brickTypes[0]->typeName);
}
