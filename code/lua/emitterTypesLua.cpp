/*
 * Lets scripts define, redefine and read the particle types and emitter types stored in the shared
 * world. An add call takes a name and a definition table, and readDefinitionCall checks that
 * shape. startDefinition then copies the named type, or starts a fresh one while the list is under
 * its cap. The fields are read raw from the table into that copy, and commit writes it back in
 * place or appends it before it is sent to every client. The get calls rebuild a table from a
 * stored type using the same field names and text formats the add calls accept. Vector fields
 * travel as space-separated number strings through strToVec and vecToString.
 */
#include "emitterTypesLua.h"

#include "emitter.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "textHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

namespace {

template <std::size_t n>
std::array<double, n> strToVec(const std::string& text)
{
    std::vector<std::string> words;
    split(text, words);
    std::array<double, n> vector;
    vector.fill(1.0);
    // A wrong count leaves every entry at 1.0, so "1 0 0" given as a colour yields white. A word
    // that strtod cannot read becomes 0.
    if (words.size() != n) {
        zun::error("Expected " + std::to_string(n) + " numbers in string, got " + std::to_string(words.size()));
        return vector;
    }
    for (std::size_t i = 0; i < n; ++i)
        vector[i] = std::strtod(words[i].c_str(), nullptr);
    return vector;
}

template <std::size_t n>
std::string vecToString(const std::array<double, n>& vector)
{
    std::string text;
    char number[400];
    for (std::size_t i = 0; i < n; ++i) {
        // %f writes six decimals, so {1, 0.5} becomes "1.000000 0.500000". The 400-byte buffer
        // holds %f of any finite double, whose integer part has at most 309 digits.
        std::snprintf(number, sizeof number, "%f", vector[i]);
        if (i > 0)
            text += ' ';
        text += number;
    }
    return text;
}

template <std::size_t n>
void copyVector(const std::array<double, n>& from, double (&to)[n])
{
    std::copy(from.begin(), from.end(), to);
}

template <std::size_t n>
std::array<double, n> asArray(const double (&from)[n])
{
    std::array<double, n> out;
    std::copy(std::begin(from), std::end(from), out.begin());
    return out;
}

// The definition table is the second argument. Its fields are read raw: a
// script's metamethods must not run or raise inside a binding.
constexpr int definition = 2;

// Pushes a field of the definition; false (and nothing pushed) when it is nil.
bool field(lua_State* L, const std::string& key)
{
    lua_pushlstring(L, key.data(), key.size());
    // lua_rawget skips __index, so a field supplied only through the table's metatable counts as
    // absent.
    if (lua_rawget(L, definition) != LUA_TNIL)
        return true;
    lua_pop(L, 1);
    return false;
}

float numberField(lua_State* L, const std::string& key)
{
    // An absent field reads as 0 rather than keeping the earlier value.
    return field(L, key) ? popNumber(L) : 0.0f;
}

void optionalNumber(lua_State* L, const char* key, float& into)
{
    // An absent field leaves the value already in `into`. On a redefinition that is the old type's
    // value; on a new type it is the default.
    if (field(L, key))
        into = popNumber(L);
}

void optionalFlag(lua_State* L, const char* key, bool& into)
{
    if (field(L, key))
        into = popFlag(L);
}

// A string or number field as text; false when absent or of another type.
bool textField(lua_State* L, const char* key, std::string& out)
{
    return field(L, key) && popText(L, out);
}

// Both add functions take (name, table); the name is their first argument.
bool readDefinitionCall(scriptArgs& args, const char* syntax, std::string& name)
{
    lua_State* L = args.L;
    // The table must be the second of exactly two arguments.
    if (args.count() != 2 || !lua_istable(L, definition)) {
        zun::error(syntax);
        return false;
    }
    // The name is copied to the top so that popText can consume the copy and leave argument 1 in
    // place.
    lua_pushvalue(L, 1);
    if (!popText(L, name)) {
        zun::error("dbName string invalid!");
        return false;
    }
    return true;
}

template <typename type>
type* findByName(const std::vector<type*>& list, const std::string& name)
{
    // The search is linear, and the first entry with that dbName wins.
    for (type* candidate : list)
        if (candidate->dbName == name)
            return candidate;
    return nullptr;
}

// The definition starts from the type of that name, or from a new type's
// values while the list has room for one more; false (after `full`) when not.
template <typename type>
bool startDefinition(const std::vector<type*>& list, const std::string& name, const char* full, type*& existing,
                     type& made)
{
    existing = findByName(list, name);
    // The cap applies only to new names, so an existing type can still be redefined when the list
    // is full.
    if (!existing && list.size() >= maxScriptTypes) {
        zun::error(full);
        return false;
    }
    // Starting from a copy of the existing type means every field the table leaves out keeps its
    // old value, unless the add function resets it.
    made = existing ? *existing : type{};
    made.dbName = name;
    return true;
}

// Both get functions take one name; null (after the line) when it names no
// type of the list, and nil is then pushed as the result.
template <typename type>
type* typeForTable(scriptArgs& args, const std::vector<type*>& list, const char* kind)
{
    type* found = nullptr;
    std::string name;
    if (args.count() != 1)
        zun::error("Function requires 1 argument, was given: " + std::to_string(args.count()));
    else if (!args.text(name))
        zun::error("Invalid string parameter passed!");
    else if (!(found = findByName(list, name)))
        zun::error(std::string("Could not find ") + kind + " type named " + name);
    // Nil is pushed only on failure; on success the caller pushes its table instead.
    if (!found)
        lua_pushnil(args.L);
    return found;
}

// Puts a definition into the world: over the existing type in place (its id
// and place kept), or appended as a new type with the next id.
template <typename type>
type* commit(std::vector<type*>& list, type* existing, const type& made, int32_t type::*id)
{
    // The object is overwritten in place, so pointers to it held elsewhere stay valid, such as
    // those in an emitter type's particles. Only its id is put back.
    if (existing) {
        int32_t kept = existing->*id;
        *existing = made;
        existing->*id = kept;
        return existing;
    }
    type* added = new type(made);
    // A new type's id is the list size before the push, so with three types stored the next one
    // gets id 3.
    added->*id = static_cast<int32_t>(list.size());
    list.push_back(added);
    return added;
}

void setNumber(lua_State* L, const char* key, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void setText(lua_State* L, const char* key, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

} // namespace

std::array<double, 4> strToVec4(const std::string& text)
{
    return strToVec<4>(text);
}

std::array<double, 3> strToVec3(const std::string& text)
{
    return strToVec<3>(text);
}

std::string vec4ToString(const std::array<double, 4>& vector)
{
    return vecToString(vector);
}

std::string vec3ToString(const std::array<double, 3>& vector)
{
    return vecToString(vector);
}

uint32_t emitterLifetimeFromScript(float value)
{
    // NaN gives 0.
    if (std::isnan(value))
        return 0;
    constexpr float limit = 9223372036854775808.0f; // 2^63
    // The float is clamped into the int64 range before the cast, because converting an
    // out-of-range float to an integer is undefined. Only the low 32 bits are then kept: 1500.7
    // gives 1500, -1 gives 4294967295, 4294967296 gives 0, and 1e30 clamps to the int64 maximum,
    // whose low bits are 4294967295.
    int64_t whole = value >= limit    ? std::numeric_limits<int64_t>::max()
                    : value < -limit ? std::numeric_limits<int64_t>::min()
                                     : static_cast<int64_t>(value);
    return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

int addParticleType(scriptArgs& args)
{
    lua_State* L = args.L;
    std::string name;
    if (!readDefinitionCall(args, "Correct syntax: addParticleType(name,table)", name))
        return 0;
    unifiedWorld& world = *common_lua;
    particleType* existing = nullptr;
    particleType made;
    if (!startDefinition(world.particleTypes, name, "Too many particle types!", existing, made))
        return 0;
    // A texture is required on every call, a redefinition included. A refusal here leaves the
    // stored type untouched.
    if (!textField(L, "texture", made.texture)) {
        zun::error("Texture path string for particle was invalid or not set! A texture is required!");
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        std::string suffix = std::to_string(i);
        std::string colour;
        std::array<double, 4> white{1, 1, 1, 1};
        // Colours, sizes and times are reset on every call, even when redefining. An absent colour
        // becomes white, as does a malformed one after strToVec4 logs, and an absent size or time
        // becomes 0.
        copyVector(textField(L, ("color" + suffix).c_str(), colour) ? strToVec4(colour) : white, made.colors[i]);
        made.sizes[i] = numberField(L, "size" + suffix);
        made.times[i] = numberField(L, "time" + suffix);
    }
    std::string vector;
    // drag and gravity are replaced only when given. A malformed string still replaces them, with
    // ones.
    if (textField(L, "drag", vector))
        copyVector(strToVec3(vector), made.drag);
    if (textField(L, "gravity", vector))
        copyVector(strToVec3(vector), made.gravity);
    optionalNumber(L, "inheritedVelFactor", made.inheritedVelFactor);
    optionalNumber(L, "lifetimeMS", made.lifetimeMS);
    optionalNumber(L, "lifetimeVarianceMS", made.lifetimeVarianceMS);
    optionalNumber(L, "spinSpeed", made.spinSpeed);
    optionalFlag(L, "useInvAlpha", made.useInvAlpha);
    optionalFlag(L, "needsSorting", made.needsSorting);
    // The type is committed only after every field has been read, so none of the earlier refusals
    // leaves a half-written type.
    particleType* stored = commit(world.particleTypes, existing, made, &particleType::particleTypeId);
    sendToEveryClient(world, *stored);
    return 0;
}

int addEmitterType(scriptArgs& args)
{
    lua_State* L = args.L;
    std::string name;
    if (!readDefinitionCall(args, "Correct syntax: addEmitterType(name,table)", name))
        return 0;
    std::string list;
    // The particles field is required on every call, including a redefinition.
    if (!textField(L, "particles", list)) {
        zun::error("Particle types string for particle was invalid or not set! At least one particle type is "
                   "required.");
        return 0;
    }
    std::vector<std::string> words;
    split(list, words);
    if (words.empty()) {
        zun::error("Particle types string didn't contain any particle type names!");
        return 0;
    }
    unifiedWorld& world = *common_lua;
    emitterType* existing = nullptr;
    emitterType made;
    if (!startDefinition(world.emitterTypes, name, "Too many emitter types!", existing, made))
        return 0;
    // A redefinition appends to the particles listed before.
    for (const std::string& word : words) {
        // Unknown names are logged and skipped, and the remaining names are still used.
        if (particleType* found = findByName(world.particleTypes, word))
            made.particles.push_back(found);
        else
            zun::error("Could not find particle type " + word);
    }
    // On a redefinition the earlier particles are already in the list, so this refuses only when
    // no particle is held at all.
    if (made.particles.empty()) {
        zun::error("No valid particle types were found for this emitter!");
        return 0;
    }
    // The count travels in 8 bits.
    if (made.particles.size() > maxEmitterParticles) {
        zun::error("Too many particles in emitter type!");
        return 0;
    }
    optionalNumber(L, "ejectionOffset", made.ejectionOffset);
    optionalNumber(L, "ejectionPeriodMS", made.ejectionPeriodMS);
    optionalNumber(L, "ejectionVelocity", made.ejectionVelocity);
    optionalNumber(L, "periodVarianceMS", made.periodVarianceMS);
    optionalNumber(L, "phiReferenceVel", made.phiReferenceVel);
    optionalNumber(L, "phiVariance", made.phiVariance);
    optionalNumber(L, "thetaMax", made.thetaMax);
    optionalNumber(L, "thetaMin", made.thetaMin);
    optionalNumber(L, "velocityVariance", made.velocityVariance);
    // lifetimeMS is converted by emitterLifetimeFromScript rather than stored as given, so -1
    // becomes 4294967295.
    if (field(L, "lifetimeMS"))
        made.lifetimeMS = emitterLifetimeFromScript(popNumber(L));
    // uiName is optional, and when it is absent the earlier name stays.
    textField(L, "uiName", made.uiName);
    emitterType* stored = commit(world.emitterTypes, existing, made, &emitterType::emitterTypeId);
    sendToEveryClient(world, *stored);
    return 0;
}

int getParticleTable(scriptArgs& args)
{
    lua_State* L = args.L;
    particleType* found = typeForTable(args, common_lua->particleTypes, "particle");
    if (!found)
        return 1;
    // The fields are written under the names and in the text formats that addParticleType reads,
    // so the table can be passed back to it. Colours, drag and gravity come back rounded to six
    // decimals.
    lua_createtable(L, 0, 24);
    setText(L, "texture", found->texture);
    for (int i = 0; i < 4; ++i) {
        std::string suffix = std::to_string(i);
        setText(L, ("color" + suffix).c_str(), vec4ToString(asArray(found->colors[i])));
        setNumber(L, ("size" + suffix).c_str(), found->sizes[i]);
        setNumber(L, ("time" + suffix).c_str(), found->times[i]);
    }
    setText(L, "drag", vec3ToString(asArray(found->drag)));
    setText(L, "gravity", vec3ToString(asArray(found->gravity)));
    setNumber(L, "inheritedVelFactor", found->inheritedVelFactor);
    setNumber(L, "lifetimeMS", found->lifetimeMS);
    setNumber(L, "lifetimeVarianceMS", found->lifetimeVarianceMS);
    setNumber(L, "spinSpeed", found->spinSpeed);
    lua_pushboolean(L, found->useInvAlpha);
    lua_setfield(L, -2, "useInvAlpha");
    lua_pushboolean(L, found->needsSorting);
    lua_setfield(L, -2, "needsSorting");
    return 1;
}

int getEmitterTable(scriptArgs& args)
{
    lua_State* L = args.L;
    emitterType* found = typeForTable(args, common_lua->emitterTypes, "emitter");
    if (!found)
        return 1;
    std::string particles;
    // Each name is followed by a space, so the string ends with one, e.g. "spark smoke ".
    for (const particleType* listed : found->particles)
        particles += listed->dbName + " ";
    // lifetimeMS is not among the fields written back.
    lua_createtable(L, 0, 11);
    setText(L, "particles", particles);
    setNumber(L, "ejectionOffset", found->ejectionOffset);
    setNumber(L, "ejectionPeriodMS", found->ejectionPeriodMS);
    setNumber(L, "ejectionVelocity", found->ejectionVelocity);
    setNumber(L, "periodVarianceMS", found->periodVarianceMS);
    setNumber(L, "phiReferenceVel", found->phiReferenceVel);
    setNumber(L, "phiVariance", found->phiVariance);
    setNumber(L, "thetaMax", found->thetaMax);
    setNumber(L, "thetaMin", found->thetaMin);
    setNumber(L, "velocityVariance", found->velocityVariance);
    setText(L, "uiName", found->uiName);
    return 1;
}
