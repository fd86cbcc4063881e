/*
 * Builds named message sequences that start from the begun game session, aimed from where the
 * guest stands. Small helpers turn kit placements into world points, build a fire input towards a
 * point, and put together a saved car to load. The plays pick kit entries by index in the order
 * planKit lays them out: floor, body plate, seat, then the wheels.
 */
#include "gameSeeds.h"

#include "clientData.h"
#include "dynamic.h"
#include "gameMessages.h"

namespace fuzz {

namespace {

testclient::vec3 vec(const btVector3& v)
{
    return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}

// Grid X and Z are used as they are, and grid Y is scaled by 0.4 per plate, as the floor's height
// is in gameSession. For example, gridY 53 gives a height of 21.2.
btVector3 centreOf(const testclient::brickPlacement& b)
{
    return btVector3(b.gridX, b.gridY * 0.4, b.gridZ);
}

// The aim is target minus eye, not normalised here, so the vector also carries the distance from
// the eye to the target.
zun::packet fire(unsigned slot, const btVector3& eye, const btVector3& target)
{
    testclient::playerInputState input;
    input.fire = true;
    input.slot = slot;
    input.direction = vec(target - eye);
    return testclient::playerInput(input);
}

// The car sits 23 up and 10 grid units past the floor's centre in Z. Its body is 6 by 10 and 2
// plates high, with the seat 0.8 up and 1 forward. Each of the four corner combinations of x and z
// at ±4 adds a wheel twice: as a special brick at angle 1, and as a wheel record of radius 1.2 at
// the same x and z.
testclient::savedCar kitCar(const gameSession& game, bool asVehicle)
{
    testclient::savedCar car;
    car.asVehicle = asVehicle;
    car.position = {static_cast<float>(game.floorX), 23, static_cast<float>(game.floorZ + 10)};
    testclient::carBasicBrick body;
    body.width = 6;
    body.heightPlates = 2;
    body.length = 10;
    car.basic = {body};
    testclient::carSpecialBrick seat;
    seat.typeId = game.seatTypeId;
    seat.position = {0, 0.8f, 1};
    car.special = {seat};
    for (float x : {-4.0f, 4.0f})
        for (float z : {-4.0f, 4.0f}) {
            testclient::carSpecialBrick wheel;
            wheel.typeId = game.wheelTypeId;
            wheel.position = {x, -0.8f, z};
            wheel.angle = 1;
            car.special.push_back(wheel);
            testclient::carWheel w;
            w.radius = 1.2f;
            w.carPosition = {x, -0.1f, z};
            w.typeId = game.wheelTypeId;
            car.wheels.push_back(w);
        }
    return car;
}

} // namespace

std::vector<namedPlay> deepPlays(gameSession& game)
{
    using namespace testclient;
    // begin() comes first, so that the eye point and the kit are those of the starting state every
    // play is replayed from.
    game.begin();
    const btVector3 eye = game.guest()->player->eyePoint();
    const std::vector<brickPlacement> kit = game.kit();
    // Index 0 is the floor, so 1, 2 and 3 are the body plate, the seat and the first wheel.
    const btVector3 body = centreOf(kit[1]);
    const btVector3 seat = centreOf(kit[2]);
    const btVector3 wheel = centreOf(kit[3]);
    brickSettings lit;
    lit.name = "door";
    lit.loopSound = 3;
    lit.light = lightSettings{{1, 0.5f, 0.25f}, true, 30, 10, 20};

    std::vector<namedPlay> plays;
    plays.push_back({"luaAccessEvalAndOrb",
                     {luaAccessRequest(evalDigest()), evalCode(evalDigest(), "print(1)"), adminOrbEnter(),
                      adminOrbLeave(vec(body + btVector3(0, 4, 0)))}});
    plays.push_back({"wrenchBrickForm", {fire(wrenchSlot, eye, body), submitBrickWrench(lit)}});
    plays.push_back({"wrenchWheelForm", {fire(wrenchSlot, eye, wheel), submitWheelWrench({})}});
    plays.push_back({"wrenchSteeringForm", {fire(wrenchSlot, eye, seat), submitSteeringWrench({})}});
    plays.push_back({"hammerAndUndo", {fire(hammerSlot, eye, wheel), undoBrick(), clickRay(true, vec(eye), vec(body - eye))}});
    // The box holds the kit and not the floor under it.
    const btVector3 low = body - btVector3(6, 0.2, 7);
    // The box spans 6 either way of the body in X and 7 in Z, from 0.2 below its centre to 3
    // above.
    const btVector3 high = body + btVector3(6, 3, 7);
    playerInputState forward;
    forward.keys = keyForward;
    forward.direction = vec(body - eye);
    plays.push_back({"sliceDriveAndWrench",
                     {selectionBox(vec(low), vec(high)), clickRay(false, vec(eye), vec(body - eye)),
                      playerInput(forward), playerInput(forward), clickRay(false, vec(eye), vec(body - eye)),
                      fire(wrenchSlot, eye, body)}});
    // The same car is loaded both ways, so the two plays differ only in asVehicle.
    for (bool asVehicle : {true, false}) {
        std::vector<zun::packet> load = loadCarMessages(kitCar(game, asVehicle));
        plays.push_back({asVehicle ? "loadCarAsVehicle" : "loadCarAsBricks", load});
    }
    return plays;
}

} // namespace fuzz
