#pragma once
// The world registry: the one object that holds all game state, hands out
// net ids and replicates every change to the clients.

#include "brick.h"
#include "clientData.h"
#include "dayNightCycle.h"
#include "fileDescriptor.h"
#include "hinge.h"
#include "idIndex.h"
#include "inputShare.h"
#include "messageSink.h"
#include "messageTopics.h"
#include "scriptEvents.h"
#include "scriptRegistry.h"
#include "RTree.h"
#include "physics.h"
#include "server.h"


#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class brick;
class brickCar;
class brickType;
struct brickNameVector;
class brickLoader;
class dynamic;
class dynamicType;
class emitter;
class emitterType;
class item;
class itemType;
class light;
class particleType;
class rope;
struct lua_State;
typedef void CURLM;

typedef RTree<brick*, double, 3, double, 8, 4> brickRTree;
inline constexpr std::size_t paletteSize = 64;

// One paint colour.
struct vec4 {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

struct carSoundLoopRecord {
    int32_t loopId;
    int32_t sound;
    int32_t carId;
    float pitch;
};

struct positionalSoundLoopRecord {
    int32_t loopId;
    int32_t sound;
    float x, y, z;
    float pitch;
};

inline constexpr std::size_t maxSoundTypes = std::size_t(1) << soundIdBits;

// Server-to-client message types owned by the registry's own operations.
inline constexpr unsigned namedCommandType = 6;
inline constexpr unsigned defineSoundTypeType = 19;
inline constexpr unsigned startSoundType = 20;
inline constexpr unsigned objectUpdatesType = 7;
inline constexpr unsigned colorPaletteType = 12;
// Bits of entries one snapshot message may carry besides its 61 header bits.
inline constexpr int snapshotBudgetBits = 11151;
inline constexpr std::size_t maxSnapshotCount = 255;
inline constexpr std::size_t ropesPerSnapshot = 5;
// Items one client's drops may leave lying free: every spawn hands out new
// tools, so drops would otherwise pile up for as long as a client likes.
inline constexpr std::size_t maxDroppedItemsPerClient = 20;

class unifiedWorld {
public:
    int32_t nextFileId = 0;
    std::vector<fileDescriptor> customFiles;
    // The first id registered under each file name, so that a registration
    // finds a repeated name without a search of the whole list.
    std::unordered_map<std::string, int32_t> customFileIds;
    dayNightCycle environmentSettings;
    float sunDirection[3] = {0.540455f, 0.742971f, 0.394844f};
    bool isMature = false;
    std::string serverName = "My Cool Server";
    CURLM* curlMulti = nullptr;
    std::vector<std::string> nonoWords;
    std::vector<std::string> nonoReplacements;
    float waterLevel = 15.0f;
    std::vector<light*> lights;
    std::vector<emitter*> emitters;
    std::vector<particleType*> particleTypes;
    std::vector<emitterType*> emitterTypes;
    bool runningSchedules = false;
    uint32_t nextScheduleId = 1;
    std::vector<schedule> schedules;
    std::vector<schedule> pendingSchedules;
    std::vector<int32_t> pendingCancels;
    std::vector<eventListener> eventListeners;
    lua_State* luaState = nullptr;
    // SHA-256 of the evaluation password, 64 lowercase hex digits once
    // start-up has applied the configuration; the password itself is not kept.
    std::string evalPassword;
    bool useEvalPassword = false;
    bool relativeWalkSpeed = false;
    uint32_t nextEmitterId = 0;
    uint32_t snapshotId = 0;
    uint32_t nextClientNetId = 0;
    uint32_t nextDynamicId = 0;
    uint32_t nextBrickId = 0;
    uint32_t nextBrickCarId = 0;
    uint32_t nextRopeId = 0;
    uint32_t nextLightId = 0;
    // Clients connected so far (`clientData::connectedAs`).
    uint64_t connectionsSoFar = 0;
    std::vector<itemType*> itemTypes;
    std::vector<dynamicType*> dynamicTypes;
    brickLoader* loader = nullptr;
    btSoftRigidDynamicsWorld* physicsWorld = nullptr;
    btSoftBodyWorldInfo softBodyInfo;
    zun::server* udpServer = nullptr;
    std::vector<std::string> soundNames;
    std::vector<std::string> soundFiles;
    std::vector<bool> soundIsMusic;
    std::vector<std::string> decals;
    std::vector<carSoundLoopRecord> carSoundLoops;
    std::vector<positionalSoundLoopRecord> positionalSoundLoops;
    int32_t nextLoopId = 0;
    std::vector<dynamic*> projectiles;
    std::vector<item*> items;
    std::vector<clientData*> clients;
    // The lines that clients' input causes, of every client together.
    inputPace inputLogLines{inputLogLinesPerMinute, inputLogMinuteMs};
    // What every client's input together sends each client.
    inputShare sharedInput;
    std::vector<dynamic*> dynamics;
    // Bricks in the world not yet announced, in the order they came.
    std::vector<brick*> newBricks;
    // Ids of announced bricks that have left since the last announcement, in
    // the order they left: they go out with it, before the new bricks (a
    // brick that leaves before it was announced is never sent at all).
    std::vector<int32_t> goneBrickIds;
    // The players whose actions made the waiting changes, by net id: each
    // pays its part of the messages the announcement makes. A brick a
    // script or the server made is nobody's.
    std::unordered_map<const brick*, int32_t> newBrickCauses;
    std::vector<int32_t> goneBrickCauses; // beside goneBrickIds
    // Of goneBrickIds, those a client never held (there before it connected
    // and not yet copied to it): its removals leave them out.
    std::unordered_map<const clientData*, std::vector<int32_t>> goneUnheld;
    // In the order added; a brick leaving keeps the others' order (a join
    // transfer walks it from brick to brick).
    brickList allBricks{&brick::worldPlace};
    std::vector<brickNameVector> namedBricks;
    brickRTree* brickTree = nullptr;
    std::vector<brickCar*> brickCars;
    std::vector<vec4> palette;
    std::vector<rope*> ropes;
    std::vector<hinge> hinges;
    int32_t respawnTimeMs = 5000;
    std::vector<clientData*> respawnQueue;
    std::vector<uint32_t> respawnDueMs;
    int32_t nextHurtSound = 1;

    // Where messages go; the transport unless a test puts a recorder here.
    transportSink defaultSink{&udpServer};
    messageSink* sink = &defaultSink;
    // Where the rules raise script events; none unless scripts are set up.
    noScriptEvents defaultEvents;
    scriptEvents* events = &defaultEvents;

    // Id indexes beside the ordered lists, for O(1) "is it still alive".
    idIndex<clientData> clientIds{clientIdWireBits};
    idIndex<dynamic> dynamicIds{dynamicIdBits};
    idIndex<brick> brickIds{brickIdBits};
    idIndex<light> lightIds{lightIdBits};
    idIndex<rope> ropeIds{ropeIdBits};
    idIndex<emitter> emitterIds{emitterIdBits};
    idIndex<brickCar> carIds{carIdBits};

    unifiedWorld();
    // Releases what the world holds by value and the objects it owns that a
    // test may have left; the process's own world is never destroyed.
    ~unifiedWorld();
    unifiedWorld(const unifiedWorld&) = delete;
    unifiedWorld& operator=(const unifiedWorld&) = delete;

    // The empty brick tree and the 64 opaque red paint colours of start-up.
    void prepareBrickTreeAndPalette();

    // Replication.
    bool sendToAll(zun::packet& message, bool reliable = true);
    bool sendToClient(const clientData* client, zun::packet& message, bool reliable = true);
    bool sendToHandle(zun::serverClientHandle* handle, zun::packet& message, bool reliable = true);
    // Whether the client holds the object of this kind and id: one made
    // before it connected only once the join transfer copied it. Bricks,
    // lights, emitters and players have their own rules (`holdsBrick`,
    // `holdsLight`, `holdsEmitter`, `clientData::heardOfPlayer`).
    bool holds(const clientData& client, topicKind kind, int64_t id) const;
    // To every client for which `holder` is true; one message to all when
    // every client is.
    template <typename predicate>
    void sendToHolders(zun::packet& message, predicate holder);
    // To every client that holds the object: its updates and removal must
    // not name it to a client that never had it.
    void sendToHolders(topicKind kind, int64_t id, zun::packet& message);

    // Client records.
    clientData* addClient(zun::serverClientHandle* handle);
    // Gives an admitted player its net id.
    void admitClient(clientData* client);
    // Forgets a record and every reference to it, and deletes it.
    void removeClient(clientData* client);
    clientData* clientByNetId(int64_t netId) const;
    clientData* clientByHandle(const zun::serverClientHandle* handle) const;

    void messageAll(const std::string& text, const std::string& category);

    // Bricks.
    // Puts a brick into the world. On false nothing was registered and the
    // caller still owns it.
    bool addBrick(brick* b, bool checkOverlap, bool colliding, bool announce);
    // Takes a brick out of the world, clearing every reference to it, and
    // deletes it. ownerListKept: the caller empties the owner's list itself.
    void removeBrick(brick* b, bool ownerListKept);
    // The same for a player's action: its removal is charged to `by`, and
    // the "BrickBreak" sound is left to the caller, which plays it as the
    // player's decoration.
    void removeBrickBy(brick* b, const clientData* by);
    // Removes many distinct world bricks as removeBrick(b, false) removes
    // each, but prunes every list once and tells the clients in
    // removeBricks messages of up to 255 ids, with one "BrickBreak" at the
    // middle of the batch.
    void removeBrickBatch(const std::vector<brick*>& gone);
    void clearBricks(clientData* client);
    // Every world brick at once: one "clearAllBricks" command, no per-brick
    // messages; brick cars are not touched.
    void clearAllBricks();
    // The brick's update to every client that holds it; none while it waits
    // for its announcement, whose add carries the change. True when one went.
    bool sendBrickUpdate(const brick* b);
    // Whether the client was sent the brick's add: one there before it
    // connected reaches it only through the join transfer.
    bool holdsBrick(const clientData& client, const brick& b) const;
    // Notes the announced brick, about to leave, for the clients that do not
    // hold it (goneUnheld); before the join transfers move past it.
    void noteGoneUnheld(const brick& b);
    // Each sends the brick's update (see sendBrickUpdate).
    bool setBrickColor(brick* b, float red, float green, float blue, float alpha);
    void setBrickPosition(brick* b, int x, int y, int z);
    void setBrickAngleID(brick* b, int angle);
    void setBrickName(brick* b, const std::string& name);
    brick* brickByNetId(int64_t netId) const;
    // Live objects by id, O(1) through the id indexes; null for none.
    dynamic* dynamicByNetId(int64_t netId) const;
    item* itemByNetId(int64_t netId) const;
    brickCar* carByCarId(int64_t carId) const;
    emitter* emitterByNetId(int64_t netId) const;
    light* lightByLightId(int64_t lightId) const;
    // The brick at that place of allBricks, if a join transfer to the client
    // is still to send it: none past the bricks there when it began.
    brick* stillToJoin(const clientData& client, brickList::iterator at) const;
    // Makes room for `count` more bricks in the physics world's list of
    // bodies, which grows by copying itself whole, should they pass the room
    // it was made with, so that a load's bricks go in without the list
    // growing under them. The count is bounded by the wire ids there are;
    // the bounded count is returned, for the caller's lists.
    std::size_t makeRoomForBricks(std::size_t count);
    // To be called after many bricks have gone into the physics world at once
    // (loads, imports, bricks put back after a slice): their bodies settle
    // into the broadphase's static tree now, which is rebuilt for them when
    // they are many beside it, rather than at the next step.
    void finishBulkAdd();
    // To be called after a body in the physics world had its collision flags
    // or activation state changed.
    void refreshPhysicsObject(btCollisionObject* object);
    // Called by the physics step before it steps: bricks added by the score
    // since the last step are settled as a load's are.
    void settleBeforeStep();
    // Puts a brick just added to the world on the list to announce; a
    // player's (`by`) is charged its part of the announcement.
    void announceLater(brick* b, const clientData* by = nullptr);
    // Sends every client the brick changes waiting: the removals in as few
    // remove-bricks messages as they fit, then the new bricks in add-bricks
    // messages, and empties the lists. Each player whose action made some of
    // them is charged its part of the messages of each kind.
    void announceNewBricks();
    // The special type of that id, or null.
    brickType* specialType(int32_t id) const;

    // Lights and ropes.
    light* addLight(const btVector3& color, const btVector3& position, bool dontSend);
    light* addLight(const btVector3& color, brickCar* car, const btVector3& offset, bool dontSend);
    light* addLight(const btVector3& color, brick* onBrick, bool dontSend);
    // tellClients false: a light no client was ever told of leaves silently.
    void removeLight(light* gone, bool tellClients = true);
    // The light's whole form to every client that holds it; the first time,
    // to every client, as its making.
    void tellLight(light& l);
    // Whether the client was told of the light's making.
    bool holdsLight(const clientData& client, const light& l) const;
    // A rope from endA at bodyA to endB at bodyB (endB comes first).
    rope* addRope(btRigidBody* bodyA, btRigidBody* bodyB, const btVector3& endB, const btVector3& endA, int links,
                  int fixeds);
    void removeRope(rope* gone, bool unlist);
    void removeRopesAnchoredTo(const btCollisionObject* body);

    // Hinges. A hinge holds the origins of two distinct dynamics together,
    // turning about their y axes within a quarter turn; false (nothing made)
    // without a physics world, or when a body is not in it.
    bool addHinge(dynamic* a, dynamic* b);
    // Takes out and deletes every hinge that joins the body.
    void removeHingesOf(const btCollisionObject* body);
    void removeAllHinges();

    // The tick's snapshot messages: dynamics and cars under the bit budget,
    // then the ropes five at a time. Every message fits one datagram.
    std::vector<zun::packet> snapshotMessages() const;
    std::vector<zun::packet> ropeSnapshotMessages() const;

    // Brick cars.
    // Compiles a car from its bricks; false (nothing registered) when refused.
    bool compileBrickCar(brickCar* car, float& heightShift, bool loaded, double position[3]);
    // Takes a car out of the world, lifting out everyone seated in it, and
    // deletes it with its bricks.
    void removeBrickCar(brickCar* car);

    // Dynamics. A type without a model makes nothing (null, error line).
    dynamic* addDynamic(int typeIndex, float r, float g, float b);
    // Takes a dynamic out of the world, clearing every reference to it
    // (controlling clients, cameras, seats, ropes, emitters, held items).
    void removeDynamic(dynamic* d, bool noMessage);
    void setShapeName(dynamic* d, const std::string& name, float r, float g, float b);
    void applyAppearancePrefs(clientData* client, dynamic* d);
    // Pushes every plain dynamic in the sphere away from its centre and, when
    // asked, damages it; bodies are looked up again after each damage.
    void radiusImpulse(const btVector3& centre, float radius, float power, bool damage);

    // Items.
    item* addItem(itemType* type, float x, float y, float z);
    item* addItem(itemType* type);
    // False (error line) when the item already has a holder or the slot is
    // taken or outside 0..2.
    bool pickUpItem(dynamic* holder, item* it, int slot, clientData* client);
    void dropItem(dynamic* holder, int slot, bool tell);
    // Remembers an item the client dropped; beyond the client's limit of
    // items lying free, its oldest is removed.
    void noteDroppedItem(clientData* dropper, item* dropped);
    void removeItem(item* it);

    // Decoration of players' input (sounds, sparks, emitters) goes only to
    // the clients whose link keeps up with what they are sent; a lagging one
    // is left out of it until it catches up, and still gets everything else.
    bool takesDecoration(const clientData* client) const;
    // A positional sound as decoration, to all but `except`; false, sending
    // nothing, when no sound has that name.
    bool playDecorationSound(const std::string& name, float x, float y, float z, const clientData* except);
    // An emitter as decoration, told only to the clients that take it now;
    // null when there is no type.
    emitter* addDecorationEmitter(emitterType* type, float x, float y, float z);
    // Its add form again, to every client it was not left out for; `first`
    // when no client was told of it before.
    void resendEmitter(const emitter* e, bool first = false);
    // Its add form to one client, which from now on hears of it like any
    // other, its removal included.
    void tellEmitter(emitter& e, clientData* client);
    // Whether the client was told of the emitter's making.
    bool holdsEmitter(const clientData& client, const emitter& e) const;

    // Emitters.
    emitter* addEmitter(emitterType* type, float x, float y, float z, bool dontSend);
    void removeEmitter(emitter* gone);
    emitterType* getEmitterType(const std::string& name) const;
    // Deletes, without telling clients, the emitters whose lifetime is over.
    void expireEmitters();
    void removeEmittersAttachedTo(const dynamic* d);
    void removeEmittersAttachedTo(const brick* b);

    // Player life. Both raise script events through `events`.
    void spawnPlayer(clientData* client, float x, float y, float z);
    void applyDamage(dynamic* target, float damage, const std::string& cause);

    // The chat word filter (the lists are read at start-up).
    bool hasNonoWord(const std::string& text) const;
    // The text reduced to plain lower-case key bytes, every listed word replaced.
    std::string replaceNonoWords(const std::string& text) const;

    // Environment and decals.
    void sendEnvironmentToClient(clientData* client);
    // Appends the ".png" files at any depth of the folder; a missing folder
    // gives none.
    void loadDecals(std::string folder);
    void sendDecals(zun::serverClientHandle* handle);

    // Build saves and imports: the file's bricks go into the world unannounced
    // and are appended to `loaded`; failures are logged. See buildSave.h for
    // writing a save and announcing what was loaded.
    void loadTavSave(std::string path, std::vector<brick*>& loaded, int x, int y, int z);
    void loadBlocklandSave(std::string path, std::vector<brick*>& loaded);

    // Sounds and music.
    bool addSoundType(const std::string& name, const std::string& file);
    bool addMusicType(const std::string& name, const std::string& file);
    // Index of the first sound of that name, or -1 after an error line.
    int findSound(const std::string& name) const;
    void playSound(const std::string& name, float pitch, float volume);
    void playSound(const std::string& name, float pitch, float volume, clientData* client);
    void playSound(int sound, float x, float y, float z, float pitch, float volume);
    // These two are false, and send nothing, when no sound has that name.
    bool playSound(const std::string& name, float x, float y, float z, float pitch, float volume);
    bool playSoundExcept(const std::string& name, float x, float y, float z, const clientData* except, float pitch,
                         float volume);
    int startSoundLoop(int sound, brickCar* car, float pitch);
    int startSoundLoop(int sound, float x, float y, float z, float pitch);
    void stopSoundLoop(int loop);

private:
    // Announces the waiting bricks now when the message refers to one of them.
    void announceBricksReferredTo(const zun::messageTopic& topic);
    void deleteHinge(const hinge& h);
    // Null after "No free dynamic id!" while every wire id of dynamics and
    // items is held: a new one would show clients a live object's id.
    bool freeDynamicId();
    item* makeItem(itemType* type);
    void announceItem(item* made);
    void releaseEmitterSlots(emitter* gone);
    void forgetEmitter(std::vector<emitter*>::iterator listed);
    // Tells every client the emitter is gone, then forgets it.
    void removeListedEmitter(std::vector<emitter*>::iterator listed);
    // To every client but those left out of the emitter.
    void sendToThoseTold(const emitter& e, zun::packet& message);
    // A positional sound to the clients `to` accepts; false, sending
    // nothing, when no sound has that name.
    bool playSoundTo(const std::string& name, float x, float y, float z, float pitch, float volume,
                     const std::function<bool(const clientData*)>& to);
    template <typename attached>
    void removeEmittersWhere(attached isAttached);
    light* makeLight(const btVector3& color, bool dontSend, brick* onBrick, brickCar* onCar, const btVector3& place);
    void stopBrickLoop(brick* b);
    void releaseBrickBody(brick* b);
    void releaseBrick(brick* b);
    // Bricks that ever came into the world: the last one's worldOrder.
    uint64_t bricksCome = 0;
    // Brick bodies added since the last step or settling.
    int brickBodiesSinceStep = 0;
    void brickBodyAdded();
    // Settles the bricks added since; after a load, the static tree's
    // rebuilding catches up at once.
    void settleBricks(bool load);
    // Drops a brick from the world's lists and the clients' wrench dialogs;
    // its removal waits for the next announcement unless it was never
    // announced. `by`: the player it is charged to, or null.
    void forgetBrick(brick* b, const clientData* by);
    void removeBrick(brick* b, bool ownerListKept, const clientData* by, bool breakSound);
    // Takes the brick's id out of the id table, if the table holds it there.
    void forgetBrickId(const brick* b);
    // The removal of a brick that leaves: nothing for one still waiting to
    // be announced; otherwise its id waits for the next announcement.
    void queueRemoval(brick* b, const clientData* by);
    // The brick is leaving allBricks: a join transfer about to send it
    // goes on from the brick after it.
    void brickLeaves(const brick* b);
    bool registerSound(const std::string& name, const std::string& file, bool music);
};

template <typename predicate>
void unifiedWorld::sendToHolders(zun::packet& message, predicate holder)
{
    if (std::all_of(clients.begin(), clients.end(), [&](const clientData* c) { return holder(*c); })) {
        sendToAll(message);
        return;
    }
    for (const clientData* client : clients)
        if (holder(*client))
            sendToClient(client, message);
}

// Room for `count` more in a list that grows by copying itself whole: at
// least double what it had, as adding one by one would grow it, so that
// bulk adds one after another do not each copy it.
template <typename list>
void makeRoom(list& items, std::size_t count)
{
    const std::size_t size = static_cast<std::size_t>(items.size());
    const std::size_t capacity = static_cast<std::size_t>(items.capacity());
    if (size + count > capacity)
        items.reserve(static_cast<decltype(items.size())>(std::max(size + count, 2 * capacity)));
}

// One form of an object's message, to one client.
template <typename object>
void sendForm(unifiedWorld& world, zun::serverClientHandle* handle, const object& source,
              void (object::*write)(zun::packet&) const)
{
    zun::packet p;
    (source.*write)(p);
    world.sendToHandle(handle, p);
}

// The one world of the process, built on first use and never destroyed.
unifiedWorld& commonWorld();
extern unifiedWorld* common_lua;

// Starts a named command (type 6) with its keyword.
zun::packet namedCommand(const std::string& keyword);

// `colorPalette` with the given slots of the world's palette, as joins and
// `setColorPalette` send it.
zun::packet colorPaletteMessage(const unifiedWorld& world, int firstSlot, int count);

// Sound messages, as registering and starting send them and joins repeat them.
zun::packet defineSoundTypeMessage(const std::string& file, const std::string& name, std::size_t index, bool music);
zun::packet carSoundLoopMessage(const carSoundLoopRecord& loop);
zun::packet positionalSoundLoopMessage(const positionalSoundLoopRecord& loop);
