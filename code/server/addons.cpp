/*
 * Finds each "server.lua" under the add-on folder and runs those that the add-ons list does not
 * disable. findScripts gathers the paths in sorted order. loadAddOns names each script by its
 * folder, looks the name up in the list and adds it if it is new, runs the script through runFile,
 * and writes the list back so that new add-ons appear in it as enabled.
 */
#include "addons.h"

#include "logger.h"
#include "preference.h"
#include "protectedCall.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every "server.lua" below the folder, in sorted path order so that every
// platform loads add-ons alike.
std::vector<fs::path> findScripts(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return found;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    // The walk stops at the first error from either the increment or the directory check, so no
    // script after a failing entry is found.
    for (auto it = walk; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_directory(error) && it->path().filename() == "server.lua")
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

void loadAddOns(lua_State* L, const std::string& folder)
{
    const std::string listPath = folder + "/add-onsList.txt";
    preferenceFile list;
    list.importFromFile(listPath);
    zun::info("Loading add-ons...");

    for (const fs::path& script : findScripts(folder)) {
        fs::path relative = script.parent_path().lexically_relative(folder);
        std::string name;
        // A "server.lua" directly in the folder is named "add-ons". One in "add-ons/foo" is named
        // "foo". In "add-ons/foo/bar/server.lua" the relative path has two parts, so that script
        // is refused.
        if (relative.empty() || relative == ".") {
            name = "add-ons";
        } else if (std::distance(relative.begin(), relative.end()) == 1) {
            name = relative.string();
        } else {
            zun::error("Not loading " + script.string() + " because it is nested!");
            continue;
        }
        preference* enabled = list.getPreference(name);
        if (enabled && !enabled->toBool()) {
            zun::info(name + " disabled, skipping");
            continue;
        }
        if (!enabled) {
            zun::info(name + " is new, enabling");
            list.addBoolPreference(name, true);
        }
        zun::info("Loading " + name);
        luaCallResult result = runFile(L, script.string());
        if (!result.ok) {
            zun::error("Lua error loading add-on " + name);
            if (result.errorIsText)
                zun::error(result.errorText);
        }
    }
    // The list is written back even when nothing loaded, so the entries added above for new
    // add-ons are kept.
    list.exportToFile(listPath);
}
