#pragma once
// Add-ons: one folder per add-on directly in "add-ons", holding "server.lua",
// run once at start-up unless "add-ons/add-onsList.txt" disables it.

#include <string>

struct lua_State;

void loadAddOns(lua_State* L, const std::string& folder = "add-ons");
