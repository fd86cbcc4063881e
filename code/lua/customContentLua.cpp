/*
 * Exposes custom content registration to scripts. Each body reads its arguments through
 * `scriptArgs`, logs bad input and returns no results, then calls into the registry or the world.
 * Each `*Lua` function runs a body through `luaBinding` with its scope name, and
 * `registerCustomContentFunctions` installs the four functions as globals.
 */
#include "customContentLua.h"

#include "customContent.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "specialBrickTypes.h"
#include "unifiedWorld.h"

namespace {

int addCustomFileBody(scriptArgs& args)
{
    std::string path, name;
    // The path is read before the name. Any failure returns no values.
    if (!args.text(path)) {
        zun::error("Invalid path string!");
        return 0;
    }
    if (!args.text(name)) {
        zun::error("Invalid name string!");
        return 0;
    }
    std::optional<int32_t> id = registerCustomFile(*common_lua, name, path);
    if (!id)
        return 0;
    // The id is the same one the registry gives for this name, old or new.
    lua_pushinteger(args.L, *id);
    return 1;
}

// Sound and music differ only in their words and the world's list flag.
template <bool music>
int addSoundOrMusicBody(scriptArgs& args)
{
    const char* usage =
        music ? "Wrong # args. addMusicFile(fileID,scriptName)" : "Wrong # args. addSoundFile(fileID,scriptName)";
    // A wrong count clears the stack before the usage text is logged.
    if (args.count() != 2) {
        lua_settop(args.L, 0);
        zun::error(usage);
        return 0;
    }
    std::string scriptName;
    if (!args.text(scriptName)) {
        zun::error("Invalid name string for sound file.");
        return 0;
    }
    // Checked whole: narrowing first would let 2^32 pass as 0.
    int64_t fileId = args.integer();
    unifiedWorld& world = *common_lua;
    if (fileId < 0 || fileId >= static_cast<int64_t>(world.customFiles.size())) {
        zun::error("Invalid file index: " + std::to_string(fileId));
        return 0;
    }
    // The stored path is relative, so the add-ons folder prefix is put back before handing it to
    // the world.
    std::string file = customFilesFolder + world.customFiles[static_cast<std::size_t>(fileId)].filePath;
    if (music)
        world.addMusicType(scriptName, file);
    else
        world.addSoundType(scriptName, file);
    return 0;
}

int addSpecialBrickTypeBody(scriptArgs& args)
{
    if (args.count() < 2 || args.count() > 4) {
        lua_settop(args.L, 0);
        zun::error("Needs 2 to 4 arguments. "
                   "addSpecialBrickType(path,name,(optional)useCustomColMesh,(optional)isWheel)");
        return 0;
    }
    // Short-circuiting means a flag is read only when that argument exists. With 3 arguments only
    // `useCustomColMesh` is read, and with 2 both stay false.
    bool isWheel = args.count() == 4 && args.flag();
    bool useCustomColMesh = args.count() >= 3 && args.flag();
    std::string name, path;
    // Both texts are read before either is checked, so the reads stay in step whatever fails.
    bool nameOkay = args.text(name);
    bool pathOkay = args.text(path);
    if (!pathOkay) {
        zun::error("Invalid path string!");
        return 0;
    }
    if (!nameOkay) {
        zun::error("Invalid name string!");
        return 0;
    }
    std::optional<int32_t> id = addSpecialBrickType(*common_lua, path, name, useCustomColMesh, isWheel);
    if (!id)
        return 0;
    lua_pushinteger(args.L, *id);
    return 1;
}

// Named constant arrays, so each can serve as a template argument for `luaBinding`.
constexpr char addCustomFileScope[] = "addCustomFile";
constexpr char addSoundTypeScope[] = "addSoundType";
constexpr char addMusicTypeScope[] = "addMusicType";
constexpr char addSpecialBrickTypeScope[] = "addSpecialBrickTypeLua";

} // namespace

int addCustomFileLua(lua_State* L)
{
    return luaBinding<addCustomFileBody, addCustomFileScope>(L);
}

int addSoundTypeLua(lua_State* L)
{
    return luaBinding<addSoundOrMusicBody<false>, addSoundTypeScope>(L);
}

int addMusicTypeLua(lua_State* L)
{
    return luaBinding<addSoundOrMusicBody<true>, addMusicTypeScope>(L);
}

int addSpecialBrickTypeLua(lua_State* L)
{
    return luaBinding<addSpecialBrickTypeBody, addSpecialBrickTypeScope>(L);
}

void registerCustomContentFunctions(lua_State* L)
{
    const struct {
        const char* name;
        lua_CFunction function;
    } globals[] = {
        {"addCustomFile", addCustomFileLua},
        {"addSoundType", addSoundTypeLua},
        {"addMusicType", addMusicTypeLua},
        {"addSpecialBrickType", addSpecialBrickTypeLua},
    };
    // Each function is pushed and then stored under its global name.
    for (const auto& global : globals) {
        lua_pushcfunction(L, global.function);
        setGlobalRaw(L, global.name);
    }
}
