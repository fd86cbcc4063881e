/*
 * Checks how a client's camera state is encoded by sendCameraDetails. The fixture builds a
 * stand-alone chassis body and a car of id 777 that points at it, and registers that car in the
 * world's car list. Each test sets a client's camera fields, sends, and takes the recorded
 * messages. readCamera then decodes them bit by bit into a cameraMessage, which compares field by
 * field through the defaulted equality. operator<< prints that struct, so a failed comparison
 * shows every decoded field.
 */
#include "brickCar.h"
#include "worldFixture.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using testsupport::worldFixture;

namespace {

struct cameraWorld : worldFixture {
    // Box type shared by the chassis and every body the tests add, so their type index matches.
    dynamicType* avatar = nullptr;
    // Owned by the fixture and deleted in TearDown; it is never added to the world's dynamics
    // list.
    dynamic* chassis = nullptr;
    // Lives inside the fixture, so the world only borrows its address and must drop it before the
    // fixture goes away.
    brickCar car;

    void SetUp() override
    {
        worldFixture::SetUp();
        avatar = boxType();
        // A car's chassis is not among the world's dynamics.
        chassis = new dynamic(1.0, avatar->motionState, avatar->shape, btVector3(1, 1, 1), 300, nullptr);
        // Tag 66 makes a body count as a car chassis for the in-car bit: following this body, or a
        // body seated on it, sets the bit (see messageForms).
        chassis->setUserIndex(66);
        car.chassis = chassis;
        car.carId = 777;
        world->brickCars.push_back(&car);
    }

    void TearDown() override
    {
        // Clients, seated bodies and the car list are all cleared of the chassis and car before
        // the chassis is deleted, so no world state points at freed memory when the base fixture
        // tears the world down.
        for (clientData* c : world->clients) {
            c->drivenCar = nullptr;
            if (c->cameraTarget == chassis)
                c->cameraTarget = nullptr;
        }
        for (dynamic* d : world->dynamics)
            d->seatChassis = nullptr;
        std::erase(world->brickCars, &car);
        delete chassis;
        worldFixture::TearDown();
    }
};

// What a cameraDetails message says, read field by field as its flags
// dictate.
struct cameraMessage {
    bool orb = false;
    bool follow = false;
    unsigned target = 0;
    bool inCar = false;
    std::vector<float> position;
    bool freeLook = false;
    std::vector<float> direction;
    std::optional<unsigned> car;
    bool operator==(const cameraMessage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const cameraMessage& m)
{
    out << "orb " << m.orb << " follow " << m.follow << " target " << m.target << " inCar " << m.inCar << " pos";
    for (float v : m.position)
        out << " " << v;
    out << " free " << m.freeLook << " dir";
    for (float v : m.direction)
        out << " " << v;
    out << " car " << (m.car ? std::to_string(*m.car) : "none");
    return out;
}

// The layout read here: a 5-bit type that must be 4, the orb bit and the follow bit. Following
// adds a 12-bit target id and the in-car bit. Otherwise come three floats of position, the
// free-look bit and, only when free look is off, three floats of direction. A driving bit closes
// the message, with a 10-bit car id after it when set.
cameraMessage readCamera(const testsupport::recordedMessage& m)
{
    zun::packet p = m.reader();
    cameraMessage out;
    EXPECT_EQ(p.readUInt(5), 4u);
    out.orb = p.readBit();
    out.follow = p.readBit();
    if (out.follow) {
        out.target = static_cast<unsigned>(p.readUInt(12));
        out.inCar = p.readBit();
    } else {
        for (int i = 0; i < 3; ++i)
            out.position.push_back(p.readFloat());
        out.freeLook = p.readBit();
        if (!out.freeLook)
            for (int i = 0; i < 3; ++i)
                out.direction.push_back(p.readFloat());
    }
    if (p.readBit())
        out.car = static_cast<unsigned>(p.readUInt(10));
    // Ending at exactly the written length catches both extra and missing fields.
    EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos()) << "the message has bits left over or is short";
    return out;
}

} // namespace

TEST_F(cameraWorld, messageForms)
{
    clientData* c = addClient();
    // The three bodies below get ids 4000, 4001 and 4002, the targets the forms expect.
    world->nextDynamicId = 4000;
    dynamic* walker = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    dynamic* seated = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    dynamic* seatedInAProp = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    seated->seatChassis = chassis;
    // A seat that is not a car's chassis gives no in-car bit, whatever the
    // passenger's own tag.
    dynamic* propSeat = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    seatedInAProp->seatChassis = propSeat;
    seatedInAProp->setUserIndex(66);
    // Drops whatever adding the bodies sent, so each loop pass sees only its camera message.
    recorder.take();

    struct form {
        const char* name;
        bool orb;
        bool bound;
        dynamic* target;
        bool freeLook;
        bool driving;
        cameraMessage expected;
    };
    const std::vector<float> pos{1.5f, -2, 300};
    const std::vector<float> dir{0, -1, 0.25f};
    // Follow is set only when the camera is bound and has a target. When it is unbound, or in the
    // orb, the position is sent, and the direction is sent only with free look off.
    const form forms[] = {
        {"follows a walker", false, true, walker, true, false, {false, true, 4000, false, {}, false, {}, {}}},
        {"follows a seated player", false, true, seated, true, false, {false, true, 4001, true, {}, false, {}, {}}},
        {"follows the chassis itself", false, true, chassis, true, false, {false, true, 300, true, {}, false, {}, {}}},
        {"seat that is no car", false, true, seatedInAProp, true, false, {false, true, 4002, false, {}, false, {}, {}}},
        {"bound without a target", false, true, nullptr, false, false, {false, false, 0, false, pos, false, dir, {}}},
        {"a target but not bound", false, false, walker, true, false, {false, false, 0, false, pos, true, {}, {}}},
        {"free look off", false, false, nullptr, false, false, {false, false, 0, false, pos, false, dir, {}}},
        {"in the orb", true, false, nullptr, true, false, {true, false, 0, false, pos, true, {}, {}}},
        {"driving", false, true, seated, true, true, {false, true, 4001, true, {}, false, {}, 777u}},
        {"driving, camera free", false, false, nullptr, false, true, {false, false, 0, false, pos, false, dir, 777u}},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.name);
        c->inAdminOrb = f.orb;
        c->cameraBound = f.bound;
        c->cameraTarget = f.target;
        c->freeLook = f.freeLook;
        // Every form sends the same position and direction, so the expectations can name pos and
        // dir directly.
        std::copy(pos.begin(), pos.end(), c->cameraPosition);
        std::copy(dir.begin(), dir.end(), c->cameraDirection);
        c->drivenCar = f.driving ? &car : nullptr;
        c->cameraDirty = true;
        c->sendCameraDetails();
        auto sent = recorder.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, c->handle);
        EXPECT_TRUE(sent[0].reliable);
        EXPECT_EQ(readCamera(sent[0]), f.expected);
        EXPECT_TRUE(c->cameraDirty); // the caller clears it
    }
    c->cameraTarget = nullptr;
}

TEST_F(cameraWorld, aCameraNeverSetSendsZeros)
{
    clientData* c = addClient();
    c->freeLook = false;
    c->sendCameraDetails();
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(readCamera(sent[0]),
              (cameraMessage{false, false, 0, false, {0, 0, 0}, false, {0, 0, 0}, std::nullopt}));
    // 5 + 1 + 1 + 96 + 1 + 96, then the single clear driving bit.
    EXPECT_EQ(sent[0].message.getStreamPos(), 201u);
}
