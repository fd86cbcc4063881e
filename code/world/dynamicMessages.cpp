// A dynamic's own messages: its add form, node colours and player setup.

#include "dynamic.h"

#include "brick.h"
#include "dynamicType.h"
#include "packet.h"
#include "unifiedWorld.h"

#include <algorithm>

void dynamic::makePlayer()
{
    setActivationState(DISABLE_DEACTIVATION);
    playerFlag = true;
    setFriction(1.0);
    setRestitution(0.5);
    setAngularFactor(btVector3(0, 0, 0));
}

btVector3 dynamic::eyePoint() const
{
    btVector3 eye = position();
    if (modelType)
        eye += btVector3(modelType->hitOffset[0], modelType->hitOffset[1], modelType->hitOffset[2]);
    return eye;
}

void dynamic::writeAdd(zun::packet& p) const
{
    p.topic = creationOf(topicKind::body, netId);
    p.writeUInt(addOrRemoveDynamicType, 5);
    p.writeUInt(static_cast<uint32_t>(netId), dynamicIdBits);
    p.writeBit(true);
    p.writeUInt(static_cast<uint32_t>(typeId), typeIdBits);
    for (float c : tintColor)
        p.writeFloat(c);
}

void dynamic::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle)
{
    sendForm(world, handle, *this, &dynamic::writeAdd);
}

namespace {

constexpr std::size_t nodeColorsHeaderBits = 5 + 12 + 7 + 7;

std::size_t nodeBits(const std::string& name)
{
    return zun::lengthPrefixedString(name).buffer.size() * 8 + 24;
}

void writeNodeColor(zun::packet* p, const std::string& name, const btVector3& color)
{
    p->writeString(name);
    for (int i = 0; i < 3; ++i)
        p->writeUInt(colorByte(static_cast<float>(color[i])), 8);
}

// The message's type, the dynamic and its appearance, and the node count.
void writeNodeColorsHead(zun::packet* p, const dynamic& d, std::size_t count)
{
    p->topic = topicAbout(topicKind::body, d.netId);
    p->writeUInt(nodeColorsType, 5);
    p->writeUInt(static_cast<uint32_t>(d.netId), dynamicIdBits);
    p->writeUInt(static_cast<uint32_t>(d.appearance), 7);
    p->writeUInt(count, 7);
}

} // namespace

void dynamic::nodeColorsPacket(zun::packet* p) const
{
    if (nodeNames.empty())
        return;
    std::size_t count = std::min(nodeNames.size(), maxNodeColors);
    writeNodeColorsHead(p, *this, count);
    // Every node: a newer one restates all of this.
    p->topic.aspect = nodeColours;
    for (std::size_t i = 0; i < count; ++i)
        writeNodeColor(p, nodeNames[i], nodeColorValues[i]);
}

std::size_t dynamic::nodeColorsBits() const
{
    std::size_t bits = nodeColorsHeaderBits;
    for (const std::string& name : nodeNames)
        bits += nodeBits(name);
    return bits;
}

bool dynamic::setNodeColor(const std::string& name, const btVector3& color, unifiedWorld* world)
{
    if (name.empty())
        return false;
    auto it = std::find(nodeNames.begin(), nodeNames.end(), name);
    // A node keeps its place in the list for the body's life.
    const std::size_t node = static_cast<std::size_t>(it - nodeNames.begin());
    if (it != nodeNames.end()) {
        nodeColorValues[node] = color;
    } else {
        // The caller logs the refusal: it knows whose colours these are.
        if (nodeNames.size() >= maxNodeColors || nodeColorsBits() + nodeBits(name) > nodeColorsBudgetBits)
            return false;
        nodeNames.push_back(name);
        nodeColorValues.push_back(color);
    }
    if (world) {
        zun::packet p;
        writeNodeColorsHead(&p, *this, 1);
        // A newer colour of the same node, or of all, replaces one not yet sent.
        p.topic.aspect = nodeColours;
        p.topic.aspectPart = static_cast<uint32_t>(node) + 1;
        writeNodeColor(&p, name, color);
        world->sendToHolders(topicKind::body, netId, p);
    }
    return true;
}
