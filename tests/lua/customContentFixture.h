#pragma once
// A world with its Lua state, working in a fresh folder that holds an empty
// "add-ons", as the server works in its own.

#include "luaFixture.h"
#include "tempDir.h"

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

struct customContentFixture : luaFixture {
    tempDir root;
    std::filesystem::path previous;

    void SetUp() override
    {
        luaFixture::SetUp();
        std::filesystem::create_directories(root / "add-ons");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root.path);
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous);
        luaFixture::TearDown();
    }

    // Writes add-ons/<path>, making its folders.
    void addOnFile(const std::string& path, const std::string& bytes)
    {
        std::filesystem::path file = root / ("add-ons/" + path);
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, bytes);
    }

    // The value of a Lua expression that must be an integer or nil.
    std::optional<long long> call(const std::string& expression)
    {
        if (!run("result = " + expression)) {
            ADD_FAILURE() << expression << ": " << lastError;
            return std::nullopt;
        }
        getGlobalRaw(L, "result");
        std::optional<long long> value;
        if (!lua_isnil(L, -1)) {
            EXPECT_TRUE(lua_isinteger(L, -1)) << expression;
            value = lua_tointeger(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }
};

} // namespace testsupport
