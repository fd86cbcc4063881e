#pragma once
// A world with its Lua state, for running script snippets through the same
// protected entry point the server uses. Any world fixture can be the base.

#include "logCapture.h"
#include "luaSetup.h"
#include "protectedCall.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "worldFixture.h"

#include <string>

namespace testsupport {

template <typename base>
struct withLua : base {
    lua_State* L = nullptr;
    logCapture log;

    void SetUp() override
    {
        base::SetUp();
        common_lua = this->world.get();
        L = createLuaState(*this->world);
        // A kicked client's record goes with its slot, as the server's
        // disconnect takes it; a script can kick.
        this->transport->disconnectCallback = [this](zun::server*, zun::serverClientHandle* handle) {
            this->world->removeClient(this->world->clientByHandle(handle));
        };
    }

    void TearDown() override
    {
        lua_close(L);
        this->world->luaState = nullptr;
        this->world->events = &this->world->defaultEvents;
        base::TearDown();
        common_lua = nullptr;
    }

    // Runs a chunk; true when it ran without error. A failing chunk's
    // message is kept in `lastError`.
    bool run(const std::string& code)
    {
        luaCallResult result = runString(L, code, "test");
        lastError = result.errorText;
        return result.ok;
    }

    // A global number, for checking what a script did.
    double number(const char* name)
    {
        getGlobalRaw(L, name);
        double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::string text(const char* name)
    {
        getGlobalRaw(L, name);
        const char* value = lua_tostring(L, -1);
        std::string out = value ? value : "(not a string)";
        lua_pop(L, 1);
        return out;
    }

    void define(const char* name, lua_CFunction function)
    {
        lua_pushcfunction(L, function);
        setGlobalRaw(L, name);
    }

    std::string lastError;
};

struct luaFixture : withLua<worldFixture> {};

} // namespace testsupport
