// Clearing every brick and saving and loading builds from scripts: what is
// tied to the bricks goes with them, and clients hear of loads also when a
// file is missing.

#include "buildSave.h"
#include "scriptCases.h"

#include <filesystem>

using namespace scripttest;
using testclient::serverMessage;
using testclient::serverType;

namespace {

// Lua world with physics, the catalogue and a box type, one client, a "sparks" emitter type and a
// "Beep" sound. The temporary folder's path is handed to scripts as the global `folder`, so save
// cases write only inside it.
struct buildWorld : testsupport::luaFixture {
    testsupport::tempDir files;
    clientData* builder = nullptr;
    emitterType* sparks = nullptr;
    // Stays -1 until SetUp looks up the "Beep" sound; tieEverything starts the lamp's loop with
    // it.
    int beep = -1;

    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        boxType();
        sparks = namedEmitterType("sparks");
        world->addSoundType("Beep", "beep.wav");
        beep = world->findSound("Beep");
        builder = addClient();
        // Stored as a raw global so scripts can build paths such as folder .. '/build.bls'.
        lua_pushstring(L, files.path.string().c_str());
        setGlobalRaw(L, "folder");
        // Drains what setup sent, so each case's expected messages start with the script's own.
        recorder.take();
    }

    // One of everything a brick can be tied to.
    void tieEverything()
    {
        // The post anchors the rope and the emitter. The lamp holds the light and the sound loop
        // and is the builder's wrench target, so each kind of tie hangs on some brick.
        brick* post = plant(basicBrick(0, 10, 0));
        brick* lamp = plant(basicBrick(6, 10, 0));
        ASSERT_TRUE(post && lamp);
        dynamic* prop = world->addDynamic(0, 1, 1, 1);
        ASSERT_NE(prop, nullptr);
        // The prop is not a brick. The clearing case expects the rope gone but this dynamic kept,
        // leaving dynamics at size 1.
        ASSERT_NE(world->addRope(prop, post->rigidBody, btVector3(0, 10, 0), btVector3(0, 20, 0), 3, 0), nullptr);
        ASSERT_NE(world->addLight(btVector3(1, 1, 1), lamp, false), nullptr);
        // The loop id lives on the lamp. Clearing is expected to stop it with a stopLoop command
        // and leave positionalSoundLoops empty.
        lamp->loopId = world->startSoundLoop(beep, 6, 10, 0, 1);
        emitter* glow = world->addEmitter(sparks, 0, 12, 0, false);
        ASSERT_NE(glow, nullptr);
        glow->attachedBrick = post;
        builder->ownBricks.push_back(post);
        builder->ownBricks.push_back(lamp);
        builder->wrenchBrick = lamp;
        // Planted by a script earlier in this tick, not yet announced.
        brick* fresh = plant(basicBrick(12, 10, 0));
        ASSERT_NE(fresh, nullptr);
        // Queued but not announced. The clearing check runs announceNewBricks afterwards and
        // expects nothing sent, so clearing must empty this queue too.
        world->newBricks.push_back(fresh);
        recorder.take();
    }
};

using buildCase = scriptCase<buildWorld>;

// Matches a namedCommand message for everyone that holds the named command. The keyword is
// streamed into the failure text, so a miss names the command.
sentMessage command(const std::string& keyword)
{
    return {serverType::namedCommand, everyone, true,
            [=](const serverMessage& m) { EXPECT_NE(m.command(keyword), nullptr) << keyword; }};
}

// ASSERT_NE returns from the lambda when the command is absent, so the count is read only from a
// decoded skipBricksCompile.
sentMessage skipBricksCompile(uint32_t count)
{
    return {serverType::namedCommand, everyone, true, [=](const serverMessage& m) {
                const auto* c = m.command("skipBricksCompile");
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->count, count);
            }};
}

// The failing-load cases expect skipBricksCompile to carry 1, the count of this one brick that
// stays in the world when no file is read.
void oneBrick(buildWorld& f)
{
    ASSERT_NE(f.plant(buildWorld::basicBrick(3, 3, -2)), nullptr);
    f.recorder.take();
}

// Each case runs its setup, then its code, and expects the listed results, logged errors (scope,
// text), messages in order and a final check. A missing save or import file is logged under its
// function and still sends the count. The argument cases expect the exact refusal for a wrong
// count or a non-string path. Saving into a folder that does not exist fails to open the file.
const std::vector<buildCase> buildCases = {
    buildCase{.name = "clearAllBricksLetsGoOfEverythingTiedToThem",
              .setup = [](buildWorld& f) { f.tieEverything(); },
              .code = "clearAllBricks()",
              // The one command, then what was tied to the bricks; no
              // per-brick removal.
              .messages = {command("clearAllBricks"),
                           {serverType::addOrRemoveRope, 0},
                           {serverType::addOrRemoveEmitter},
                           {serverType::addOrRemoveLight, 0},
                           command("stopLoop")},
              .check =
                  [](buildWorld& f) {
                      unifiedWorld& w = *f.world;
                      EXPECT_TRUE(w.allBricks.empty());
                      EXPECT_TRUE(w.newBricks.empty());
                      EXPECT_TRUE(w.ropes.empty());
                      EXPECT_TRUE(w.lights.empty());
                      EXPECT_TRUE(w.emitters.empty());
                      EXPECT_TRUE(w.positionalSoundLoops.empty());
                      // The prop from tieEverything survives; only its rope went with the post.
                      EXPECT_EQ(w.dynamics.size(), 1u);
                      // Neither the owner's list nor the wrench pointer may keep a removed brick.
                      EXPECT_TRUE(f.builder->ownBricks.empty());
                      EXPECT_EQ(f.builder->wrenchBrick, nullptr);
                      // The next tick has nothing to announce.
                      w.announceNewBricks();
                      EXPECT_TRUE(f.recorder.take().empty());
                  }},
    buildCase{.name = "loadingAMissingSaveStillSendsTheCount",
              .setup = oneBrick,
              .code = "loadTavSave('no such save.bls')",
              .errors = {{"loadTavSave", "Could not open save file no such save.bls"}},
              .messages = {skipBricksCompile(1)}},
    buildCase{.name = "importingAMissingFileStillSendsTheCount",
              .setup = oneBrick,
              .code = "loadBlocklandSave('ignored', 'no such save.bls')",
              .errors = {{"loadBlocklandSave", "Could not open save file no such save.bls"}},
              .messages = {skipBricksCompile(1)}},
    buildCase{.name = "importWithoutPath",
              .code = "loadBlocklandSave()",
              .errors = {{"loadBlocklandSave", "Invalid string argument!"}}},
    buildCase{.name = "loadTwoArguments",
              .code = "loadTavSave('a', 1)",
              .errors = {{"loadTavSave", "This function takes 1 or 4 arguments!"}}},
    buildCase{.name = "loadPathNotText",
              .code = "loadTavSave({}, 1, 2, 3)",
              .errors = {{"loadTavSave", "Invalid string argument!"}}},
    buildCase{.name = "saveThreeArguments",
              .code = "saveBuild('a', true, 1)",
              .errors = {{"saveBuild", "This function must be called with 1 or 2 arguments."}}},
    buildCase{.name = "savePathNotText",
              .code = "saveBuild({}, true)",
              .errors = {{"saveBuild", "Invalid string argument!"}}},
    buildCase{.name = "saveIntoAMissingFolder",
              .code = "saveBuild(folder .. '/no/such/place.bls')",
              .errors = {{"saveBuild", "Could not open save file for write!"}}},
};

SCRIPT_CASE_TABLE(buildScripts, buildWorld, buildCases);

// Saves both bricks, clears them, and loads at offset (10, 0, -5). Worked: the brick at (3, 3, -2)
// comes back at (13, 4, -7), and the one at (-8, 10, 5) comes back at (2, 11, 0). So x and z take
// the offset, and y, whose offset is 0, rises by one.
TEST_F(buildWorld, savedBricksComeBackOnePlateHigherAtTheOffset)
{
    ASSERT_NE(plant(basicBrick(3, 3, -2)), nullptr);
    ASSERT_NE(plant(basicBrick(-8, 10, 5, 4, 1, 2)), nullptr);
    // Every loaded copy is expected to have ownerId -1, so this 77 must not come back through the
    // save.
    world->allBricks[1]->ownerId = 77;
    recorder.take();

    ASSERT_TRUE(run("saveBuild(folder .. '/build.bls', true)\n"
                    "clearAllBricks()\n"
                    "loadTavSave(folder .. '/build.bls', 10, 0, -5)"))
        << lastError;
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(std::filesystem::exists(files / "build.bls"));

    std::vector<testsupport::recordedMessage> sent = recorder.take();
    // Exactly three messages are expected: the clear command, skipBricksCompile counting the 2
    // loaded bricks, and one addBricks holding both.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(testclient::decodeServerMessage(sent[0].message).command("clearAllBricks"), nullptr);
    serverMessage skip = testclient::decodeServerMessage(sent[1].message);
    ASSERT_NE(skip.command("skipBricksCompile"), nullptr);
    EXPECT_EQ(skip.command("skipBricksCompile")->count, 2u);
    serverMessage added = testclient::decodeServerMessage(sent[2].message);
    const auto* bricks = added.get<testclient::addBricks>();
    ASSERT_NE(bricks, nullptr);
    ASSERT_EQ(bricks->bricks.size(), 2u);
    // The decoder must consume every bit written, so no field is left unread or read past the end.
    EXPECT_EQ(added.bitsRead, sent[2].message.getStreamPos());
    for (const auto& m : sent)
        EXPECT_EQ(m.to, nullptr);

    struct expected {
        int x;
        unsigned y;
        int z;
        bool halfY;
    } want[] = {{13, 4, -7, true}, {2, 11, 0, true}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& got = bricks->bricks[i];
        EXPECT_EQ(got.gridX, want[i].x);
        EXPECT_EQ(got.gridY, want[i].y);
        EXPECT_EQ(got.gridZ, want[i].z);
        EXPECT_EQ(got.halfY, want[i].halfY);
        // Indices 0 and 1 are the loaded bricks, since clearAllBricks emptied allBricks before the
        // load.
        EXPECT_EQ(world->allBricks[i]->ownerId, -1) << "saved anonymously";
    }
}

} // namespace
