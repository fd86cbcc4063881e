#pragma once
// Items: dynamics that can be picked up, held and fired, and their types.

#include "dynamic.h"

#include <cstdint>
#include <optional>
#include <string>

class dynamicType;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned defineItemTypeType = 17;
inline constexpr unsigned addOrRemoveItemType = 18;
inline constexpr unsigned inventorySlotType = 22;

class itemType {
public:
    // w, x, y, z
    float heldRotation[4] = {1, 0, 0, 0};
    float heldOffset[3] = {0, 0, 0};
    int32_t itemTypeId;
    int32_t extraByteA = -1;
    int32_t extraByteB = -1;
    bool itemFlag = true;
    std::string displayName;
    std::string iconPath;
    dynamicType* model;

    itemType(dynamicType* modelType, int id) : itemTypeId(id), model(modelType) {}
    // `defineItemType` to one client, reliably.
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) const;
};

ATTRIBUTE_ALIGNED16(class) item : public dynamic {
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    uint32_t lastUseMs = 0;
    bool raycastOnFire = false;
    int32_t fireAnim = -1;
    float fireAnimSpeed = 1.0f;
    int32_t fireSound = -1;
    float fireSoundPitch = 1.0f;
    float fireSoundGain = 1.0f;
    int32_t fireEmitter = -1;
    std::string fireEmitterMesh;
    int32_t cooldownMs = 0;
    std::optional<uint32_t> lastFireMs; // empty until the first shot
    bool bulletTrail = true;
    btVector3 trailColor{1, 0.5, 0};
    float trailValue = 1.0f;
    bool holstered = false;
    bool fired = false;
    dynamic* holder = nullptr;
    itemType* itemKind;

    item(itemType* type, btDynamicsWorld* world, int netId, int typeId);
    ~item() override = default;

    // The add form of `addOrRemoveItem`.
    void writeAdd(zun::packet& p) const override;
    void sendToClient(unifiedWorld& world, zun::serverClientHandle* handle) override;
    void addToPacket(zun::packet* p) const override;
    int getPacketBits() const override;
};

// The item-setting commands clients keep per item; `set` false writes the
// clear form where there is one.
zun::packet itemFireAnimCommand(const item& it, bool set);
zun::packet itemFireSoundCommand(const item& it, bool set);
zun::packet itemFireEmitterCommand(const item& it, bool set);
zun::packet itemCooldownCommand(const item& it);
zun::packet itemBulletTrailCommand(const item& it);
// `inventorySlot`: what fills one slot of the receiver's inventory (null:
// nothing).
zun::packet inventorySlotMessage(int slot, const item* filled);
