// SPDX-License-Identifier: MIT
// The plug-in search path and the plug-ins it finds. The installed folder comes from the
// program's own location and the build's VARNEX_BINDIR_TO_PLUGINDIR (see app/CMakeLists.txt),
// nowhere else.
#include "PluginSearch.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "output/TextOutput.h"

namespace varnex::app {

namespace fs = std::filesystem;

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The plug-in that `file` (an entry of a plug-in folder) is, when it is one: its name.
std::string PluginName(const fs::directory_entry& file) {
    const std::string name = file.path().filename().string();
    if (name.size() <= 3 || !name.ends_with(".so") || name.starts_with("lib")) {
        return {};
    }
    // "A.so.so": the bare name "A.so" is taken as the file name A.so, so no bare name finds it.
    const std::string bare = name.substr(0, name.size() - 3);
    if (bare.ends_with(".so")) {
        return {};
    }
    std::error_code error;
    return file.is_regular_file(error) ? bare : std::string();
}

} // namespace

SearchPlaces ProcessSearchPlaces(const std::string& explicitDir) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return SearchPlaces{explicitDir, error ? std::string(".") : self.parent_path().string(), Environment("XDG_DATA_HOME"),
                        Environment("HOME")};
}

std::string InstalledPluginFolder(const std::string& programFolder) {
    return (fs::path(programFolder) / VARNEX_BINDIR_TO_PLUGINDIR).lexically_normal().string();
}

std::string InstalledPluginFolder() { return InstalledPluginFolder(ProcessSearchPlaces("").programFolder); }

std::vector<std::string> PluginSearchPath(const SearchPlaces& places) {
    std::vector<std::string> dirs;
    if (!places.explicitDir.empty()) {
        dirs.push_back(places.explicitDir);
    }
    dirs.push_back(InstalledPluginFolder(places.programFolder));
    dirs.push_back(places.programFolder);
    if (IsAbsolute(places.dataHome)) {
        dirs.push_back(places.dataHome + "/varnex/plugins");
    } else if (IsAbsolute(places.home)) {
        dirs.push_back(places.home + "/.local/share/varnex/plugins");
    }
    return dirs;
}

std::vector<std::string> PluginSearchPath(const std::string& explicitDir) {
    return PluginSearchPath(ProcessSearchPlaces(explicitDir));
}

std::vector<FoundPlugin> FindPlugins(const std::vector<std::string>& dirs) {
    std::map<std::string, std::string> found; // name -> path, the first folder's
    for (const std::string& dir : dirs) {
        std::error_code error;
        const fs::path folder = fs::absolute(dir, error);
        if (error) {
            continue;
        }
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (const std::string name = PluginName(*it); !name.empty()) {
                found.emplace(name, (folder / (name + ".so")).lexically_normal().string());
            }
        }
    }
    std::vector<FoundPlugin> plugins;
    for (auto& [name, path] : found) {
        plugins.push_back(FoundPlugin{name, std::move(path)});
    }
    return plugins;
}

std::string ListingField(std::string_view text) {
    std::string doubled;
    for (const char c : text) {
        doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return TerminalText(doubled);
}

std::string PluginListing(const std::vector<FoundPlugin>& plugins) {
    std::string listing;
    for (const FoundPlugin& plugin : plugins) {
        listing += ListingField(plugin.name) + "\t" + ListingField(plugin.path) + "\n";
    }
    return listing;
}

} // namespace varnex::app
