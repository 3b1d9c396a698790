// SPDX-License-Identifier: MIT
// Where the program looks for a plug-in given by bare name, and which plug-ins those folders
// hold. One rule for every place that needs it: `--plugin NAME` and `plugin load NAME`,
// `varnex --list-plugins` (which the bash completion runs), and the companion plug-in that
// `varnex validate` loads from the installed plug-in folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnex::app {

// What the search path is made of, apart from the process (tests fill it in themselves).
struct SearchPlaces {
    std::string explicitDir;   // --plugin-dir; empty when not given
    std::string programFolder; // the folder of the running program
    std::string dataHome;      // $XDG_DATA_HOME; empty when unset
    std::string home;          // $HOME; empty when unset
};

// The running process's places: `explicitDir`, the folder of /proc/self/exe (".", when it cannot
// be read), and the environment's XDG_DATA_HOME and HOME.
SearchPlaces ProcessSearchPlaces(const std::string& explicitDir);

// The installed plug-in folder of a program in `programFolder`: PREFIX/lib/varnex/plugins for a
// program in PREFIX/bin (the build's own relative path between the two, so that a moved prefix
// keeps working), lexically normal. In the build tree the same holds: build/lib/varnex/plugins.
std::string InstalledPluginFolder(const std::string& programFolder);
// InstalledPluginFolder of the running program.
std::string InstalledPluginFolder();

// Where a bare plug-in name is looked up, in order: `explicitDir` when not empty; the installed
// plug-in folder; the program's own folder (a build tree); then dataHome/varnex/plugins when
// dataHome is an absolute path, else home/.local/share/varnex/plugins when home is one (a relative
// one would move with the working folder). A folder is given as it is, even when it does not
// exist; a folder twice stays twice (the first wins anyway).
std::vector<std::string> PluginSearchPath(const SearchPlaces& places);
// PluginSearchPath of the running process (ProcessSearchPlaces).
std::vector<std::string> PluginSearchPath(const std::string& explicitDir);

// A plug-in a bare name finds: `name` loads the library at `path`.
struct FoundPlugin {
    std::string name; // the file name without ".so"
    std::string path; // absolute and lexically normal
};

// The plug-ins that bare names find in `dirs`, sorted by name (byte order): every NAME.so that is
// a regular file (a symbolic link to one counts), from the first folder that holds one of that
// name, as the loader takes it. A relative folder is taken from the working folder. Files whose
// name starts with "lib" are shared libraries beside the program (libvarnex.so in a build tree)
// and are left out, as are a file named ".so" alone and NAME.so.so (the bare name NAME.so is
// taken as the file's whole name, so none finds it). A folder that is missing or cannot be read
// holds none.
std::vector<FoundPlugin> FindPlugins(const std::vector<std::string>& dirs);

// One field of a --list-plugins line: a backslash as "\\", and control bytes and bytes that are
// no UTF-8 as the terminal's escapes (\t, \n, \e, \xNN; see TerminalText), so that a field holds
// no tab or line break and reads back unambiguously. Plain text and UTF-8 stay as they are.
std::string ListingField(std::string_view text);

// What `varnex --list-plugins` prints: one line per plug-in of `plugins`, "NAME<TAB>PATH", both
// fields as ListingField writes them.
std::string PluginListing(const std::vector<FoundPlugin>& plugins);

} // namespace varnex::app
