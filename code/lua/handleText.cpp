/*
 * Builds the "(word id)" text for a handle's __tostring from the handle's stored id field alone.
 */
#include "handleText.h"

#include "pushPopClasses.h"

#include <string>

int pushHandleText(scriptArgs& args, const char* word)
{
    lua_State* L = args.L;
    if (!getFieldProtected(L, "id", args.pendingError))
        return 0;
    lua_Integer id = lua_tointegerx(L, -1, nullptr);
    // Pops the field's value and the handle beneath it, so the new text is the only result
    // returned.
    lua_pop(L, 2);
    std::string text = std::string("(") + word + " " + std::to_string(id) + ")";
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}
