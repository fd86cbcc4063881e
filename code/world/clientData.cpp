/*
 * Builds the server-to-client messages of one player's record and sends each through the owning
 * world's sendToClient. Each message begins with a 5-bit type. Control and text messages add a
 * 2-bit sub-type from the helpers below. Every body is appended in a fixed order that the client
 * must read back in the same order. setControlling and forceTransformUpdate describe the
 * controlled body, sendPing stamps the ping state (id, send time, awaiting flag) kept on the
 * record, and sendCameraDetails packs the camera fields of the record.
 */
#include "clientData.h"

#include "brickCar.h"
#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "packet.h"
#include "unifiedWorld.h"

namespace {

// Writes x, y and z as three floats, narrowing each from Bullet's btScalar.
void writeVector(zun::packet& p, const btVector3& v)
{
    p.writeFloat(static_cast<float>(v.x()));
    p.writeFloat(static_cast<float>(v.y()));
    p.writeFloat(static_cast<float>(v.z()));
}

// The header shared by every control message is the type in 5 bits and the sub-type in 2, which
// holds all four controlSubType values (0 to 3).
zun::packet controlMessage(controlSubType sub)
{
    zun::packet p;
    p.writeUInt(controlStateType, 5);
    p.writeUInt(static_cast<unsigned>(sub), 2);
    return p;
}

} // namespace

// Writes the same 5+2 bit header as controlMessage, but is declared in the header so other code
// can start text messages.
zun::packet textMessage(textSubType sub)
{
    zun::packet p;
    p.writeUInt(textMessageType, 5);
    p.writeUInt(static_cast<unsigned>(sub), 2);
    return p;
}

void clientData::setControlling(dynamic* target)
{
    // Only a different previous body is told to stop; re-controlling the same body skips the stop
    // but still sends a fresh start below.
    if (player && player != target) {
        player->playerFlag = false;
        zun::packet stop = controlMessage(controlSubType::stopControlling);
        stop.writeUInt(static_cast<uint32_t>(player->netId), dynamicIdBits);
        world->sendToClient(this, stop);
    }
    // A null target leaves the record controlling nothing, after the stop above if there was a
    // body.
    player = target;
    if (!target)
        return;
    target->playerFlag = true;
    zun::packet start = controlMessage(controlSubType::startControlling);
    start.writeUInt(static_cast<uint32_t>(target->netId), dynamicIdBits);
    // A body without a model type sends zero extents and a zero centre rather than omitting them,
    // so the message layout stays the same.
    btVector3 half(0, 0, 0), centre(0, 0, 0);
    if (target->modelType) {
        half = target->modelType->halfExtents;
        centre = target->modelType->boxCentre;
    }
    writeVector(start, half);
    writeVector(start, centre);
    writeVector(start, target->position());
    start.writeBit(canJet);
    world->sendToClient(this, start);
}

void clientData::forceTransformUpdate()
{
    if (!player)
        return;
    zun::packet update = controlMessage(controlSubType::transformUpdate);
    // Rotation goes out as a quaternion in w, x, y, z order, followed by the linear velocity and
    // the jet flag.
    const btTransform& transform = player->getWorldTransform();
    writeVector(update, transform.getOrigin());
    btQuaternion rotation;
    transform.getBasis().getRotation(rotation);
    update.writeFloat(static_cast<float>(rotation.w()));
    update.writeFloat(static_cast<float>(rotation.x()));
    update.writeFloat(static_cast<float>(rotation.y()));
    update.writeFloat(static_cast<float>(rotation.z()));
    writeVector(update, player->getLinearVelocity());
    update.writeBit(canJet);
    world->sendToClient(this, update);
}

void clientData::sendPing()
{
    // pingId is a 32-bit unsigned value written in full, so it wraps to 0 after 4294967295 and the
    // id sent always equals the stored one.
    ++pingId;
    awaitingPing = true;
    pingSentMs = zun::getTicks();
    zun::packet ping;
    ping.writeUInt(pingType, 5);
    ping.writeUInt(pingId, 32);
    world->sendToClient(this, ping);
}

void clientData::message(const std::string& text, const std::string& category)
{
    zun::packet line = textMessage(textSubType::chatLine);
    line.writeString(text);
    line.writeString(category);
    world->sendToClient(this, line);
}

void clientData::bottomPrint(const std::string& text, int ms)
{
    zun::packet line = textMessage(textSubType::bottomPrintLine);
    line.writeString(text);
    // Only the low 16 bits go out, so 70000 ms would arrive as 4464; hence the callers' range.
    line.writeUInt(static_cast<uint32_t>(ms) & 0xFFFF, 16);
    world->sendToClient(this, line);
}

void clientData::sendMountCar()
{
    zun::packet mount = controlMessage(controlSubType::mountCar);
    world->sendToClient(this, mount);
}

void clientData::consoleLine(const std::string& line)
{
    zun::packet message = textMessage(textSubType::consoleLine);
    message.writeString(line);
    world->sendToClient(this, message);
}

void clientData::sendCameraDetails()
{
    zun::packet details;
    details.writeUInt(cameraDetailsType, 5);
    details.writeBit(inAdminOrb);
    // Follow mode needs both the bound flag and a target; a bound camera with no target falls back
    // to sending a fixed position.
    bool follow = cameraBound && cameraTarget;
    details.writeBit(follow);
    if (follow) {
        details.writeUInt(static_cast<uint32_t>(cameraTarget->netId), dynamicIdBits);
        // A seated target reports on its seat's chassis; the bit is set when that object carries
        // chassisTag.
        const btCollisionObject* carrier = cameraTarget->seatChassis ? cameraTarget->seatChassis : cameraTarget;
        details.writeBit(carrier->getUserIndex() == chassisTag);
    } else {
        for (float v : cameraPosition)
            details.writeFloat(v);
        details.writeBit(freeLook);
        // Free look sends no direction; the client reads three direction floats only when the
        // free-look bit is clear.
        if (!freeLook)
            for (float v : cameraDirection)
                details.writeFloat(v);
    }
    // The driven car is sent in both camera modes, after the camera part.
    details.writeBit(drivenCar != nullptr);
    if (drivenCar)
        details.writeUInt(static_cast<uint32_t>(drivenCar->carId), carIdBits);
    world->sendToClient(this, details);
}
