// The server-wide script functions: the world and its environment, text for
// every player, and sounds, each call's refusals, clamps and messages.

#include "carFixture.h"
#include "logLines.h"
#include "scriptCases.h"

#include <cmath>
#include <limits>

using namespace scripttest;
using testclient::serverMessage;
using testclient::serverType;

namespace {

// Every sound case names "Beep", so each expected startSound carries this number, which matches
// only while SetUp adds Beep as the second sound type.
constexpr int beep = 1; // BrickBreak is sound 0

// Fixture shared by both case tables: a car world with Lua, the Beep sound, a box type, two
// clients bound to the Lua globals first and second, and a third handle, gone, whose client has
// already left.
struct serverWorld : testsupport::withLua<testsupport::carWorld> {
    void SetUp() override
    {
        withLua::SetUp();
        world->addSoundType("Beep", "beep.wav");
        boxType();
        // Clients are created in order, so cases address first and second as message targets 0 and
        // 1, and the reload test finds them at world->clients[0] and [1].
        for (int i = 0; i < 2; ++i) {
            clientData* client = addClient();
            client->playerName = "player" + std::to_string(i);
            // The handle pushed here is what setGlobalRaw binds to the global name chosen on the
            // next line.
            pushClient(L, client);
            setGlobalRaw(L, i == 0 ? "first" : "second");
        }
        // A handle kept after its client left.
        clientData* gone = addClient();
        pushClient(L, gone);
        setGlobalRaw(L, "gone");
        // Removing the client after binding leaves the global gone pointing at a departed client,
        // which playSoundClient rejects with "Client ID no longer valid".
        world->removeClient(gone);
        // Drops the messages sent while clients joined and left, so each case's expected list
        // holds only what its own script sent.
        recorder.take();
    }
};

using serverCase = scriptCase<serverWorld>;

// Expects one named command to everyone whose value for keyword equals value exactly; the
// comparison is exact on float, so callers pass literals such as 3.3f to match the script's number
// after narrowing.
sentMessage command(const std::string& keyword, float value)
{
    return {serverType::namedCommand, everyone, true, [=](const serverMessage& m) {
                const auto* c = m.command(keyword);
                ASSERT_NE(c, nullptr) << keyword;
                EXPECT_EQ(c->value, value);
            }};
}

// Checks only that the keyword is present, for commands whose value is not under test.
sentMessage bareCommand(const std::string& keyword)
{
    return {serverType::namedCommand, everyone, true,
            [=](const serverMessage& m) { EXPECT_NE(m.command(keyword), nullptr) << keyword; }};
}

// Expects an audioEffect command whose text is the effect name, addressed to to, which is everyone
// or a client index.
sentMessage audioEffect(const std::string& name, int to)
{
    return {serverType::namedCommand, to, true, [=](const serverMessage& m) {
                const auto* c = m.command("audioEffect");
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->text, name);
            }};
}

sentMessage paletteSlot(unsigned slot, std::array<uint8_t, 4> bytes)
{
    return {serverType::colorPalette, everyone, true, [=](const serverMessage& m) {
                const auto* p = m.get<testclient::colorPalette>();
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(p->entries.size(), 1u);
                const auto& e = p->entries[0];
                EXPECT_EQ(e.slot, slot);
                EXPECT_EQ((std::array<uint8_t, 4>{e.r, e.g, e.b, e.a}), bytes);
            }};
}

// Expects a chat line to everyone with the text unchanged, markup included, and the category as
// text, so a number category 7 arrives as "7".
sentMessage chat(const std::string& text, const std::string& category)
{
    return {serverType::textMessage, everyone, true, [=](const serverMessage& m) {
                const auto* t = m.get<testclient::textMessage>();
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->sub, testclient::textSub::chatLine);
                EXPECT_EQ(t->text, text);
                EXPECT_EQ(t->category, category);
            }};
}

// bottomPrintAll sends one of these to each client, so cases list both targets 0 and 1; ms is the
// display time after conversion, where 2.5 becomes 0.
sentMessage bottomPrint(int to, const std::string& text, unsigned ms)
{
    return {serverType::textMessage, to, true, [=](const serverMessage& m) {
                const auto* t = m.get<testclient::textMessage>();
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->sub, testclient::textSub::bottomPrint);
                EXPECT_EQ(t->text, text);
                EXPECT_EQ(t->ms, ms);
            }};
}

// Expects the non-positional form. Pitch and volume are compared exactly after the function's
// handling: pitch 20 or 11 arrives as 10, volume -1 as 0, and NaN for either as 1.
sentMessage plainSound(int to, float pitch, float volume)
{
    return {serverType::startSound, to, true, [=](const serverMessage& m) {
                const auto* s = m.get<testclient::startSound>();
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->form, testclient::soundForm::plain);
                EXPECT_EQ(s->sound, static_cast<unsigned>(beep));
                EXPECT_EQ(s->pitch, pitch);
                EXPECT_EQ(s->volume, volume);
            }};
}

// The positional form is chosen by passing a centre. It goes to everyone, with pitch clamped the
// same way, so -5 arrives as 0.
sentMessage positionalSound(float x, float y, float z, float pitch, float volume)
{
    return {serverType::startSound, everyone, true, [=](const serverMessage& m) {
                const auto* s = m.get<testclient::startSound>();
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->form, testclient::soundForm::positional);
                EXPECT_EQ(s->sound, static_cast<unsigned>(beep));
                EXPECT_EQ(s->position.x, x);
                EXPECT_EQ(s->position.y, y);
                EXPECT_EQ(s->position.z, z);
                EXPECT_EQ(s->pitch, pitch);
                EXPECT_EQ(s->volume, volume);
            }};
}

// The returned check runs after the script. Respawn time is stored in whole ms, so 1234.9 is
// expected as 1234, and 5000 is the starting value that a refused call leaves.
std::function<void(serverWorld&)> respawnIs(int32_t ms)
{
    return [=](serverWorld& f) { EXPECT_EQ(f.world->respawnTimeMs, ms); };
}

// Refused calls are checked against 15, the level the world starts with, showing that the call
// changed nothing.
std::function<void(serverWorld&)> waterIs(float level)
{
    return [=](serverWorld& f) { EXPECT_EQ(f.world->waterLevel, level); };
}

// The day length is stored narrowed to float, so 600.3 is expected as static_cast<double>(600.3f).
// Refused or send-only calls leave the starting 1000.
std::function<void(serverWorld&)> dayIs(double seconds)
{
    return [=](serverWorld& f) { EXPECT_EQ(f.world->environmentSettings.secondsInDay, seconds); };
}

// relWalkSpeed sets this flag from the Lua truth of its first argument. 0 counts as true in Lua,
// while false and the nil of a missing argument count as false.
std::function<void(serverWorld&)> walkIs(bool relative)
{
    return [=](serverWorld& f) { EXPECT_EQ(f.world->relativeWalkSpeed, relative); };
}

// Refused palette calls must leave every slot at opaque red (1, 0, 0, 1). Checking all slots also
// catches a write to the wrong index.
void paletteUntouched(serverWorld& f)
{
    for (const vec4& c : f.world->palette)
        EXPECT_TRUE(c.r == 1 && c.g == 0 && c.b == 0 && c.a == 1);
}

// Used for setDNCSpeed and setDNCTime, whose non-finite refusal is logged with an empty scope,
// while setWaterLevel, radiusImpulse and playSound log it under their own names.
const logLine notFinite{"", "Non-finite number passed!"};

// In the radiusImpulse rows, radius 200 with power 2000 logs only the power message, so power is
// checked before radius. A NaN radius or power fails its range check, while a NaN centre gets the
// non-finite message instead. A float above single precision, such as 1e39, counts as non-finite
// for the water level.
const std::vector<serverCase> worldCases = {
    // Respawn delay: clamped, truncated, NaN is 0, a wrong count keeps it.
    serverCase{.name = "respawnBelowZeroIsZero", .code = "setRespawnTime(-5)", .check = respawnIs(0)},
    serverCase{.name = "respawnAboveAMinuteIsAMinute", .code = "setRespawnTime(99999)", .check = respawnIs(60000)},
    serverCase{.name = "respawnIsTruncated", .code = "setRespawnTime(1234.9)", .check = respawnIs(1234)},
    serverCase{.name = "respawnNaNIsZero", .code = "setRespawnTime(0/0)", .check = respawnIs(0)},
    serverCase{.name = "respawnTwoArguments",
               .code = "setRespawnTime(1, 2)",
               .errors = {{"setRespawnTime", "Expected 1 argument, got: 2"}},
               .check = respawnIs(5000)},

    // Palette: one slot, bytes through the colour rule, refusals send nothing.
    serverCase{.name = "paletteSlotIsStoredAndSent",
               .code = "setColorPalette(5, 1, 0.5, 0, 1)",
               .messages = {paletteSlot(5, {255, 127, 0, 255})},
               .check =
                   [](serverWorld& f) {
                       // The stored colour keeps the script's floats unclamped; only the sent
                       // bytes are scaled, so 0.5 is stored as 0.5 but sent as 127 (127.5
                       // truncated).
                       const vec4& c = f.world->palette[5];
                       EXPECT_TRUE(c.r == 1 && c.g == 0.5f && c.b == 0 && c.a == 1);
                   }},
    serverCase{.name = "paletteIsNotClampedButOnlyLowBytesTravel",
               .code = "setColorPalette('63', 2, -1, 0.25, 300)",
               .messages = {paletteSlot(63, {254, 1, 63, 212})},
               .check = [](serverWorld& f) { EXPECT_EQ(f.world->palette[63].r, 2.0f); }},
    serverCase{.name = "paletteIndex64",
               .code = "setColorPalette(64, 1, 1, 1, 1)",
               .errors = {{"setColorPalette", "Invalid palette index must be between 0 and 63"}},
               .check = paletteUntouched},
    serverCase{.name = "paletteIndexNegative",
               .code = "setColorPalette(-1, 1, 1, 1, 1)",
               .errors = {{"setColorPalette", "Invalid palette index must be between 0 and 63"}},
               .check = paletteUntouched},
    serverCase{.name = "paletteIndexWithoutIntegerForm",
               .code = "setColorPalette(2.5, 0, 0, 1, 1)",
               .messages = {paletteSlot(0, {0, 0, 255, 255})}},
    serverCase{.name = "paletteFourArguments",
               .code = "setColorPalette(5, 1, 1, 1)",
               .errors = {{"setColorPalette", "Not enough arguments, expected setColorPallete(idx,r,g,b,a)"}},
               .check = paletteUntouched},
    serverCase{.name = "paletteSixArguments",
               .code = "setColorPalette(5, 1, 1, 1, 1, 1)",
               .errors = {{"setColorPalette", "Not enough arguments, expected setColorPallete(idx,r,g,b,a)"}},
               .check = paletteUntouched},

    // Water level.
    serverCase{.name = "waterLevelIsStoredAndSent",
               .code = "setWaterLevel(3.3)",
               .messages = {command("setWaterLevel", 3.3f)},
               .check = waterIs(3.3f)},
    serverCase{.name = "waterLevelWithoutArgument",
               .code = "setWaterLevel()",
               .errors = {{"setWaterLevel", "Expected 1 argument, got: 0"}},
               .check = waterIs(15)},
    serverCase{.name = "waterLevelNaN",
               .code = "setWaterLevel(0/0)",
               .errors = {{"setWaterLevel", "Non-finite number passed!"}},
               .check = waterIs(15)},
    serverCase{.name = "waterLevelBeyondSinglePrecision",
               .code = "setWaterLevel(1e39)",
               .errors = {{"setWaterLevel", "Non-finite number passed!"}},
               .check = waterIs(15)},

    // Day and night: the last argument, 0 when there is none.
    serverCase{.name = "dayLengthWithoutArgumentIsZero",
               .code = "setDNCSpeed()",
               .messages = {command("dncSpeed", 0)},
               .check = dayIs(0)},
    serverCase{.name = "dayLengthIsNarrowed",
               .code = "setDNCSpeed(600.3)",
               .messages = {command("dncSpeed", 600.3f)},
               .check = dayIs(static_cast<double>(600.3f))},
    serverCase{.name = "dayLengthTakesTheLastArgument",
               .code = "setDNCSpeed(1, 2)",
               .messages = {command("dncSpeed", 2)},
               .check = dayIs(2)},
    serverCase{.name = "dayLengthInfinite", .code = "setDNCSpeed(math.huge)", .errors = {notFinite}, .check = dayIs(1000)},
    serverCase{.name = "timeOfDayIsSentNotKept",
               .code = "setDNCTime(0.25)",
               .messages = {command("dncTime", 0.25f)},
               .check = dayIs(1000)},
    serverCase{.name = "timeOfDayOfAWord", .code = "setDNCTime('x')", .messages = {command("dncTime", 0)}},
    serverCase{.name = "timeOfDayNaN", .code = "setDNCTime(0/0)", .errors = {notFinite}},

    // Walking mode: Lua truth of the first argument.
    serverCase{.name = "relativeWalking", .code = "relWalkSpeed(0)", .check = walkIs(true)},
    serverCase{.name = "walkingWithoutArgument",
               .setup = [](serverWorld& f) { f.world->relativeWalkSpeed = true; },
               .code = "relWalkSpeed()",
               .check = walkIs(false)},
    serverCase{.name = "walkingReadsTheFirstArgument", .code = "relWalkSpeed(false, true)", .check = walkIs(false)},

    // Radius impulse: its checks in order.
    serverCase{.name = "impulseFourArguments",
               .code = "radiusImpulse(0, 0, 0, 10)",
               .errors = {{"radiusImpulse", "This function takes 5 or 6 arguments"}}},
    serverCase{.name = "impulseRadius100",
               .code = "radiusImpulse(0, 0, 0, 100, 10)",
               .errors = {{"radiusImpulse", "Radius must be between 0 and 100"}}},
    serverCase{.name = "impulseRadius0",
               .code = "radiusImpulse(0, 0, 0, 0, 10)",
               .errors = {{"radiusImpulse", "Radius must be between 0 and 100"}}},
    serverCase{.name = "impulseRadiusNaN",
               .code = "radiusImpulse(0, 0, 0, 0/0, 10)",
               .errors = {{"radiusImpulse", "Radius must be between 0 and 100"}}},
    serverCase{.name = "impulseBothOutOfRangeLogsThePower",
               .code = "radiusImpulse(0, 0, 0, 200, 2000)",
               .errors = {{"radiusImpulse", "Power must be between -1000 and 1000"}}},
    serverCase{.name = "impulsePowerNaN",
               .code = "radiusImpulse(0, 0, 0, 50, 0/0, true)",
               .errors = {{"radiusImpulse", "Power must be between -1000 and 1000"}}},
    serverCase{.name = "impulseCentreNaN",
               .code = "radiusImpulse(0, 0/0, 0, 50, 10)",
               .errors = {{"radiusImpulse", "Non-finite number passed!"}}},

    // Cars and net ids.
    serverCase{.name = "clearAllCarsRemovesEveryCar",
               .setup =
                   [](serverWorld& f) {
                       // Two cars are made from the fixture's helper. take() discards their
                       // creation messages, so the expected list holds only the two removeCar
                       // messages.
                       ASSERT_NE(f.standardCar(), nullptr);
                       ASSERT_NE(f.standardCar(0, 0, 40), nullptr);
                       f.recorder.take();
                   },
               .code = "clearAllCars()",
               .messages = {{serverType::removeCar}, {serverType::removeCar}},
               .check = [](serverWorld& f) { EXPECT_TRUE(f.world->brickCars.empty()); }},
    serverCase{.name = "netIdsEndWithThePacketIdMask",
               .code = "printNetIDs()",
               .check =
                   [](serverWorld& f) {
                       // wholeLines counts log lines equal to the text, so each of these IDs is
                       // logged exactly once. The packet ID is matched as the ending of the last
                       // of the nine lines.
                       EXPECT_EQ(testsupport::wholeLines(f.log, "Client ID: 3"), 1);
                       EXPECT_EQ(testsupport::wholeLines(f.log, "Light ID: 0"), 1);
                       ASSERT_FALSE(f.log.lines.empty());
                       EXPECT_EQ(f.log.lines.size(), 9u);
                       EXPECT_NE(f.log.lines.back().find(" - Packet ID: 262143\n"), std::string::npos);
                   }},
    serverCase{.name = "clearAllBricksOnAnEmptyWorld",
               .code = "clearAllBricks()",
               .messages = {bareCommand("clearAllBricks")},
               .check = [](serverWorld& f) { EXPECT_EQ(f.world->brickTree->Count(), 0); }},
};

SCRIPT_CASE_TABLE(serverWideWorldFunctions, serverWorld, worldCases);

// echo logs only its first argument, so echo(5, {}) prints 5 and ignores the table. A first
// argument that cannot become text is logged with an empty scope. messageAll logs a bad category
// but still sends the line as generic. bottomPrintAll checks the text before the time, so a table
// with 99999 logs only the text error.
const std::vector<serverCase> textAndSoundCases = {
    // echo: the first argument only.
    serverCase{.name = "echoANumber",
               .code = "echo(5, {})",
               .check = [](serverWorld& f) { EXPECT_EQ(testsupport::wholeLines(f.log, "5"), 1); }},
    serverCase{.name = "echoATable",
               .code = "echo({})",
               .errors = {{"", "Could not convert argument of echo to string"}}},
    serverCase{.name = "echoNothing", .code = "echo()", .errors = {{"", "Could not convert argument of echo to string"}}},

    // Chat lines to everyone.
    serverCase{.name = "messageAllGeneric", .code = "messageAll('hi')", .messages = {chat("hi", "generic")}},
    serverCase{.name = "messageAllNumberCategory", .code = "messageAll('hi', 7)", .messages = {chat("hi", "7")}},
    serverCase{.name = "messageAllBadCategoryGoesOnAsGeneric",
               .code = "messageAll('hi', {})",
               .errors = {{"messageAll", "Invalid string for category argument!"}},
               .messages = {chat("hi", "generic")}},
    serverCase{.name = "messageAllKeepsMarkup",
               .code = "messageAll('<color:ff0000>red [x]', 'server')",
               .messages = {chat("<color:ff0000>red [x]", "server")}},
    serverCase{.name = "messageAllWithoutArguments",
               .code = "messageAll()",
               .errors = {{"messageAll", "This function must be called with 1 or 2 arguments."}}},
    serverCase{.name = "messageAllThreeArguments",
               .code = "messageAll('a', 'b', 'c')",
               .errors = {{"messageAll", "This function must be called with 1 or 2 arguments."}}},
    serverCase{.name = "messageAllTableText",
               .code = "messageAll({})",
               .errors = {{"messageAll", "Invalid message string!"}}},

    // Bottom prints, one to each client.
    serverCase{.name = "bottomPrintLongest",
               .code = "bottomPrintAll('hey', 65534)",
               .messages = {bottomPrint(0, "hey", 65534), bottomPrint(1, "hey", 65534)}},
    serverCase{.name = "bottomPrintTooLong",
               .code = "bottomPrintAll('hey', 65535)",
               .errors = {{"bottomPrintAll", "Time must be between 0 and 65534ms."}}},
    serverCase{.name = "bottomPrintNegative",
               .code = "bottomPrintAll('hey', -1)",
               .errors = {{"bottomPrintAll", "Time must be between 0 and 65534ms."}}},
    serverCase{.name = "bottomPrintFractionIsZero",
               .code = "bottomPrintAll(12, 2.5)",
               .messages = {bottomPrint(0, "12", 0), bottomPrint(1, "12", 0)}},
    serverCase{.name = "bottomPrintWithoutText",
               .code = "bottomPrintAll(5000)",
               .errors = {{"bottomPrintAll", "Invalid string argument!"}}},
    serverCase{.name = "bottomPrintBadTextBeforeBadTime",
               .code = "bottomPrintAll({}, 99999)",
               .errors = {{"bottomPrintAll", "Invalid string argument!"}}},

    // Sounds for everyone: clamps, NaN as 1, the positional form.
    serverCase{.name = "soundPitchAbove10", .code = "playSound('Beep', 20)", .messages = {plainSound(everyone, 10, 1)}},
    serverCase{.name = "soundVolumeBelow0",
               .code = "playSound('Beep', 1, -1)",
               .messages = {plainSound(everyone, 1, 0)}},
    serverCase{.name = "soundNaNPitchAndVolumeAre1",
               .code = "playSound('Beep', 0/0, 0/0)",
               .messages = {plainSound(everyone, 1, 1)}},
    serverCase{.name = "soundAtAPosition",
               .code = "playSound('Beep', 1, 2, 3)",
               .messages = {positionalSound(1, 2, 3, 1, 1)}},
    serverCase{.name = "soundAtAPositionClamped",
               .code = "playSound('Beep', 1, 2, 3, -5, 0.5)",
               .messages = {positionalSound(1, 2, 3, 0, 0.5f)}},
    serverCase{.name = "soundAtANonFinitePosition",
               .code = "playSound('Beep', 1, math.huge, 3)",
               .errors = {{"playSound", "Non-finite number passed!"}}},
    serverCase{.name = "soundSevenArguments",
               .code = "playSound('Beep', 1, 2, 3, 4, 5, 6)",
               .errors = {{"playSound", "7 args passed to playSound (lua) which is bad"}}},
    serverCase{.name = "soundWithoutArguments",
               .code = "playSound()",
               .errors = {{"playSound", "0 args passed to playSound (lua) which is bad"}}},
    serverCase{.name = "soundUnknown",
               .code = "playSound('Nope')",
               .errors = {{"playSound", "Could not find sound Nope"}}},
    serverCase{.name = "soundNameNotText",
               .code = "playSound({}, 1, 2, 3)",
               .errors = {{"playSound", "Invalid argument for sound name!"}}},

    // Sounds for one client.
    serverCase{.name = "soundForOneClient",
               .code = "playSoundClient(second, 'Beep', 3, 0.5)",
               .messages = {plainSound(1, 3, 0.5f)}},
    serverCase{.name = "soundForOneClientClamped",
               .code = "playSoundClient(first, 'Beep', 11)",
               .messages = {plainSound(0, 10, 1)}},
    serverCase{.name = "soundForAClientWhoLeft",
               .code = "playSoundClient(gone, 'Beep')",
               .errors = {{"playSoundClient", "Client ID no longer valid"}, {"playSoundClient", "Invalid client!"}}},
    serverCase{.name = "soundForAClientBadNameFirst",
               .code = "playSoundClient(gone, {})",
               .errors = {{"playSoundClient", "Invalid argument for sound name!"}}},
    serverCase{.name = "soundForAClientOneArgument",
               .code = "playSoundClient(first)",
               .errors = {{"playSoundClient", "1 args passed to playSoundClient(lua) which is bad, needs 2 to 4 args"}}},
    serverCase{.name = "soundForAClientUnknown",
               .code = "playSoundClient(first, 'Nope')",
               .errors = {{"playSoundClient", "Could not find sound Nope"}}},

    // Audio effects: everyone, or the client given last.
    serverCase{.name = "audioEffectForEveryone",
               .code = "setAudioEffect('underwater')",
               .messages = {audioEffect("underwater", everyone)}},
    serverCase{.name = "audioEffectForOneClient",
               .code = "setAudioEffect('cave', second)",
               .messages = {audioEffect("cave", 1)}},
    serverCase{.name = "audioEffectClientFirst",
               .code = "setAudioEffect(first, 'cave')",
               .errors = {{"setAudioEffect", "No table for client argument!"},
                          {"setAudioEffect", "Invalid client passed as parameter!"}}},
    serverCase{.name = "audioEffectBadName",
               .code = "setAudioEffect({})",
               .errors = {{"setAudioEffect", "Invalid string argument!"}}},
    serverCase{.name = "audioEffectThreeArguments",
               .code = "setAudioEffect('a', first, 1)",
               .errors = {{"setAudioEffect", "Function needs 1 or 2 args!"}}},
};

// playSoundClient checks the sound name before the client, so gone with a table name logs only the
// name error. setAudioEffect accepts the client only as its second argument; a client given first
// fails both the client and table checks.
SCRIPT_CASE_TABLE(serverWideTextAndSounds, serverWorld, textAndSoundCases);

TEST_F(serverWorld, impulseAtTheLimitsPushesABody)
{
    // The body's own position becomes the reference for the impulse centre.
    dynamic* prop = world->addDynamic(0, 1, 1, 1);
    ASSERT_NE(prop, nullptr);
    btVector3 at = prop->position();
    // With velocity zeroed first, any positive x velocity afterwards can only come from the
    // impulse.
    prop->setLinearVelocity(btVector3(0, 0, 0));
    // The centre is 10 units toward -x from the body. Radius 99.9 and power 1000 sit at the edges
    // the case table leaves accepted, so the body lies inside the radius and should be pushed
    // along +x.
    ASSERT_TRUE(run("radiusImpulse(" + std::to_string(at.x() - 10) + ", " + std::to_string(at.y()) + ", " +
                    std::to_string(at.z()) + ", 99.9, 1000)"))
        << lastError;
    EXPECT_GT(prop->getLinearVelocity().x(), 0);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(serverWorld, reloadingAMissingEnvironmentStillSendsItToEveryone)
{
    // A non-default day length that a failed load must not overwrite.
    world->environmentSettings.secondsInDay = 321;
    testsupport::tempDir here;
    // The file is named in an empty temporary directory, so it cannot be opened.
    ASSERT_TRUE(run("reloadEnvironment('" + (here / "missing.txt").string() + "')")) << lastError;
    auto errors = errorLines(log.lines);
    ASSERT_EQ(errors.size(), 1u);
    // The message names environment.txt whatever path was passed.
    EXPECT_EQ(errors[0], (logLine{"reloadEnvironment", "Could not open environment.txt"}));
    EXPECT_EQ(world->environmentSettings.secondsInDay, 321);
    // Even after the failure, one environment command goes to each of the two clients, in the
    // order of world->clients.
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].to, world->clients[i]->handle);
        EXPECT_NE(testclient::decodeServerMessage(sent[i].message).command("environment"), nullptr);
    }

    // Clearing the log lets the second call's check see only its own error line.
    log.clear();
    ASSERT_TRUE(run("reloadEnvironment({})")) << lastError;
    EXPECT_EQ(errorLines(log.lines), (std::vector<logLine>{{"reloadEnvironment", "Invalid path string!"}}));
    // A non-text path is refused before anything is sent.
    EXPECT_TRUE(recorder.take().empty());
}

} // namespace
