// Particle and emitter types defined from scripts: what is stored, what every
// client is told, what the get functions give back, and the refusals.

#include "emitter.h"
#include "emitterTypesLua.h"
#include "scriptCases.h"
#include "toBothClients.h"

#include <array>
#include <string>
#include <tuple>
#include <vector>

using namespace scripttest;
using testclient::serverType;

namespace {

// Fixture for the type cases, with two clients so that every definition is expected twice, once
// per client. recorder.take() runs after the clients are added, so messages from that setup are
// not counted against a case's expected messages.
struct typeWorld : testsupport::luaFixture {
    void SetUp() override
    {
        luaFixture::SetUp();
        addClient();
        addClient();
        recorder.take();
    }

    // ASSERT_TRUE here returns only from define, not from the caller. A failed script therefore
    // marks the test failed while the setup code after it still runs.
    void define(const std::string& code)
    {
        ASSERT_TRUE(run(code)) << lastError;
    }

    // Linear search by exact dbName, so "Smoke" and "smoke" never match each other. The first
    // match wins, and nullptr comes back when no type has the name.
    particleType* particle(const std::string& name) const
    {
        for (particleType* t : world->particleTypes)
            if (t->dbName == name)
                return t;
        return nullptr;
    }

    // Lookup goes through the world's own getEmitterType, unlike particle above, which walks the
    // list itself.
    emitterType* emitterKind(const std::string& name) const { return world->getEmitterType(name); }
};

using typeCase = scriptCase<typeWorld>;
using definition = testclient::defineParticleOrEmitterType;
using fieldCheck = std::function<void(const definition&)>;

// Binds the message type so each case only supplies the field check that both clients' messages
// must pass.
std::vector<sentMessage> toBothClients(fieldCheck check)
{
    return scripttest::toBothClients<definition>(serverType::defineParticleOrEmitterType, check);
}

// Keys of colour, size and time; drag; gravity; the four single values.
using particleFloats = std::array<float, 34>;
// Colour channels default to 1, so white fills the colour slots of the expected arrays.
constexpr float w = 1; // white

// The lambda captures by value so the check outlives this call. All 34 floats are compared
// exactly, as one array.
fieldCheck particleIs(unsigned id, std::string texture, particleFloats floats, bool invAlpha, bool sorting)
{
    return [=](const definition& d) {
        EXPECT_FALSE(d.emitter);
        EXPECT_EQ(d.typeId, id);
        EXPECT_EQ(d.texture, texture);
        EXPECT_EQ(d.particleFloats, floats);
        EXPECT_EQ(d.useInvAlpha, invAlpha);
        EXPECT_EQ(d.needsSorting, sorting);
    };
}

// Float order, traced from the first emitter case: ejectionOffset, ejectionPeriodMS,
// ejectionVelocity, periodVarianceMS, phiReferenceVel, phiVariance, thetaMin, thetaMax,
// velocityVariance, lifetimeMS. uiName is std::nullopt when the script gave none.
fieldCheck emitterIs(unsigned id, std::vector<unsigned> particles, std::array<float, 10> floats,
                     std::optional<std::string> uiName)
{
    return [=](const definition& d) {
        EXPECT_TRUE(d.emitter);
        EXPECT_EQ(d.typeId, id);
        EXPECT_EQ(d.particleTypes, particles);
        EXPECT_EQ(d.emitterFloats, floats);
        EXPECT_EQ(d.uiName, uiName);
    };
}

const particleFloats onlyTexture = {w, w, w, w, 0, 0, w, w, w, w, 0, 0, w, w, w, w, 0, 0, w, w, w, w, 0, 0,
                                    0.1f, 0.1f, 0.1f, 0.01f, 0.1f, 0.01f, 0, 1000, 0, 0};
// Defaults in the order listed at emitterIs: ejection period 200, velocity 1, thetaMin and
// thetaMax 90, and the rest 0.
constexpr std::array<float, 10> emitterDefaults = {0, 200, 1, 0, 0, 0, 90, 90, 0, 0};

// Ids follow definition order, so 'a' is 0 and 'b' is 1. Emitter particle lists such as {1, 0, 1}
// read as b, a, b.
void twoParticles(typeWorld& f)
{
    f.define("addParticleType('a', {texture='a.png'}) addParticleType('b', {texture='b.png'})");
}

// 'a' takes id 0, so 'smoke' is id 1. It sets one colour, one size, drag and one time, so later
// cases can see which of these a redefinition keeps.
void smoke(typeWorld& f)
{
    f.define("addParticleType('a', {texture='a.png'})"
             "addParticleType('smoke', {texture='smoke.png', color0='0.5 0.25 1 0.75', color2='0 0 0 0',"
             " size1=3, drag='1 2 3', time3=1})");
}

// `count` particle types p1..pN, or emitter types e1..eN over particle a.
std::function<void(typeWorld&)> manyParticleTypes(int count)
{
    // The loop runs in Lua, so 1024 types cost one script run. They are named p1..pN and get ids
    // 0..N-1.
    return [count](typeWorld& f) {
        f.define("for i = 1, " + std::to_string(count) + " do addParticleType('p' .. i, {texture='t'}) end");
    };
}

std::function<void(typeWorld&)> manyEmitterTypes(int count)
{
    // Every emitter e1..eN uses particle 'a'. The count gives emitter ids 0..N-1.
    return [count](typeWorld& f) {
        f.define("addParticleType('a', {texture='a.png'})"
                 "for i = 1, " + std::to_string(count) + " do addEmitterType('e' .. i, {particles='a'}) end");
    };
}

// Each name is followed by one space. For example, ("a", 3) gives "a a a ", which splits into
// three entries.
std::string repeatedNames(const std::string& name, int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += name + " ";
    return list;
}

// malformedVectors traces the fallback: a colour or vector string with the wrong count logs and
// becomes all ones, so drag and gravity end as 1 1 1, not their defaults. color3 'x 0.5abc -2 +3'
// logs nothing and reads as 0 0.5 -2 3. color1=5 counts as one number. In theTypeBeyond..., 'one
// more' is refused at 1024 types, yet redefining p1024 still succeeds and keeps id 1023.
// aTableCopies shows getParticleTable output fed back in yields identical values under id 2.
const std::vector<typeCase> particleCases = {
    typeCase{.name = "newTypeStoredAndSentToEveryClient",
             .code = "addParticleType('smoke', {texture='smoke.png', color0='0.5 0.25 1 0.75', size0=2,"
                     " time1=0.5, drag='1 2 3', gravity='0 -1 0', inheritedVelFactor=0.5, lifetimeMS=300,"
                     " lifetimeVarianceMS='10', spinSpeed=90, useInvAlpha=0, needsSorting=false})",
             .messages = toBothClients(particleIs(0, "smoke.png",
                                                  {0.5f, 0.25f, 1, 0.75f, 2, 0, w, w, w, w, 0, 0.5f, w, w, w, w,
                                                   0, 0, w, w, w, w, 0, 0, 1, 2, 3, 0, -1, 0, 0.5f, 300, 10, 90},
                                                  true, false)),
             .check = [](typeWorld& f) { EXPECT_EQ(f.world->particleTypes.size(), 1u); }},
    typeCase{.name = "redefinitionResetsKeyedValuesKeepsTheRestAndItsId",
             .setup = smoke,
             .code = "addParticleType('smoke', {texture=7, color0='1 0 0 1', size0=4, needsSorting=true})",
             .messages = toBothClients(particleIs(1, "7",
                                                  {1, 0, 0, 1, 4, 0, w, w, w, w, 0, 0, w, w, w, w, 0, 0,
                                                   w, w, w, w, 0, 0, 1, 2, 3, 0.01f, 0.1f, 0.01f, 0, 1000, 0, 0},
                                                  false, true)),
             .check =
                 [](typeWorld& f) {
                     // The redefinition added no entry: the count stays at the two from smoke.
                     EXPECT_EQ(f.world->particleTypes.size(), 2u);
                     // The same pointer still sits at index 1, so the type was changed in place
                     // and kept id 1.
                     EXPECT_EQ(f.world->particleTypes[1], f.particle("smoke"));
                 }},
    typeCase{.name = "emptyTableAddsNothing",
             .code = "addParticleType('smoke', {})",
             .errors = {{"addParticleType",
                         "Texture path string for particle was invalid or not set! A texture is required!"}},
             .check = [](typeWorld& f) { EXPECT_TRUE(f.world->particleTypes.empty()); }},
    typeCase{.name = "refusedRedefinitionChangesNothing",
             .setup = smoke,
             .code = "addParticleType('smoke', {texture={}, size1=9})",
             .errors = {{"addParticleType",
                         "Texture path string for particle was invalid or not set! A texture is required!"}},
             .check =
                 [](typeWorld& f) {
                     // A refused texture stops the whole call. size1=9 in the same table was not
                     // applied either.
                     EXPECT_EQ(f.particle("smoke")->texture, "smoke.png");
                     // size1 keeps the 3 that smoke set.
                     EXPECT_EQ(f.particle("smoke")->sizes[1], 3.0f);
                 }},
    typeCase{.name = "namesDifferingInCaseAreTwoTypes",
             .code = "addParticleType('Smoke', {texture='a'}) addParticleType('smoke', {texture='b'})"
                     "addParticleType('', {texture='c'})",
             .messages = {{serverType::defineParticleOrEmitterType, 0}, {serverType::defineParticleOrEmitterType, 1},
                          {serverType::defineParticleOrEmitterType, 0}, {serverType::defineParticleOrEmitterType, 1},
                          {serverType::defineParticleOrEmitterType, 0}, {serverType::defineParticleOrEmitterType, 1}},
             .check =
                 [](typeWorld& f) {
                     // An empty string is accepted as a name, and case makes 'Smoke' and 'smoke'
                     // distinct, so three types exist.
                     ASSERT_EQ(f.world->particleTypes.size(), 3u);
                     // Ids are assigned 0, 1, 2 in call order and match the vector index.
                     for (int32_t id : {0, 1, 2})
                         EXPECT_EQ(f.world->particleTypes[static_cast<std::size_t>(id)]->particleTypeId, id);
                     // particle("") finds the empty-named type because the match is exact.
                     EXPECT_EQ(f.particle("")->texture, "c");
                 }},
    typeCase{.name = "malformedVectorsLogAndFallBack",
             .code = "addParticleType('p', {texture='t', color0='1 0 0', color1=5, drag='1 2', gravity='1 2 3 4',"
                     " color3='x 0.5abc -2 +3'})",
             .errors = {{"addParticleType", "Expected 4 numbers in string, got 3"},
                        {"addParticleType", "Expected 4 numbers in string, got 1"},
                        {"addParticleType", "Expected 3 numbers in string, got 2"},
                        {"addParticleType", "Expected 3 numbers in string, got 4"}},
             .messages = toBothClients(particleIs(0, "t",
                                                  {w, w, w, w, 0, 0, w, w, w, w, 0, 0, w, w, w, w, 0, 0, 0, 0.5f,
                                                   -2, 3, 0, 0, w, w, w, w, w, w, 0, 1000, 0, 0},
                                                  false, false))},
    typeCase{.name = "callShapeRefusals",
             .code = "addParticleType('p') addParticleType('p', 5) addParticleType('p', {texture='t'}, 1)"
                     "addParticleType({}, {texture='t'}) addParticleType(nil, {texture='t'})",
             .errors = {{"addParticleType", "Correct syntax: addParticleType(name,table)"},
                        {"addParticleType", "Correct syntax: addParticleType(name,table)"},
                        {"addParticleType", "Correct syntax: addParticleType(name,table)"},
                        {"addParticleType", "dbName string invalid!"},
                        {"addParticleType", "dbName string invalid!"}},
             .check = [](typeWorld& f) { EXPECT_TRUE(f.world->particleTypes.empty()); }},
    typeCase{.name = "theTypeBeyondTheWireLimitIsRefused",
             .setup = manyParticleTypes(1024),
             .code = "addParticleType('one more', {texture='t'}) addParticleType('p1024', {texture='u'})",
             .errors = {{"addParticleType", "Too many particle types!"}},
             .messages = toBothClients(particleIs(1023, "u", onlyTexture, false, false)),
             .check = [](typeWorld& f) { EXPECT_EQ(f.world->particleTypes.size(), 1024u); }},
    typeCase{.name = "tableOfATypeDefinedOnlyWithATexture",
             .setup = [](typeWorld& f) { f.define("addParticleType('p', {texture='t'})"); },
             .code = "local t = getParticleTable('p')"
                     "return t.texture, t.color0, t.color3, t.size0, t.time3, t.drag, t.gravity,"
                     " t.inheritedVelFactor, t.lifetimeMS, t.lifetimeVarianceMS, t.spinSpeed, t.useInvAlpha,"
                     " t.needsSorting",
             .results = {luaText("t"), luaText("1.000000 1.000000 1.000000 1.000000"),
                         luaText("1.000000 1.000000 1.000000 1.000000"), luaFloat(0), luaFloat(0),
                         luaText("0.100000 0.100000 0.100000"), luaText("0.010000 0.100000 0.010000"), luaFloat(0),
                         luaFloat(1000), luaFloat(0), luaFloat(0), luaBool(false), luaBool(false)}},
    typeCase{.name = "aTableCopiesATypeUnderANewName",
             .setup = smoke,
             .code = "addParticleType('copy', getParticleTable('smoke'))",
             .messages = toBothClients(particleIs(2, "smoke.png",
                                                  {0.5f, 0.25f, 1, 0.75f, 0, 0, w, w, w, w, 3, 0, 0, 0, 0, 0, 0, 0,
                                                   w, w, w, w, 0, 1, 1, 2, 3, 0.01f, 0.1f, 0.01f, 0, 1000, 0, 0},
                                                  false, false))},
    typeCase{.name = "getRefusals",
             .setup = smoke,
             .code = "return getParticleTable(), getParticleTable('a', 'b'), getParticleTable({}),"
                     " getParticleTable('none'), getParticleTable('Smoke')",
             .results = {luaNil(), luaNil(), luaNil(), luaNil(), luaNil()},
             .errors = {{"getParticleTable", "Function requires 1 argument, was given: 0"},
                        {"getParticleTable", "Function requires 1 argument, was given: 2"},
                        {"getParticleTable", "Invalid string parameter passed!"},
                        {"getParticleTable", "Could not find particle type named none"},
                        {"getParticleTable", "Could not find particle type named Smoke"}}},
};

// Runs particleCases against the typeWorld fixture.
SCRIPT_CASE_TABLE(particleTypeScripts, typeWorld, particleCases);

// Particle strings split on spaces and tabs and keep duplicates in order. Unknown names are logged
// and skipped, but a list with no known name adds nothing. A redefinition appends to the old
// particle list and keeps values it does not set. velocityVariance accepts the string '1.5' as a
// number.
const std::vector<typeCase> emitterTypeCases = {
    typeCase{.name = "newTypeStoredAndSentToEveryClient",
             .setup = twoParticles,
             .code = "addEmitterType('jet', {particles=' b\\ta  b ', ejectionOffset=0.5, ejectionPeriodMS=10,"
                     " ejectionVelocity=3, periodVarianceMS=2, phiReferenceVel=4, phiVariance=360, thetaMin=0,"
                     " thetaMax=20, velocityVariance='1.5', lifetimeMS=1500, uiName='Jet'})",
             .messages = toBothClients(emitterIs(0, {1, 0, 1}, {0.5f, 10, 3, 2, 4, 360, 0, 20, 1.5f, 1500}, "Jet")),
             .check = [](typeWorld& f) { EXPECT_EQ(f.emitterKind("jet")->lifetimeMS, 1500u); }},
    typeCase{.name = "redefinitionAppendsAndKeepsItsId",
             .setup =
                 [](typeWorld& f) {
                     // 'other' is defined first, so 'jet' takes emitter id 1, and the redefinition
                     // must keep it.
                     twoParticles(f);
                     // thetaMin=5 set here survives the later redefinition, and uiName=3 is stored
                     // as the text "3". The list 'a b' becomes "a b a " once 'a' is appended.
                     f.define("addEmitterType('other', {particles='a'})"
                              "addEmitterType('jet', {particles='a b', thetaMin=5, uiName=3})");
                 },
             .code = "addEmitterType('jet', {particles='a', thetaMax=7}) return getEmitterTable('jet').particles",
             .results = {luaText("a b a ")},
             .messages = toBothClients(emitterIs(1, {0, 1, 0}, {0, 200, 1, 0, 0, 0, 5, 7, 0, 0}, "3")),
             .check = [](typeWorld& f) { EXPECT_EQ(f.world->emitterTypes.size(), 2u); }},
    typeCase{.name = "unknownNamesAreSkipped",
             .setup = twoParticles,
             .code = "addEmitterType('jet', {particles='a nope b'})",
             .errors = {{"addEmitterType", "Could not find particle type nope"}},
             .messages = toBothClients(emitterIs(0, {0, 1}, emitterDefaults, std::nullopt))},
    typeCase{.name = "noKnownNameAddsNothing",
             .setup = twoParticles,
             .code = "addEmitterType('jet', {particles='x y'})",
             .errors = {{"addEmitterType", "Could not find particle type x"},
                        {"addEmitterType", "Could not find particle type y"},
                        {"addEmitterType", "No valid particle types were found for this emitter!"}},
             .check = [](typeWorld& f) { EXPECT_TRUE(f.world->emitterTypes.empty()); }},
    typeCase{.name = "particleListRefusals",
             .setup = twoParticles,
             .code = "addEmitterType('jet', {particles=' \\t '}) addEmitterType('jet', {}) "
                     "addEmitterType('jet', {particles=true})",
             .errors = {{"addEmitterType", "Particle types string didn't contain any particle type names!"},
                        {"addEmitterType", "Particle types string for particle was invalid or not set! At least "
                                           "one particle type is required."},
                        {"addEmitterType", "Particle types string for particle was invalid or not set! At least "
                                           "one particle type is required."}},
             .check = [](typeWorld& f) { EXPECT_TRUE(f.world->emitterTypes.empty()); }},
    typeCase{.name = "callShapeRefusals",
             .setup = twoParticles,
             .code = "addEmitterType('jet') addEmitterType('jet', 'a') addEmitterType(true, {particles='a'})",
             .errors = {{"addEmitterType", "Correct syntax: addEmitterType(name,table)"},
                        {"addEmitterType", "Correct syntax: addEmitterType(name,table)"},
                        {"addEmitterType", "dbName string invalid!"}},
             .check = [](typeWorld& f) { EXPECT_TRUE(f.world->emitterTypes.empty()); }},
    typeCase{.name = "theTypeBeyondTheWireLimitIsRefused",
             .setup = manyEmitterTypes(1024),
             .code = "addEmitterType('one more', {particles='a'})",
             .errors = {{"addEmitterType", "Too many emitter types!"}},
             .check = [](typeWorld& f) { EXPECT_EQ(f.world->emitterTypes.size(), 1024u); }},
    typeCase{.name = "anEntryBeyondTheWireLimitIsRefused",
             .setup =
                 [](typeWorld& f) {
                     // 254 entries leave room for exactly one more, which fixes the per-type limit
                     // at 255.
                     twoParticles(f);
                     // The setup leaves 'full' one short of the limit.
                     f.define("addEmitterType('full', {particles='" + repeatedNames("a", 254) + "'})");
                 },
             .code = "addEmitterType('new', {particles='" + repeatedNames("b", 256) + "'})"
                     "addEmitterType('full', {particles='b b', uiName='x'})",
             .errors = {{"addEmitterType", "Too many particles in emitter type!"},
                        {"addEmitterType", "Too many particles in emitter type!"}},
             .check =
                 [](typeWorld& f) {
                     // 'new' with 256 entries was refused outright, so only 'full' exists.
                     ASSERT_EQ(f.world->emitterTypes.size(), 1u);
                     // Appending two would reach 256, so the whole call was refused and none of
                     // the list was added.
                     EXPECT_EQ(f.emitterKind("full")->particles.size(), 254u);
                     // uiName='x' from the refused call was not applied, so the stored name is
                     // still empty.
                     EXPECT_EQ(f.emitterKind("full")->uiName, "");
                 }},
    typeCase{.name = "theLastEntryWithinTheLimit",
             .setup =
                 [](typeWorld& f) {
                     // Same start as the case above, but appending one entry lands exactly on 255.
                     twoParticles(f);
                     // 254 entries of 'a' again, for the case that stays within the limit.
                     f.define("addEmitterType('full', {particles='" + repeatedNames("a", 254) + "'})");
                 },
             .code = "addEmitterType('full', {particles='b'})",
             .messages = toBothClients([](const definition& d) {
                 // 254 + 1 = 255 entries, the most a type may hold.
                 ASSERT_EQ(d.particleTypes.size(), 255u);
                 // The appended 'b' has particle id 1 and sits at the end.
                 EXPECT_EQ(d.particleTypes.back(), 1u);
             })},
    typeCase{.name = "aTableCopiesATypeWithoutItsLifetime",
             .setup =
                 [](typeWorld& f) {
                     // 'b a' gives the list {1, 0}, which the copy must reproduce.
                     twoParticles(f);
                     // lifetimeMS=900 is set here, but getEmitterTable leaves it out, so the copy
                     // ends with lifetime 0.
                     f.define("addEmitterType('jet', {particles='b a', lifetimeMS=900, thetaMin=1, uiName='J'})");
                 },
             .code = "local t = getEmitterTable('jet') addEmitterType('copy', t)"
                     "return t.particles, t.lifetimeMS, t.uiName, t.thetaMin, t.ejectionPeriodMS",
             .results = {luaText("b a "), luaNil(), luaText("J"), luaFloat(1), luaFloat(200)},
             .messages = toBothClients(emitterIs(1, {1, 0}, {0, 200, 1, 0, 0, 0, 1, 90, 0, 0}, "J")),
             .check = [](typeWorld& f) { EXPECT_EQ(f.emitterKind("copy")->lifetimeMS, 0u); }},
    typeCase{.name = "getRefusals",
             .setup = twoParticles,
             .code = "return getEmitterTable('a', 'b'), getEmitterTable(false), getEmitterTable('a')",
             .results = {luaNil(), luaNil(), luaNil()},
             .errors = {{"getEmitterTable", "Function requires 1 argument, was given: 2"},
                        {"getEmitterTable", "Invalid string parameter passed!"},
                        {"getEmitterTable", "Could not find emitter type named a"}}},
};

// Runs emitterTypeCases against the typeWorld fixture.
SCRIPT_CASE_TABLE(emitterTypeScripts, typeWorld, emitterTypeCases);

// "lifetimeMS" reaches a 32-bit unsigned field without undefined behaviour.
const std::vector<typeCase> lifetimeCases = [] {
    // The lambda is called at once, so the table is built a single time when the static is
    // initialised.
    std::vector<typeCase> cases;
    // Traced stores: "2500.9" truncates to 2500; -1 becomes 4294967295; NaN gives 0. 1e30 and
    // math.huge stop at 4294967295, -1e30 stops at 0, and 2^32 + 1024 gives 1024.
    for (auto [value, name, stored] : {std::tuple{"2500.9", "fraction", 2500u},
                                       std::tuple{"-1", "minusOne", 4294967295u},
                                       std::tuple{"0/0", "notANumber", 0u},
                                       std::tuple{"1e30", "huge", 4294967295u},
                                       std::tuple{"-1e30", "hugelyNegative", 0u},
                                       std::tuple{"math.huge", "infinity", 4294967295u},
                                       std::tuple{"2^32 + 1024", "beyond32Bits", 1024u}}) {
        // Copying into a plain uint32_t gives both lambdas a value to capture. The message check
        // casts it to float, since the wire value at index 9 is a float and 4294967295 rounds when
        // converted.
        uint32_t want = stored;
        cases.push_back(typeCase{
            .name = name,
            .setup = twoParticles,
            .code = std::string("addEmitterType('jet', {particles='a', lifetimeMS=") + value + "})",
            .messages = toBothClients(
                [want](const definition& d) { EXPECT_EQ(d.emitterFloats[9], static_cast<float>(want)); }),
            .check = [want](typeWorld& f) { EXPECT_EQ(f.emitterKind("jet")->lifetimeMS, want); }});
    }
    // One case per tuple, named by its second element.
    return cases;
}();

// Runs the seven lifetime cases against the typeWorld fixture.
SCRIPT_CASE_TABLE(emitterLifetimes, typeWorld, lifetimeCases);

// The vector helpers behind getParticleTable and the colour, drag and gravity keys.
TEST(vectorText, roundTripsAndFallBacks)
{
    // Each component prints with six decimals, separated by single spaces.
    EXPECT_EQ(vec4ToString({1, 0.5, -2, 1e6}), "1.000000 0.500000 -2.000000 1000000.000000");
    EXPECT_EQ(vec3ToString({0.01, 0.1, 0.01}), "0.010000 0.100000 0.010000");
    // Leading, trailing and repeated whitespace, tabs and exponent notation are all accepted.
    EXPECT_EQ(strToVec3(" 1.5\t-2  3e2 "), (std::array<double, 3>{1.5, -2, 300}));
    // A string with too many numbers falls back to all ones rather than taking the first four.
    EXPECT_EQ(strToVec4("1 2 3 4 5"), (std::array<double, 4>{1, 1, 1, 1}));
    // An empty string also falls back to all ones.
    EXPECT_EQ(strToVec3(""), (std::array<double, 3>{1, 1, 1}));
}

} // namespace
