#pragma once
// A world with physics, a catalogue holding a wheel type and a steering type,
// and the bricks of a small car that compiles.

#include "brickCar.h"
#include "brickType.h"
#include "physicsWorld.h"
#include "worldFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// Adds a special type of that size to the catalogue, a wheel when asked
// (as a script would flag it); its type id.
inline int addSpecialType(brickLoader& catalogue, const std::string& alias, int w, int h, int l, bool wheel)
{
    auto* type = new brickType();
    type->alias = alias;
    type->special = true;
    type->isWheel = wheel;
    EXPECT_TRUE(type->init(w, h, l, catalogue.boxShapes));
    catalogue.brickTypes.push_back(type);
    return static_cast<int>(catalogue.brickTypes.size()) - 1;
}

// A brick of a special type, not yet in the world.
template <typename kind>
kind* specialBrick(const brickLoader& catalogue, int typeId, int x, int y, int z, int angle)
{
    kind* b = new kind();
    const brickType* type = catalogue.brickTypes[static_cast<std::size_t>(typeId)];
    b->special = true;
    b->specialTypeId = typeId;
    b->widthStuds = type->widthStuds;
    b->heightPlates = type->heightPlates;
    b->lengthStuds = type->lengthStuds;
    b->gridX = static_cast<int16_t>(x);
    b->gridY = static_cast<uint16_t>(y);
    b->gridZ = static_cast<int16_t>(z);
    b->angleId = angle;
    b->color[0] = b->color[3] = 1;
    return b;
}

struct carWorld : worldFixture {
    int wheelType = -1;
    int steeringType = -1;
    // Standard output of the last compilation.
    std::string compileOutput;

    void SetUp() override
    {
        worldFixture::SetUp();
        withPhysics();
        withCatalogue();
        wheelType = addSpecialType("wheel", 2, 6, 2, true);
        steeringType = addSpecialType("steering seat", 2, 2, 2, false);
    }

    void TearDown() override
    {
        // The fixture's own clean-up does not know cars.
        removeCars(*world);
        worldFixture::TearDown();
    }

    int addSpecialType(const std::string& alias, int w, int h, int l, bool wheel)
    {
        return testsupport::addSpecialType(*catalogue, alias, w, h, l, wheel);
    }

    template <typename kind>
    kind* special(int typeId, int x, int y, int z, int angle)
    {
        return specialBrick<kind>(*catalogue, typeId, x, y, z, angle);
    }
    wheelBrick* wheelAt(int x, int y, int z, int angle) { return special<wheelBrick>(wheelType, x, y, z, angle); }
    steeringBrick* steeringAt(int x, int y, int z, int angle)
    {
        return special<steeringBrick>(steeringType, x, y, z, angle);
    }

    // A 6 x 10 body plate (2 plates) with its centre at grid (0, 5, 0), the
    // steering brick at (0, 7, 1) and four wheels at (+-4, 3, +-4) turned a
    // quarter turn from it, everything raised by `lift` plates and moved by
    // `dx` studs along x.
    //
    // Sliced, this measures x -3..3, y 1.6..3.2, z -5..5 (centre (0, 2.4, 0)),
    // puts the wheels' car positions at y -0.5 and the bricks' at -0.4 and 0.4,
    // so the height shift is -0.1 and the chassis starts at y 2.3.
    // Order: body, wheel 0, steering, wheels 1 to 3.
    std::vector<brick*> standardBricks(int steeringAngle = 0, int lift = 0, int dx = 0)
    {
        int wheelAngle = (steeringAngle + 1) % 4;
        return {basicBrick(dx, 5 + lift, 0, 6, 2, 10),
                wheelAt(dx - 4, 3 + lift, -4, wheelAngle),
                steeringAt(dx, 7 + lift, 1, steeringAngle),
                wheelAt(dx + 4, 3 + lift, -4, wheelAngle),
                wheelAt(dx - 4, 3 + lift, 4, wheelAngle),
                wheelAt(dx + 4, 3 + lift, 4, wheelAngle)};
    }

    // Compiles a sliced car of these bricks; null (the car deleted) when
    // refused. The console output lands in `compileOutput`.
    brickCar* compileSliced(std::vector<brick*> bricks, float* shiftOut = nullptr)
    {
        auto* car = new brickCar();
        car->carBricks = std::move(bricks);
        return compile(car, false, btVector3(0, 0, 0), shiftOut);
    }

    brickCar* compile(brickCar* car, bool loaded, const btVector3& at, float* shiftOut = nullptr)
    {
        float shift = 12345;
        double position[3] = {at.x(), at.y(), at.z()};
        testing::internal::CaptureStdout();
        bool ok = world->compileBrickCar(car, shift, loaded, position);
        compileOutput = testing::internal::GetCapturedStdout();
        if (shiftOut)
            *shiftOut = shift;
        if (!ok) {
            delete car;
            return nullptr;
        }
        return car;
    }

    brickCar* standardCar(int steeringAngle = 0, int lift = 0, int dx = 0)
    {
        brickCar* car = compileSliced(standardBricks(steeringAngle, lift, dx));
        EXPECT_NE(car, nullptr);
        return car;
    }

    // Runs the physics for `seconds` in the tick's fixed substeps.
    void run(double seconds)
    {
        for (int i = 0; i < static_cast<int>(seconds / physicsSubstep + 0.5); ++i)
            stepPhysics(*world, physicsSubstep);
    }

    // Moves a chassis together with its motion state, which the vehicle
    // reads its wheels' frame from.
    static void placeChassis(brickCar* car, const btTransform& t)
    {
        car->chassis->setWorldTransform(t);
        car->chassis->getMotionState()->setWorldTransform(t);
    }
};

} // namespace testsupport
