// Items in the world: made, picked up, dropped and removed.

#include "clock.h"
#include "dynamicType.h"
#include "item.h"
#include "logger.h"
#include "unifiedWorld.h"

#include <algorithm>

// Sends one client the type's definition, with fields in wire order: the type id, then the model's
// type index (0 when there is no model), then the flag and the optional bytes. Each optional byte
// is preceded by a presence bit and is written only when it is not -1. extraByteB is considered
// only when itemFlag is false. Any change to the order must be matched by the reader on the
// client.
void itemType::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const
{
    zun::packet p;
    p.writeUInt(defineItemTypeType, 5);
    p.writeUInt(static_cast<uint32_t>(itemTypeId), typeIdBits);
    p.writeUInt(static_cast<uint32_t>(model ? model->typeIndex : 0), typeIdBits);
    p.writeBit(itemFlag);
    if (!itemFlag) {
        p.writeBit(extraByteB != -1);
        if (extraByteB != -1)
            p.writeUInt(static_cast<uint32_t>(extraByteB), 8);
    }
    p.writeBit(extraByteA != -1);
    if (extraByteA != -1)
        p.writeUInt(static_cast<uint32_t>(extraByteA), 8);
    p.writeString(displayName);
    for (float v : heldOffset)
        p.writeFloat(v);
    p.writeString(iconPath);
    for (float v : heldRotation)
        p.writeFloat(v);
    world.sendToHandle(handle, p);
}

// The creation topic lets this add be tracked like any body's making. The true bit marks an add,
// as the false bit in removeItem marks a removal.
void item::writeAdd(zun::packet& p) const
{
    p.topic = creationOf(topicKind::body, netId);
    p.writeUInt(addOrRemoveItemType, 5);
    p.writeBit(true);
    p.writeUInt(static_cast<uint32_t>(itemKind->itemTypeId), typeIdBits);
    p.writeUInt(static_cast<uint32_t>(netId), dynamicIdBits);
}

void item::sendToClient(unifiedWorld& world, zun::serverClientHandle* handle)
{
    sendForm(world, handle, *this, &item::writeAdd);
}

// Makes and registers an item without telling any client; callers place it and announce it.
// Returns null for a null type, for a type without a model (this case is logged), or when no
// dynamic id is free.
item* unifiedWorld::makeItem(itemType* type)
{
    if (!type)
        return nullptr;
    if (!type->model || !type->model->hasModel()) {
        zun::error("Item type " + type->displayName + " has no model; no item made.");
        return nullptr;
    }
    if (!freeDynamicId())
        return nullptr;
    int id = static_cast<int>(dynamicIds.take(nextDynamicId));
    // The dynamic's type index is given the item type id here, not the model's type index.
    item* made = new item(type, physicsWorld, id, type->itemTypeId);
    dynamics.push_back(made);
    items.push_back(made);
    dynamicIds.add(static_cast<uint32_t>(id), made);
    return made;
}

// The item is placed, with no rotation, before it is announced.
item* unifiedWorld::addItem(itemType* type, float x, float y, float z)
{
    item* made = makeItem(type);
    if (!made)
        return nullptr;
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(x, y, z));
    made->setWorldTransform(place);
    announceItem(made);
    return made;
}

item* unifiedWorld::addItem(itemType* type)
{
    item* made = makeItem(type);
    if (made)
        announceItem(made);
    return made;
}

// One add packet, built once, goes to every connected client.
void unifiedWorld::announceItem(item* made)
{
    zun::packet p;
    made->writeAdd(p);
    for (clientData* client : clients)
        sendToHandle(client->handle, p);
}

// The slot gets 3 bits, so 0 to 7 fit, though pickUpItem and dropItem use only 0 to 2. The type id
// follows only when the presence bit is set, so a null item writes just the cleared slot.
zun::packet inventorySlotMessage(int slot, const item* filled)
{
    zun::packet p;
    p.writeUInt(inventorySlotType, 5);
    p.writeUInt(static_cast<uint32_t>(slot), 3);
    p.writeBit(filled != nullptr);
    if (filled)
        p.writeUInt(static_cast<uint32_t>(filled->itemKind->itemTypeId), typeIdBits);
    return p;
}

bool unifiedWorld::pickUpItem(dynamic* holder, item* it, int slot, clientData* client)
{
    // An item is never in two inventories, and a slot holds one item.
    if (!holder || !it || slot < 0 || slot > 2 || holder->inventory[slot] || it->holder) {
        zun::error("Cannot put that item into that slot.");
        return false;
    }
    // Each pickup resets the holder's last fire time to now.
    holder->lastFireMs = zun::getTicks();
    // A held item is out of the physics world, where no hinge may reach it.
    removeHingesOf(it);
    if (physicsWorld)
        physicsWorld->removeRigidBody(it);
    it->holder = holder;
    it->holstered = true;
    holder->inventory[slot] = it;
    // Only the client passed in, when one is given, hears of its new slot.
    if (client) {
        zun::packet p = inventorySlotMessage(slot, it);
        sendToClient(client, p);
    }
    return true;
}

void unifiedWorld::dropItem(dynamic* holder, int slot, bool tell)
{
    // A bad or empty slot is ignored without logging.
    if (slot < 0 || slot > 2 || !holder || !holder->inventory[slot])
        return;
    item* it = holder->inventory[slot];
    if (tell) {
        // Only the first client whose player is the holder is told that the slot is now empty.
        for (clientData* client : clients) {
            if (client->player == holder) {
                zun::packet p = inventorySlotMessage(slot, nullptr);
                sendToClient(client, p);
                break;
            }
        }
    }
    dynamic* thrower = it->holder ? it->holder : holder;
    const btTransform& from = thrower->getWorldTransform();
    // f is the thrower's local z axis scaled by 5. The item goes 5 units the other way
    // horizontally and 3 up. For an identity basis, f is (0,0,5), so the item is placed at origin
    // plus (0,3,-5) with velocity (0,0,-12.5). The velocity keeps f's y sign while x and z are
    // negated.
    btVector3 f = from.getBasis() * btVector3(0, 0, 5);
    btTransform place;
    place.setBasis(from.getBasis());
    place.setOrigin(from.getOrigin() + btVector3(-f.x(), 3, -f.z()));
    it->setWorldTransform(place);
    it->setLinearVelocity(2.5 * btVector3(-f.x(), static_cast<float>(f.y()), -f.z()));
    // The item is back in the physics world, forced awake and refreshed before its slot and holder
    // are cleared.
    if (physicsWorld)
        physicsWorld->addRigidBody(it);
    it->activate(true);
    refreshPhysicsObject(it);
    holder->inventory[slot] = nullptr;
    it->holder = nullptr;
}

void unifiedWorld::noteDroppedItem(clientData* dropper, item* dropped)
{
    if (!dropper)
        return;
    // Keeps, per client, the items it dropped that still lie free, capped at
    // maxDroppedItemsPerClient.
    auto& free = dropper->droppedItems;
    // Picked up again or removed, an item no longer counts.
    std::erase_if(free, [this](const worldRef<item>& r) { return itemByNetId(r.id) != r.at || r.at->holder; });
    // A null drop, or one already gone or held, only prunes and trims the list.
    if (dropped && itemByNetId(dropped->netId) == dropped && !dropped->holder)
        free.push_back({dropped, dropped->netId});
    // The oldest drops sit at the front, so with the list full, one more drop removes the first
    // item from the world.
    while (free.size() > maxDroppedItemsPerClient) {
        item* oldest = free.front().at;
        free.erase(free.begin());
        removeItem(oldest);
    }
}

void unifiedWorld::removeItem(item* it)
{
    if (!it)
        return;
    // Only its holder's slots can hold it.
    if (dynamic* holder = it->holder)
        for (int slot = 0; slot < 3; ++slot)
            if (holder->inventory[slot] == it)
                dropItem(holder, slot, true);
    auto listed = std::find(items.begin(), items.end(), it);
    if (listed != items.end())
        items.erase(listed);
    zun::packet removal;
    removal.topic = removalOf(topicKind::body, it->netId);
    removal.writeUInt(addOrRemoveItemType, 5);
    removal.writeBit(false);
    removal.writeUInt(static_cast<uint32_t>(it->netId), dynamicIdBits);
    // The removal goes only to the clients that sendToHolders selects for this body's topic,
    // before removeDynamic.
    sendToHolders(topicKind::body, it->netId, removal);
    removeDynamic(it, false);
}

namespace {

// Every item setting command opens with the item and whether it sets or clears.
zun::packet itemCommandHead(const char* command, const item& it, bool set)
{
    zun::packet p = namedCommand(command);
    p.writeUInt(static_cast<uint32_t>(it.netId), dynamicIdBits);
    p.writeBit(set);
    return p;
}

} // namespace

// The set bit in the head decides whether the animation id and speed follow; the clear form is the
// head alone.
zun::packet itemFireAnimCommand(const item& it, bool set)
{
    zun::packet p = itemCommandHead("setItemFireAnim", it, set);
    if (set) {
        p.writeUInt(static_cast<uint32_t>(it.fireAnim), typeIdBits);
        p.writeFloat(it.fireAnimSpeed);
    }
    return p;
}

// When set, the sound id, pitch and gain follow; otherwise only the head is sent.
zun::packet itemFireSoundCommand(const item& it, bool set)
{
    zun::packet p = itemCommandHead("setItemFireSound", it, set);
    if (set) {
        p.writeUInt(static_cast<uint32_t>(it.fireSound), soundIdBits);
        p.writeFloat(it.fireSoundPitch);
        p.writeFloat(it.fireSoundGain);
    }
    return p;
}

// When set, the emitter id and its mesh name follow the head.
zun::packet itemFireEmitterCommand(const item& it, bool set)
{
    zun::packet p = itemCommandHead("setItemFireEmitter", it, set);
    if (set) {
        p.writeUInt(static_cast<uint32_t>(it.fireEmitter), typeIdBits);
        p.writeString(it.fireEmitterMesh);
    }
    return p;
}

// There is no set bit: the cooldown is always written, in 16 bits, so it spans 0 to 65535 ms.
zun::packet itemCooldownCommand(const item& it)
{
    zun::packet p = namedCommand("setItemCooldown");
    p.writeUInt(static_cast<uint32_t>(it.netId), dynamicIdBits);
    p.writeUInt(static_cast<uint32_t>(it.cooldownMs), 16);
    return p;
}

// The trail flag, three colour floats and trailValue are written whether the trail is on or off.
zun::packet itemBulletTrailCommand(const item& it)
{
    zun::packet p = namedCommand("setItemBulletTrail");
    p.writeUInt(static_cast<uint32_t>(it.netId), dynamicIdBits);
    p.writeBit(it.bulletTrail);
    for (int i = 0; i < 3; ++i)
        p.writeFloat(static_cast<float>(it.trailColor[i]));
    p.writeFloat(it.trailValue);
    return p;
}
