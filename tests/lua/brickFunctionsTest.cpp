// The brick script functions: a table of cases over a small world with a
// catalogue of two types and three prints.

#include "brickLoader.h"
#include "brickLua.h"
#include "scriptCases.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace scripttest;
using testclient::serverMessage;
using testclient::serverType;

namespace {

// Fixture for the brick cases: a Lua world with physics, a catalogue of two brick types read from
// files it writes, three print entries, and a break sound. Every case in brickCases starts from
// this state.
struct brickWorld : testsupport::luaFixture {
    void SetUp() override
    {
        // The base setup runs first; the steps below use its assets directory, world and recorder.
        luaFixture::SetUp();
        // Without physics, planted bricks get no rigid body (see bodilessBrickWorld), and the
        // colliding cases read that body's broadphase proxy.
        withPhysics();
        // Type 0 a special ramp, type 1 a plate found by its file name too.
        std::filesystem::create_directories(assets / "types");
        // Each line is alias|file, numbered from 0 in order. getSpecialType later finds 'PLATE'
        // and '2x2F' as 1, while '2x2F.blb' gives 0, the same as an unknown name.
        testsupport::writeFile(assets / "types" / "types.txt", "ramp|ramp.blb\nplate|2x2F.blb\n");
        // The three numbers are read as width, length, height: addSpecialBrickTakesItsTypesSize
        // gets getDimensions (width, height, length) back as 2, 3, 4. The second line marks the
        // type special.
        testsupport::writeFile(assets / "types" / "ramp.blb", "2 4 3\nSPECIAL\n");
        // A 2 x 2 plate one plate high, of the ordinary kind.
        testsupport::writeFile(assets / "types" / "2x2F.blb", "2 2 1\nBRICK\n");
        // The loader prints while reading the types. Capturing stdout keeps that out of the test
        // output, and the captured text is dropped on the next line.
        testing::internal::CaptureStdout();
        // The fixture owns the catalogue through the unique_ptr, so it lives as long as the
        // world's raw pointer to it.
        catalogue = std::make_unique<brickLoader>((assets / "types").string(), (assets / "prints").string());
        testing::internal::GetCapturedStdout();
        // Two equal entries: the later one is the print's id.
        catalogue->printNames = {"Letters/A", "Letters/B", "Letters/A"};
        // Parallel to printNames by position. setPrint('Letters/A') picks index 2 (a2.png), and
        // 'Letters/B' picks index 1.
        catalogue->printFiles = {"a.png", "b.png", "a2.png"};
        // The world looks up types and prints through this pointer. Both planting functions and
        // setPrint depend on it.
        world->loader = catalogue.get();
        // Removing a brick plays this sound, which is the startSound message in the removal
        // expectation.
        world->addSoundType("BrickBreak", "break.wav");
        // Discards whatever setup sent, so each case's messages list holds only what its own chunk
        // causes.
        recorder.take();
    }

    // A basic brick at a grid place, planted whatever it overlaps.
    brick* plantAt(int x, int y, int z, int width = 2, int height = 3, int length = 2)
    {
        // The defaults make a 2 x 2 brick three plates high. Width and length 2 keep neighbours 4
        // apart from touching.
        return plant(basicBrick(x, y, z, width, height, length), false);
    }
};

using brickCase = scriptCase<brickWorld>;

// Plants three bricks at x 0, 4 and 8, all at y 2. They take indices 0, 1 and 2 in planting order.
void threeBricks(brickWorld& f)
{
    // A step of 4 along x leaves a two-stud gap between the 2-wide bricks.
    for (int i = 0; i < 3; ++i)
        f.plantAt(i * 4, 2, 0);
}

// One brick at the origin. Its filled cells are listed before the getBrickAt cases.
void oneBrick(brickWorld& f)
{
    f.plantAt(0, 2, 0);
}

// The first brick in the world's list. It does no bounds check, so it is only called where the
// case leaves at least one brick.
brick* only(brickWorld& f)
{
    return f.world->allBricks[0];
}

// Builds an expected log line from its scope (the C-side function name) and its text.
logLine line(const char* scope, const char* text)
{
    return {scope, text};
}

// What removing a brick tells everyone at once: the break sound. The removal
// waits for the next announcement of bricks (leftOnce checks it).
const std::vector<sentMessage> removal = {{serverType::startSound}};

// One removal waits for the announcement, which sends it.
void leftOnce(brickWorld& f)
{
    // The removed brick's id is held until the next announcement of bricks.
    EXPECT_EQ(f.world->goneBrickIds.size(), 1u);
    // Announcing sends that single pending removal.
    EXPECT_EQ(removalsAnnounced(f).size(), 1u);
}

// Expects one updateBrick message sent to everyone, with the third field set to true. Its payload
// fields are handed to the given checker.
sentMessage update(std::function<void(const testclient::worldBrick&)> fields)
{
    // The checker is captured by copy, so the sentMessage stays valid after this call returns.
    return {serverType::updateBrick, everyone, true, [fields](const serverMessage& m) {
                const auto* u = m.get<testclient::updateBrick>();
                // An ASSERT inside the lambda returns from the lambda only. A message of the wrong
                // payload type fails here, and fields is never called with a null pointer.
                ASSERT_NE(u, nullptr);
                fields(u->brick);
            }};
}

// Every method on a handle whose brick has gone: the pop's line, the
// refusal, and the refused result (count, then the first value).
const char* const everyMethodOnAStaleHandle = R"(
    local b = getBrickIdx(0)
    b:remove()
    local out, n = {}, 0
    local function take(...) out[n + 1] = select('#', ...); out[n + 2] = (...); n = n + 2 end
    take(b:getName()) take(b:setName('x')) take(b:getPosition()) take(b:getColor())
    take(b:getDimensions()) take(b:isSpecial()) take(b:getTypeID()) take(b:getOwner())
    take(b:remove()) take(b:setColliding(true)) take(b:setColor(1, 1, 1, 1))
    take(b:setPosition(1, 2, 3)) take(b:setAngleID(1)) take(b:getOwnerID()) take(b:setPrint('Letters/A'))
    return table.unpack(out, 1, n)
)";

// Expected results of everyMethodOnAStaleHandle, one pair per take call, in the chunk's order.
// Each pair is select('#') as an integer, then the first value.
std::vector<luaValue> staleResults()
{
    std::vector<luaValue> out;
    // getName .. getOwner give one nil; the setters nothing; getOwnerID 0.
    const int counts[] = {1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, -1, 0};
    for (int count : counts) {
        // A count of -1 marks getOwnerID, which returns one value rather than nothing. Its count
        // is reported as 1.
        out.push_back(luaInt(count < 0 ? 1 : count));
        // With no values, (...) in the chunk yields nil, so setters give 0 and nil. getName gives
        // 1 and nil, and getOwnerID gives 1 and the float 0.
        out.push_back(count < 0 ? luaFloat(0) : luaNil());
    }
    return out;
}

// Expected log lines for the same calls, two per method, in the chunk's order. The scopes are the
// C-side names, so b:getName() logs under getBrickName.
std::vector<logLine> staleLines()
{
    std::vector<logLine> out;
    // Fifteen scopes, one for each take call. The successful b:remove() before them logs nothing.
    for (const char* scope : {"getBrickName", "setBrickName", "getBrickPosition", "getBrickColor", "getBrickDimensions",
                              "isBrickSpecial", "getBrickTypeID", "getBrickOwner", "removeBrick", "setBrickColliding",
                              "setBrickColor", "setBrickPosition", "setBrickAngleID", "getOwnerID", "setPrint"}) {
        // The first refusal: the handle's id no longer names a brick in the world.
        out.push_back({scope, "Brick is no longer in the world!"});
        // The second line differs only for getOwnerID.
        out.push_back({scope, std::string(scope) == "getOwnerID" ? "Invalid brick!" : "Brick with empty pointer passed!"});
    }
    return out;
}

// Each case gives a setup, a Lua chunk, and what is expected from it: returned values, logged
// error lines, messages sent, and an optional last check on the fixture.
const std::vector<brickCase> brickCases = {
    // Counting and indexing.
    brickCase{.name = "countIsAFloatAndIndexGivesHandles",
              .setup = threeBricks,
              .code = "return getNumBricks(), math.type(getNumBricks()), getBrickIdx(2), getBrickIdx(2.5), "
                      "getBrickIdx(2^32 + 1)",
              .results = {luaFloat(3), luaText("float"), luaHandle(brickMetatable, 2), luaHandle(brickMetatable, 0),
                          luaHandle(brickMetatable, 1)}},
    brickCase{.name = "indexOutsideTheListIsRefused",
              .setup = threeBricks,
              .code = "return getBrickIdx(-1), getBrickIdx(3), getBrickIdx()",
              .results = {luaNil(), luaNil(), luaHandle(brickMetatable, 0)},
              .errors = {line("getBrickIdx", "invalid index -1"), line("getBrickIdx", "invalid index 3")}},
    brickCase{.name = "indexMovesDownWhenAnEarlierBrickGoes",
              .setup = threeBricks,
              .code = "getBrickIdx(0):remove() return getBrickIdx(0), getNumBricks()",
              .results = {luaHandle(brickMetatable, 1), luaFloat(2)},
              .messages = removal,
              .check = leftOnce},

    // Handles.
    brickCase{.name = "toStringNamesTheIdAlsoOnceRemoved",
              .setup = [](brickWorld& f) {
                  // The next planted brick takes id 17, so tostring shows (Brick 17) before and
                  // after removal. A table with no id, or the non-integer id 2.5, shows (Brick 0).
                  f.world->nextBrickId = 17;
                  f.plantAt(0, 2, 0);
              },
              .code = "local b = getBrickIdx(0) local before = tostring(b) b:remove() "
                      "return before, tostring(b), brickMETATABLE.__tostring({}), brickMETATABLE.__tostring({id = 2.5})",
              .results = {luaText("(Brick 17)"), luaText("(Brick 17)"), luaText("(Brick 0)"), luaText("(Brick 0)")},
              .messages = removal,
              .check = leftOnce},
    brickCase{.name = "toStringOfANumberIsLuasIndexingError",
              .code = "return brickMETATABLE.__tostring(5)",
              .luaError = "attempt to index a number value"},
    brickCase{.name = "everyMethodRefusesAStaleHandle",
              .setup = oneBrick,
              .code = everyMethodOnAStaleHandle,
              .results = staleResults(),
              .errors = staleLines(),
              .messages = removal,
              .check = leftOnce},
    brickCase{.name = "aHandleIsRefusedOnceAnotherBrickHoldsItsAddress",
              .setup = [](brickWorld& f) {
                  // The first brick's id is kept so it can be written into a handle that points at
                  // the second brick.
                  brick* first = f.plantAt(0, 2, 0);
                  int32_t firstId = first->netId;
                  // The removal leaves the first id waiting in goneBrickIds. It is one of the two
                  // counted by the case's check.
                  f.world->removeBrick(first, false);
                  // Planted after the removal, so it may land in the freed memory.
                  brick* second = f.plantAt(8, 2, 0);
                  // The old brick's id at the new brick's address: what a
                  // handle kept across the removal names if the allocator
                  // reuses the memory.
                  pushBrick(f.L, second);
                  lua_pushinteger(f.L, firstId);
                  lua_setfield(f.L, -2, "id");
                  // Makes the forged handle a global so the chunk can reach it. Its getName is
                  // refused with both lines because the id does not match the brick there.
                  setGlobalRaw(f.L, "reused");
              },
              .code = "local forged, live = reused:getName(), getBrickIdx(0):getName() "
                      "local old = getBrickIdx(0) old:remove() "
                      "local new = addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0) "
                      "return forged, live, old:getName(), new:getName(), tostring(new)",
              .results = {luaNil(), luaText(""), luaNil(), luaText(""), luaText("(Brick 2)")},
              .errors = {line("getBrickName", "Brick is no longer in the world!"),
                         line("getBrickName", "Brick with empty pointer passed!"),
                         line("getBrickName", "Brick is no longer in the world!"),
                         line("getBrickName", "Brick with empty pointer passed!")},
              .messages = removal,
              // The setup's removal and the chunk's wait for the announcement.
              .check = [](brickWorld& f) { EXPECT_EQ(f.world->goneBrickIds.size(), 2u); }},
    brickCase{.name = "aCallOneShortReadsTheHandleAsAValue",
              .setup = oneBrick,
              .code = "getBrickIdx(0):setColor(1, 0.5, 0.25) return getBrickIdx(0):getColor()",
              .results = {luaFloat(1), luaFloat(0), luaFloat(0), luaFloat(1)},
              .errors = {line("setBrickColor", "No table for brick argument!"),
                         line("setBrickColor", "Brick with empty pointer passed!")}},

    // Reading a brick.
    brickCase{.name = "readersGiveFloatsAndTheBricksFields",
              .setup = [](brickWorld& f) {
                  // A 1-wide, 3-high, 2-long brick at (-3, 5, 7). With halfX set, its x centre
                  // reads -2.5.
                  brick* b = f.plantAt(-3, 5, 7, 1, 3, 2);
                  b->halfX = true;
                  // Only green changes. The basic brick's other channels read back as red 1, blue
                  // 0 and alpha 1.
                  b->color[1] = 0.25f;
              },
              .code = "local b = getBrickIdx(0) local w, h, l = b:getDimensions() "
                      "return b:getPosition(), w, h, l, math.type(w), b:isSpecial(), b:getTypeID(), b:getColor()",
              // getPosition truncated to its first value by the call list.
              .results = {luaFloat(-2.5), luaFloat(1), luaFloat(3), luaFloat(2), luaText("float"), luaBool(false),
                          luaNil(), luaFloat(1), luaFloat(0.25), luaFloat(0), luaFloat(1)}},
    brickCase{.name = "positionIsTheCentreInWorldUnits",
              .setup = [](brickWorld& f) {
                  // The centre: x -3 moves half a stud to -2.5 because of halfX, y 5 reads as 5.5
                  // plates times 0.4 per plate, and z 7 is unchanged.
                  f.plantAt(-3, 5, 7, 1, 3, 2)->halfX = true;
              },
              .code = "return getBrickIdx(0):getPosition()",
              .results = {luaFloat(-2.5), luaFloat(static_cast<float>(5.5 * 0.4)), luaFloat(7)}},

    // Owners.
    brickCase{.name = "ownersAreConnectedAccountsOnly",
              .setup = [](brickWorld& f) {
                  // Only account 42 is connected, so only the brick owned by 42 gets a client
                  // handle (client index 0) from getOwner.
                  f.addClient()->accountId = 42;
                  // The owners are none (-1), zero, the connected account, and an account with no
                  // client. getOwnerID returns each raw id as a float, whether or not its owner is
                  // connected.
                  const int32_t owners[] = {-1, 0, 42, 43};
                  for (int i = 0; i < 4; ++i)
                      f.plantAt(i * 4, 2, 0)->ownerId = owners[i];
              },
              .code = "local r = {} for i = 0, 3 do local b = getBrickIdx(i) "
                      "r[#r + 1] = b:getOwner() or false r[#r + 1] = b:getOwnerID() end "
                      "return table.unpack(r)",
              .results = {luaBool(false), luaFloat(-1), luaBool(false), luaFloat(0), luaHandle(clientMetatable, 0),
                          luaFloat(42), luaBool(false), luaFloat(43)}},
    brickCase{.name = "ownerIdCountsItsArguments",
              .setup = oneBrick,
              .code = "local b = getBrickIdx(0) return b:getOwnerID(1), b.getOwnerID(), b.getOwnerID(5)",
              .results = {luaFloat(0), luaFloat(0), luaFloat(0)},
              .errors = {line("getOwnerID", "Wrong amount of arguments!"),
                         line("getOwnerID", "Wrong amount of arguments!"),
                         line("getOwnerID", "No table for brick argument!"), line("getOwnerID", "Invalid brick!")}},

    // Changing a brick.
    brickCase{.name = "setColorSendsTheUpdate",
              .setup = oneBrick,
              .code = "getBrickIdx(0):setColor(1, 0.5, 0.25, 1)",
              .messages = {update([](const testclient::worldBrick& b) {
                  // Each channel is multiplied by 255 and truncated: 0.5 gives 127.5, stored as
                  // 127, and 0.25 gives 63.75, stored as 63.
                  EXPECT_EQ(b.colour, (std::array<uint8_t, 4>{255, 127, 63, 255}));
              })}},
    brickCase{.name = "setPositionTruncatesTowardZero",
              .setup = oneBrick,
              .code = "getBrickIdx(0):setPosition(-3.7, 2.9, 5.9)",
              .messages = {update([](const testclient::worldBrick& b) {
                  // -3.7 truncates to -3, not -4. Likewise 2.9 gives 2 and 5.9 gives 5.
                  EXPECT_EQ(b.gridX, -3);
                  EXPECT_EQ(b.gridY, 2u);
                  EXPECT_EQ(b.gridZ, 5);
              })}},
    brickCase{.name = "setPositionRefusesWhatTheGridCannotHold",
              .setup = oneBrick,
              .code = "local b = getBrickIdx(0) b:setPosition(40000, 2, 0) b:setPosition(0, -1, 0) "
                      "b:setPosition(0, 65536, 0) b:setPosition(0/0, 2, 0) b:setPosition(0, 2, -math.huge) "
                      "b:setPosition(-32768.9, 65535.5, 32767.9) return b:getPosition()",
              .results = {luaFloat(-32768), luaFloat(static_cast<float>(65535.5 * 0.4)), luaFloat(32767)},
              .errors = std::vector<logLine>(5, line("setBrickPosition", "Brick position outside the grid!")),
              .messages = {update([](const testclient::worldBrick& b) { EXPECT_EQ(b.gridY, 65535u); })}},
    brickCase{.name = "setAngleClampsItsAngle",
              .setup = oneBrick,
              .code = "local b = getBrickIdx(0) b:setAngleID(7) b:setAngleID(-2)",
              .messages = {update([](const testclient::worldBrick& b) { EXPECT_EQ(b.angle, 3u); }),
                           update([](const testclient::worldBrick& b) { EXPECT_EQ(b.angle, 0u); })}},
    brickCase{.name = "collidingTwiceReaddsTheBodyTwice",
              .setup = oneBrick,
              .code = "local b = getBrickIdx(0) b:setColliding(false) b:setColliding(false)",
              .messages = {update([](const testclient::worldBrick& b) { EXPECT_FALSE(b.colliding); }),
                           update([](const testclient::worldBrick& b) { EXPECT_FALSE(b.colliding); })},
              .check = [](brickWorld& f) {
                  // Two non-colliding calls re-add the body each time. The proxy still ends with
                  // group and mask 16, not some doubled state.
                  btBroadphaseProxy* proxy = only(f)->rigidBody->getBroadphaseHandle();
                  ASSERT_NE(proxy, nullptr);
                  // Group 16 with mask 16 is what a non-colliding brick's body ends up with.
                  EXPECT_EQ(proxy->m_collisionFilterGroup, 16);
                  EXPECT_EQ(proxy->m_collisionFilterMask, 16);
                  EXPECT_FALSE(only(f)->colliding);
              }},
    brickCase{.name = "collidingAgainTakesTheDefaultFilter",
              .setup = [](brickWorld& f) { f.plant(brickWorld::basicBrick(0, 2, 0), false, false); },
              .code = "getBrickIdx(0):setColliding(1)",
              .messages = {update([](const testclient::worldBrick& b) { EXPECT_TRUE(b.colliding); })},
              .check = [](brickWorld& f) {
                  // The brick was planted with its third argument false. Here setColliding(1)
                  // accepts a number as true and puts the body back in another filter group.
                  btBroadphaseProxy* proxy = only(f)->rigidBody->getBroadphaseHandle();
                  ASSERT_NE(proxy, nullptr);
                  EXPECT_NE(proxy->m_collisionFilterGroup, 16);
                  EXPECT_TRUE(only(f)->colliding);
              }},

    // Names.
    brickCase{.name = "setNameChecksItsArguments",
              .setup = oneBrick,
              .code = "local b = getBrickIdx(0) b:setName() b:setName({}) b:setName('a', 'b') b:setName('door') "
                      "return b:getName()",
              .results = {luaText("door")},
              .errors = {line("setBrickName", "Function requires 2 arguments!"),
                         line("setBrickName", "Invalid string argument!"),
                         line("setBrickName", "Function requires 2 arguments!")}},
    brickCase{.name = "namedBricksAreCountedByExactName",
              .setup = threeBricks,
              .code = "getBrickIdx(0):setName('door') getBrickIdx(1):setName('door') getBrickIdx(2):setName('window') "
                      "getBrickIdx(2):setName('door') getBrickIdx(2):setName('Door') "
                      "return getNumNamedBricks('door'), getNumNamedBricks('Door'), getNumNamedBricks('window'), "
                      "getNumNamedBricks()",
              .results = {luaFloat(2), luaFloat(1), luaFloat(0), luaFloat(0)},
              .errors = {line("getNumNamedBricks", "No name specified.")}},
    brickCase{.name = "namedIndexRefusals",
              .setup = threeBricks,
              .code = "getBrickIdx(0):setName('door') getBrickIdx(2):setName('door') "
                      "return getNamedBrickIdx('door', 1), getNamedBrickIdx('window', 0), getNamedBrickIdx('door', 2), "
                      "getNamedBrickIdx('door', -1), getNamedBrickIdx(nil, 0), getNamedBrickIdx('door', 0.5)",
              .results = {luaHandle(brickMetatable, 2), luaNil(), luaNil(), luaNil(), luaNil(),
                          luaHandle(brickMetatable, 0)},
              .errors = {line("getNamedBrickIdx", "No bricks with given name window"),
                         line("getNamedBrickIdx", "Index too large 2 for name door"),
                         line("getNamedBrickIdx", "negative index -1"),
                         line("getNamedBrickIdx", "No named specified.")}},

    // Prints.
    brickCase{.name = "setPrintTakesTheLaterOfEqualNamesAndEightBitsOfFaces",
              .setup = oneBrick,
              .code = "getBrickIdx(0):setPrint('Letters/A', 300)",
              .messages = {update([](const testclient::worldBrick& b) {
                  // The two-argument call sends one update with the print on.
                  EXPECT_TRUE(b.printed);
                  // Faces keep only the low eight bits: 300 is 256 + 44, so 44.
                  EXPECT_EQ(b.printFaces, 44u);
                  EXPECT_EQ(b.printName, "Letters/A");
              })},
              .check = [](brickWorld& f) {
                  // Index 2, the later of the two 'Letters/A' entries.
                  EXPECT_EQ(only(f)->printId, 2);
                  EXPECT_EQ(only(f)->printFaces, 44);
              }},
    brickCase{.name = "setPrintWithoutFacesPrintsAllSix",
              .setup = oneBrick,
              .code = "getBrickIdx(0):setPrint('Letters/B')",
              .messages = {update([](const testclient::worldBrick& b) { EXPECT_EQ(b.printFaces, 63u); })},
              .check = [](brickWorld& f) { EXPECT_EQ(only(f)->printId, 1); }},
    brickCase{.name = "setPrintOfNoKnownNameRemovesThePrint",
              .setup = [](brickWorld& f) {
                  // Starts the brick already printed with 'Letters/B' on all six faces (63), so
                  // removal of the print shows in the check.
                  brick* b = f.plantAt(0, 2, 0);
                  b->printName = "Letters/B";
                  b->printId = 1;
                  // In the chunk, '' and the wrongly cased 'letters/a' match no name, and each
                  // sends an update with no print. The table argument only logs 'Invalid string!'
                  // and sends nothing.
                  b->printFaces = 63;
              },
              .code = "local b = getBrickIdx(0) b:setPrint('') b:setPrint('letters/a', 5) b:setPrint({})",
              .errors = {line("setPrint", "Invalid string!")},
              .messages = {update([](const testclient::worldBrick& b) { EXPECT_FALSE(b.printed); }),
                           update([](const testclient::worldBrick& b) { EXPECT_FALSE(b.printed); })},
              .check = [](brickWorld& f) {
                  // Removing the print resets all three fields: id -1, faces 0 and an empty name.
                  EXPECT_EQ(only(f)->printId, -1);
                  EXPECT_EQ(only(f)->printFaces, 0);
                  EXPECT_EQ(only(f)->printName, "");
              }},

    // Finding bricks by place. The 2 x 2 brick at (0, 2, 0), three plates
    // high, fills x and z -1..0 and y 1..3.
    brickCase{.name = "brickAtFindsTheCellsInsideOnly",
              .setup = oneBrick,
              .code = "return getBrickAt(0, 1, 0), getBrickAt(-1, 3, -1), getBrickAt(1, 1, 0), getBrickAt(0, 4, 0), "
                      "getBrickAt(0, 0, 0), getBrickAt(2^31 - 1, 2, -2^31), getBrickAt(0, 2, -1)",
              .results = {luaHandle(brickMetatable, 0), luaHandle(brickMetatable, 0), luaNil(), luaNil(), luaNil(),
                          luaNil(), luaHandle(brickMetatable, 0)},
              .check = [](brickWorld& f) { EXPECT_EQ(lastBrickAtHit, only(f)); }},
    brickCase{.name = "brickAtFindsOneOfTwoOverlappingBricks",
              .code = "local a = addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0) "
                      "local b = addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0) "
                      "local hit = getBrickAt(0, 1, 0).id return hit == a.id or hit == b.id, getNumBricks()",
              .results = {luaBool(true), luaFloat(2)}},

    // Planting.
    brickCase{.name = "addBasicBrickCountsItsArguments",
              .code = "return addBasicBrick(1, 2, 3)",
              .results = {luaNil()},
              .errors = {line("addBasicBrick", "This function requires 12 arguments."),
                         line("addBasicBrick", "addBasicBrick(x,y,z,r,g,b,a,width,length,height,angleID,material")}},
    brickCase{.name = "addBasicBrickChecksSizeAndAngle",
              .code = "return addBasicBrick(0, 2, 0, 1, 1, 1, 1, 0, 2, 3, 0, 0), "
                      "addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 256, 3, 0, 0), "
                      "addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, -1, 0, 0), "
                      "addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 4, 0), "
                      "addBasicBrick(0, 200, 0, 1, 1, 1, 1, 255, 2, 3, 0, 0)",
              .results = {luaNil(), luaNil(), luaNil(), luaNil(), luaHandle(brickMetatable, 0)},
              .errors = {line("addBasicBrick", "A dimension was zero or negative!"),
                         line("addBasicBrick", "A dimension was greater than 255!"),
                         line("addBasicBrick", "A dimension was zero or negative!"),
                         line("addBasicBrick", "AngleID was not between 0 and 3!")},
              .check = [](brickWorld& f) {
                  // The fifth call planted this brick, 255 studs wide. The four before it were
                  // refused.
                  brick* b = only(f);
                  EXPECT_EQ(b->widthStuds, 255);
                  // A brick planted from a script has no owner, and starts colliding, ordinary and
                  // with a body.
                  EXPECT_EQ(b->ownerId, -1);
                  EXPECT_TRUE(b->colliding);
                  EXPECT_FALSE(b->special);
                  EXPECT_NE(b->rigidBody, nullptr);
                  // Announced with the next batch, not by a message of its own.
                  EXPECT_EQ(f.world->newBricks, std::vector<brick*>{b});
              }},
    brickCase{.name = "addBasicBrickHalfStepsFollowOddSizesAndTurns",
              .code = "addBasicBrick(0, 2, 0, 1, 1, 1, 1, 1, 1, 3, 0, 0) "
                      "addBasicBrick(8, 2, 0, 1, 1, 1, 1, 1, 2, 2, 1, 0) "
                      "addBasicBrick(16, 2, 0, 1, 1, 1, 1, 1, 2, 2, 0, 0)",
              .check = [](brickWorld& f) {
                  // Arguments run width, length, height, so the three bricks are 1x1x3, 1x2x2
                  // turned once, and 1x2x2 unturned.
                  ASSERT_EQ(f.world->allBricks.size(), 3u);
                  brick* tall = f.world->allBricks[0];
                  brick* turned = f.world->allBricks[1];
                  brick* straight = f.world->allBricks[2];
                  // An odd height of 3 puts the centre half a plate up.
                  EXPECT_TRUE(tall->halfY);
                  // Turning by one step swaps the axes, so the odd width of 1 gives a half step on
                  // z instead of x.
                  EXPECT_FALSE(turned->halfX);
                  EXPECT_TRUE(turned->halfZ);
                  EXPECT_FALSE(turned->halfY);
                  // Unturned, the odd width gives a half step on x and the even length of 2 gives
                  // none on z.
                  EXPECT_TRUE(straight->halfX);
                  EXPECT_FALSE(straight->halfZ);
              }},
    brickCase{.name = "addBasicBrickTruncatesAndRefusesWhatTheGridCannotHold",
              .code = "local b = addBasicBrick(-3.7, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0) "
                      "return b:getPosition(), addBasicBrick(40000, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0), "
                      "addBasicBrick(0, -1, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0), "
                      "addBasicBrick(0, 2, 0/0, 1, 1, 1, 1, 2, 2, 3, 0, 0), "
                      "addBasicBrick(0, math.huge, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0), "
                      "addBasicBrick(32767.5, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0), getNumBricks()",
              // The last fits 16 bits but not the world's bounds: refused
              // by the world, without a line.
              .results = {luaFloat(-3), luaNil(), luaNil(), luaNil(), luaNil(), luaNil(), luaFloat(1)},
              .errors = std::vector<logLine>(4, line("addBasicBrick", "Brick position outside the grid!")),
              .check = [](brickWorld& f) {
                  // -3.7 is truncated to -3 before planting. The other five calls are refused, so
                  // only this brick is queued.
                  EXPECT_EQ(only(f)->gridX, -3);
                  EXPECT_EQ(f.world->newBricks.size(), 1u);
              }},
    brickCase{.name = "aScriptBrickRemovedBeforeTheTickIsNeverAnnounced",
              .code = "addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0):remove() return getNumBricks()",
              .results = {luaFloat(0)},
              .messages = removal,
              .check =
                  [](brickWorld& f) {
                      // The brick left before any announcement, so it is no longer queued as new.
                      EXPECT_TRUE(f.world->newBricks.empty());
                      // Nor is its removal: clients never had it.
                      EXPECT_TRUE(f.world->goneBrickIds.empty());
                  }},
    brickCase{.name = "addSpecialBrickTakesItsTypesSize",
              .code = "local b = addSpecialBrick(0, 2, 0, 1, 0, 0, 1, 0, 1, 0) "
                      "return b:isSpecial(), b:getTypeID(), b:getDimensions()",
              .results = {luaBool(true), luaFloat(0), luaFloat(2), luaFloat(3), luaFloat(4)},
              .check = [](brickWorld& f) {
                  // The ramp was planted with angle 1 and took its size 2 x 4 x 3 from its file.
                  brick* b = only(f);
                  EXPECT_EQ(b->angleId, 1);
                  // The height of 3 is odd, so the centre has a half step on y. Width 2 and length
                  // 4 are both even, so turning leaves no half step on x or z.
                  EXPECT_TRUE(b->halfY);
                  EXPECT_FALSE(b->halfX);
                  EXPECT_FALSE(b->halfZ);
                  EXPECT_EQ(f.world->newBricks.size(), 1u);
              }},
    brickCase{.name = "addSpecialBrickRefusals",
              .code = "return addSpecialBrick(0, 2, 0), addSpecialBrick(0, 2, 0, 1, 1, 1, 1, 2, 0, 0), "
                      "addSpecialBrick(0, 2, 0, 1, 1, 1, 1, -1, 9, 0), addSpecialBrick(0, 2, 0, 1, 1, 1, 1, 0, 9, 0), "
                      "addSpecialBrick(0, 2, 70000, 1, 1, 1, 1, 0, 0, 0)",
              .results = {luaNil(), luaNil(), luaNil(), luaNil(), luaNil()},
              .errors = {line("addSpecialBrick", "This function requires 10 arguments."),
                         line("addSpecialBrick", "addSpecialBrick(x,y,z,r,g,b,a,typeID,angleID,material"),
                         line("addSpecialBrick", "TypeID out of range!"), line("addSpecialBrick", "TypeID < 0"),
                         line("addSpecialBrick", "AngleID was not between 0 and 3!"),
                         line("addSpecialBrick", "Brick position outside the grid!")}},
    // Another material would be stored and come back from a save as another.
    brickCase{.name = "onlyMaterialsOfTheThreeClassesArePlanted",
              .code = "local planted = 0 "
                      "for _, m in ipairs({232, 300, -1, 16, 999, 1016, 1999, 2016, 2^32 + 5}) do "
                      "  if addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, m) then planted = planted + 1 end "
                      "  if addSpecialBrick(0, 2, 0, 1, 1, 1, 1, 0, 0, m) then planted = planted + 1 end "
                      "end "
                      "for _, m in ipairs({0, 15, 1000, 1015, 2000, 2015}) do "
                      "  addBasicBrick(0, 2, 0, 1, 1, 1, 1, 2, 2, 3, 0, m) addSpecialBrick(0, 2, 0, 1, 1, 1, 1, 0, 0, m) "
                      "end "
                      "return planted",
              .results = {luaInt(0)},
              .errors =
                  [] {
                      // The nine refused materials each log once for each planting function. That
                      // includes 2^32 + 5, which is refused rather than taken as 5.
                      const char* refused = "Material was not 0 to 15, 1000 to 1015 or 2000 to 2015!";
                      std::vector<logLine> lines;
                      for (int i = 0; i < 9; ++i) {
                          lines.push_back(line("addBasicBrick", refused));
                          lines.push_back(line("addSpecialBrick", refused));
                      }
                      return lines;
                  }(),
              .check = [](brickWorld& f) {
                  // The six accepted materials are each planted by both functions in turn, giving
                  // twelve bricks in pairs, in loop order.
                  std::vector<int32_t> materials;
                  for (brick* b : f.world->allBricks)
                      materials.push_back(b->material);
                  EXPECT_EQ(materials,
                            (std::vector<int32_t>{0, 0, 15, 15, 1000, 1000, 1015, 1015, 2000, 2000, 2015, 2015}));
              }},

    // Classifying names.
    brickCase{.name = "specialTypeByAliasOrFileName",
              .code = "return getSpecialType('2x2F'), getSpecialType('2x2f'), getSpecialType('2x2F.blb'), "
                      "getSpecialType('PLATE'), getSpecialType('ramp'), getSpecialType('nothing'), "
                      "getSpecialType(), getSpecialType({}), getSpecialType('plate', 1)",
              .results = {luaInt(1), luaInt(1), luaInt(0), luaInt(1), luaInt(0), luaInt(0), luaInt(0), luaInt(0),
                          luaInt(0)},
              .errors = {line("getSpecialType", "This function requires one argument!"),
                         line("getSpecialType", "Error getting string argument!"),
                         line("getSpecialType", "This function requires one argument!")}},
};

} // namespace

// Runs the cases in brickCases against the brickWorld fixture under the name brickFunctions.
SCRIPT_CASE_TABLE(brickFunctions, brickWorld, brickCases);

// A world without physics gives its bricks no body.
// Positions count the bricks still there in the order they came, however
// the bricks before them left: walked forwards, backwards and by strides.
TEST_F(brickWorld, indexesFollowTheWorldsOrderAcrossManyRemovals)
{
    // Nine hundred bricks on a 30 x 30 layer, 4 studs apart. i / 900 is 0 here, so y stays 2; for
    // example, i = 31 plants at x 4, z 4.
    for (int i = 0; i < 900; ++i)
        plantAt((i % 30) * 4, 2 + 3 * (i / 900), (i / 30) * 4);
    // The oldest 300, every third, and a run in the middle: blocks of the
    // list empty and merge. Half go one by one, half as a batch.
    std::vector<brick*> planted(world->allBricks);
    // A brick is removed if it is among the first 300, or its index is a multiple of 3, or it is
    // in 500..699. Even indices go one at a time and odd ones in the batch.
    std::vector<brick*> oneByOne, batch;
    for (std::size_t i = 0; i < planted.size(); ++i)
        if (i < 300 || i % 3 == 0 || (i >= 500 && i < 700))
            (i % 2 ? batch : oneByOne).push_back(planted[i]);
    // Single removals come first, so the batch then empties blocks that are already partly gone.
    for (brick* b : oneByOne)
        world->removeBrick(b, false);
    world->removeBrickBatch(batch);
    // The chunk reads every remaining index forwards, backwards, then every seventh, recording
    // ids. It stores the count for the check below.
    ASSERT_TRUE(run(R"(
        ids = {}
        local n = getNumBricks()
        for i = 0, n - 1 do ids[#ids + 1] = getBrickIdx(i).id end
        for i = n - 1, 0, -1 do ids[#ids + 1] = getBrickIdx(i).id end
        for i = 0, n - 1, 7 do ids[#ids + 1] = getBrickIdx(i).id end
        count = n
    )")) << lastError;
    // The same three walks over the world's own list after the removals give the expected order of
    // ids.
    std::vector<int64_t> expected;
    std::vector<brick*> standing(world->allBricks);
    for (const brick* b : standing)
        expected.push_back(b->netId);
    for (auto b = standing.rbegin(); b != standing.rend(); ++b)
        expected.push_back((*b)->netId);
    for (std::size_t i = 0; i < standing.size(); i += 7)
        expected.push_back(standing[i]->netId);
    // getNumBricks must equal the number of bricks left in allBricks.
    lua_getglobal(L, "count");
    EXPECT_EQ(lua_tointeger(L, -1), static_cast<lua_Integer>(standing.size()));
    lua_pop(L, 1);
    std::vector<int64_t> walked;
    lua_getglobal(L, "ids");
    // Reads the ids table back in order. Each id is read as a number and converted, so float or
    // integer ids compare the same.
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(luaL_len(L, -1)); ++i) {
        lua_geti(L, -1, i);
        walked.push_back(static_cast<int64_t>(lua_tonumber(L, -1)));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    EXPECT_EQ(walked, expected);
}

// The base fixture only: no physics, no catalogue and no sound type.
struct bodilessBrickWorld : testsupport::luaFixture {};

// Without physics the brick has no body to change.
TEST_F(bodilessBrickWorld, collidingNeedsABody)
{
    plant(basicBrick(0, 2, 0));
    // The refusal is only a log line; the chunk itself runs without a Lua error.
    EXPECT_TRUE(run("getBrickIdx(0):setColliding(false)")) << lastError;
    EXPECT_EQ(scripttest::errorLines(log.lines),
              (std::vector<logLine>{{"setBrickColliding", "Brick missing body!"}}));
    // The brick keeps its colliding flag, and no update is sent.
    EXPECT_TRUE(world->allBricks[0]->colliding);
    EXPECT_TRUE(recorder.take().empty());
}

// Checks that each global function, and each method on the brick metatable, is a C function.
TEST_F(bodilessBrickWorld, everyFunctionIsRegistered)
{
    for (const char* name : {"getNumBricks", "getBrickIdx", "getNumNamedBricks", "getNamedBrickIdx", "getBrickAt",
                             "addBasicBrick", "addSpecialBrick", "getSpecialType"}) {
        getGlobalRaw(L, name);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
        lua_pop(L, 1);
    }
    // Pushes the brick metatable global; the method lookups below read its fields.
    getGlobalRaw(L, brickMetatable);
    for (const char* name : {"__tostring", "getName", "setName", "getPosition", "getColor", "getDimensions", "isSpecial",
                             "getTypeID", "getOwner", "remove", "setColliding", "setColor", "setPosition", "setAngleID",
                             "getOwnerID", "setPrint"}) {
        lua_getfield(L, -1, name);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
        lua_pop(L, 1);
    }
    // __index on the metatable is the metatable itself, so a handle looks up its methods among
    // these same fields.
    lua_getfield(L, -1, "__index");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // Pops both the __index value and the metatable.
    lua_pop(L, 2);
}
