// SPDX-License-Identifier: MIT
// Where the varnex program looks for a plug-in given by bare name: --plugin-dir, the installed
// plug-in folder, the program's own folder, then $XDG_DATA_HOME/varnex/plugins; what
// --list-plugins prints of it, and the bash completion that asks it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

// Sets an environment variable for the scope, for the child processes the test starts.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string UserPluginDir(const TempDir& dir) {
    const std::string path = dir.path() + "/data/varnex/plugins";
    std::filesystem::create_directories(path);
    return path;
}

TEST(PluginSearch, ABareNameIsFoundInTheUsersDataFolder) {
    TempDir dir;
    std::filesystem::copy_file(AERILO_PLUGIN_PATH, UserPluginDir(dir) + "/Copied.so");
    ScopedEnv dataHome("XDG_DATA_HOME", dir.path() + "/data");
    const auto result = RunVarnex({"--no-config", "--plugin", "Copied", "-c", "echo loaded"}, "", dir);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"AeriloPlugin::onLoad", "loaded", "AeriloPlugin::onUnload"}));
}

// A library of the same name in --plugin-dir is the one loaded, ahead of the program's folder.
TEST(PluginSearch, PluginDirIsLookedAtBeforeTheProgramsFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/first");
    WriteFile(dir.path() + "/first/AeriloPlugin.so", "not a library\n");
    const auto result = RunVarnex({"--no-config", "--plugin-dir", dir.path() + "/first", "--plugin", "AeriloPlugin"}, "", dir);
    EXPECT_EQ(result.status, 1);
    const std::string expected = "varnex: error: plugin load \"" + dir.path() + "/first/AeriloPlugin.so\": cannot load the library: ";
    const auto errors = Lines(result.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().substr(0, expected.size()), expected) << result.err;
}

// Regression: a name found nowhere was reported as a failed load of one folder's file, which
// in the build tree did not even exist. A relative XDG_DATA_HOME is ignored for $HOME's default.
TEST(PluginSearch, ANameFoundNowhereNamesEveryFolderLookedAt) {
    TempDir dir;
    std::filesystem::copy_file(AERILO_PLUGIN_PATH, UserPluginDir(dir) + "/Copied.so");
    ScopedEnv dataHome("XDG_DATA_HOME", "data"); // relative to the working folder, where Copied.so is
    ScopedEnv home("HOME", dir.path() + "/home");
    const auto result = RunVarnex({"--no-config", "--plugin-dir", dir.path() + "/none", "--plugin", "Copied"}, "", dir);
    EXPECT_EQ(result.status, 1);
    const std::filesystem::path bin = std::filesystem::path(VARNEX_PROGRAM_PATH).parent_path();
    const std::string installed = (bin / "../lib/varnex/plugins").lexically_normal().string();
    const auto errors = Lines(result.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "varnex: error: plugin load \"Copied\": no Copied.so in " + dir.path() + "/none, " + installed + ", " +
                                 bin.string() + ", " + dir.path() + "/home/.local/share/varnex/plugins");
}

// A name found nowhere that is a slip, a case or a cut short of an installed plug-in gets it
// offered, on the command line and in the console alike (the program's own folder holds
// AeriloPlugin.so).
TEST(PluginSearch, ANameFoundNowhereGetsTheClosestInstalledPlugin) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* hint; // empty: no suggestion
    };
    const Case cases[] = {
        {"another case", {"--plugin", "aeriloplugin"}, "; did you mean \"AeriloPlugin\"?"},
        {"cut short", {"--plugin", "Aerilo"}, "; did you mean \"AeriloPlugin\"?"},
        {"a letter left out", {"--plugin", "AeriloPlugn"}, "; did you mean \"AeriloPlugin\"?"},
        {"with its extension", {"--plugin", "aeriloplugin.so"}, "; did you mean \"AeriloPlugin\"?"},
        {"in the console", {"-c", "plugin load aerilo"}, "; did you mean \"AeriloPlugin\"?"},
        {"nothing close", {"--plugin", "Zzyzx"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<std::string> args = {"--no-config"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 1);
        const auto errors = Lines(result.err);
        ASSERT_FALSE(errors.empty());
        const std::string hint = c.hint;
        EXPECT_EQ(errors.back().find("did you mean") != std::string::npos, !hint.empty()) << errors.back();
        if (!hint.empty()) {
            EXPECT_EQ(errors.back().substr(errors.back().size() - hint.size()), hint) << errors.back();
        }
    }
}

// The installed plug-in folder of the program under test: lib/varnex/plugins beside its bin/.
std::string InstalledFolder() {
    return (std::filesystem::path(VARNEX_PROGRAM_PATH).parent_path() / "../lib/varnex/plugins").lexically_normal().string();
}

// NAME -> PATH of what `varnex [--plugin-dir DIR] --list-plugins` printed; each line checked for
// its form on the way: one tab, no other control byte.
std::map<std::string, std::string> ListPlugins(const std::vector<std::string>& before, const TempDir& dir) {
    std::vector<std::string> args = before;
    args.push_back("--list-plugins");
    const auto result = RunVarnex(args, "", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::map<std::string, std::string> listed;
    std::string previous;
    for (const std::string& line : Lines(result.out)) {
        const auto tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }), 1)
            << "one tab and no other control byte: " << line;
        const std::string name = line.substr(0, tab);
        EXPECT_LT(previous, name) << "sorted by name, each once";
        previous = name;
        listed[name] = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    }
    return listed;
}

// Whatever folder holds a plug-in, the path --list-plugins prints for its name is the library
// that `--plugin NAME` loads (as `plugin list` shows it).
TEST(PluginSearch, ListPluginsPrintsThePathABareNameLoads) {
    struct Case {
        const char* label;
        const char* name;
        bool pluginDir;   // give --plugin-dir DIR/first, which holds a copy of Aerilo
        const char* where; // "dir", "data" or "installed": the folder the name must be found in
    };
    const Case cases[] = {
        {"the user's data folder", "Copied", false, "data"},
        {"--plugin-dir ahead of the program's folder", "AeriloPlugin", true, "dir"},
        {"the installed folder, not beside the program", "VarnexCompanion", false, "installed"},
        {"the installed folder, with --plugin-dir given", "VarnexCompanion", true, "installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::filesystem::copy_file(AERILO_PLUGIN_PATH, UserPluginDir(dir) + "/Copied.so");
        std::filesystem::create_directories(dir.path() + "/first");
        std::filesystem::copy_file(AERILO_PLUGIN_PATH, dir.path() + "/first/AeriloPlugin.so");
        ScopedEnv dataHome("XDG_DATA_HOME", dir.path() + "/data");
        const std::vector<std::string> before =
            c.pluginDir ? std::vector<std::string>{"--plugin-dir", dir.path() + "/first"} : std::vector<std::string>{};
        const std::map<std::string, std::string> listed = ListPlugins(before, dir);
        const std::string folder = std::string(c.where) == "dir" ? dir.path() + "/first"
                                   : std::string(c.where) == "data" ? UserPluginDir(dir)
                                                                    : InstalledFolder();
        const std::string path = folder + "/" + c.name + ".so";
        ASSERT_EQ(listed.count(c.name), 1u);
        EXPECT_EQ(listed.at(c.name), path);
        EXPECT_EQ(listed.count("libvarnex"), 0u) << "the SDK's library beside the program is no plug-in";

        std::vector<std::string> run = {"--no-config"};
        run.insert(run.end(), before.begin(), before.end());
        run.insert(run.end(), {"--plugin", c.name, "-c", "plugin list"});
        const auto loaded = RunVarnex(run, "", dir);
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        const std::vector<std::string> lines = Lines(loaded.out);
        const std::string suffix = ") " + path;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(suffix); }))
            << "plugin list shows no " << path << " in\n" << loaded.out;
    }
}

// A plug-in file whose name would move the terminal's cursor or retitle its window is listed
// escaped; the listing goes with --plugin-dir only, and a standard output that cannot take it is
// an error.
TEST(PluginSearch, ListPluginsEscapesNamesTakesOnlyPluginDirAndSaysWhenItCannotWrite) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/odd");
    WriteFile(dir.path() + "/odd/Evil\x1b]0;owned\x07.so", "");
    WriteFile(dir.path() + "/odd/Back\\slash.so", "");
    const std::map<std::string, std::string> listed = ListPlugins({"--plugin-dir", dir.path() + "/odd"}, dir);
    EXPECT_EQ(listed.count("Evil\\e]0;owned\\x07"), 1u);
    EXPECT_EQ(listed.count("Back\\\\slash"), 1u);
    if (listed.count("Back\\\\slash") > 0) {
        EXPECT_EQ(listed.at("Back\\\\slash"), dir.path() + "/odd/Back\\\\slash.so");
    }

    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"a plug-in to load", {"--list-plugins", "--plugin", "AeriloPlugin"}, 2,
         "varnex: error: --list-plugins takes no --plugin: only --plugin-dir goes with it\nTry 'varnex --help' for more information.\n"},
        {"a script", {"--list-plugins", "script.cfg"}, 2,
         "varnex: error: --list-plugins takes no SCRIPT: only --plugin-dir goes with it\nTry 'varnex --help' for more information.\n"},
        {"a line to run", {"-c", "echo", "--list-plugins"}, 2,
         "varnex: error: --list-plugins takes no -c: only --plugin-dir goes with it\nTry 'varnex --help' for more information.\n"},
    };
    WriteFile(dir.file("script.cfg"), "echo\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = RunVarnex(c.args, "", dir);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    const auto full = RunVarnex({"--list-plugins"}, "", dir, [] {
        const int device = open("/dev/full", O_WRONLY);
        if (device >= 0) {
            dup2(device, STDOUT_FILENO);
        }
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "varnex: error: cannot write to standard output\n");
}

// `word` as bash reads it back: in single quotes, a quote inside as '\''.
std::string ShellWord(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// What Tab offers, with bash's completion for varnex sourced: `words` are the line, the last one
// the word at the cursor; the program on the line is the one under test.
std::vector<std::string> Complete(const TempDir& dir, const std::vector<std::string>& words) {
    std::string line = "COMP_WORDS=(" VARNEX_PROGRAM_PATH;
    for (const std::string& word : words) {
        line += " " + ShellWord(word);
    }
    line += "); COMP_CWORD=" + std::to_string(words.size()) + "; _varnex; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string script = dir.file("complete.sh");
    WriteFile(script, "source " VARNEX_DOCS_DIR "/varnex.bash-completion\ncd " + dir.path() + "\n" + line);
    const std::string out = dir.file("complete.out");
    EXPECT_EQ(std::system(("bash " + script + " >" + out + " 2>&1").c_str()), 0) << ReadFile(out);
    std::vector<std::string> offered = Lines(ReadFile(out));
    offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
    std::sort(offered.begin(), offered.end());
    return offered;
}

// Regression: Tab looked for plug-ins beside the program only, and missed the installed folder
// and the user's; it offers what --list-plugins finds, after --plugin by name and after validate
// by path, and leaves out a name it could only offer escaped.
TEST(PluginSearch, TheShellCompletionOffersEveryPluginTheSearchPathFinds) {
    TempDir dir;
    std::filesystem::copy_file(AERILO_PLUGIN_PATH, UserPluginDir(dir) + "/Copied.so");
    std::filesystem::create_directories(dir.path() + "/odd");
    WriteFile(dir.path() + "/odd/Fine.so", "");
    WriteFile(dir.path() + "/odd/Fi\x1bne.so", "");
    ScopedEnv dataHome("XDG_DATA_HOME", dir.path() + "/data");
    using Words = std::vector<std::string>;
    EXPECT_EQ(Complete(dir, {"--plugin", "Varn"}), Words{"VarnexCompanion"});
    EXPECT_EQ(Complete(dir, {"--plugin", "Cop"}), Words{"Copied"});
    EXPECT_EQ(Complete(dir, {"--plugin-dir", dir.path() + "/odd", "--plugin", "Fi"}), Words{"Fine"});
    EXPECT_EQ(Complete(dir, {"validate", "Varn"}), Words{InstalledFolder() + "/VarnexCompanion.so"});
    EXPECT_EQ(Complete(dir, {"validate", "Cop"}), Words{UserPluginDir(dir) + "/Copied.so"});
}

// Regression: after --plugin Tab offered every file of the working folder (`ld` in /usr/bin). A
// word without a slash is a name: only the plug-ins the search path finds, and folders to go
// into. A path: its NAME.so files and folders, never another file nor a lib*.so library.
TEST(PluginSearch, TheShellCompletionOffersNoFileThatIsNotAPlugin) {
    TempDir dir;
    std::filesystem::copy_file(AERILO_PLUGIN_PATH, UserPluginDir(dir) + "/Copied.so");
    ScopedEnv dataHome("XDG_DATA_HOME", dir.path() + "/data");
    WriteFile(dir.path() + "/Copyright.txt", "");
    WriteFile(dir.path() + "/Copier.so", "");
    std::filesystem::create_directories(dir.path() + "/paths/sub");
    for (const char* name : {"Good.so", "libSdk.so", "Notes.txt", "Good.so.txt"}) {
        WriteFile(dir.path() + "/paths/" + name, "");
    }
    using Words = std::vector<std::string>;
    EXPECT_EQ(Complete(dir, {"--plugin", "Cop"}), Words{"Copied"});
    EXPECT_EQ(Complete(dir, {"--plugin", "pa"}), Words{"paths"});
    EXPECT_EQ(Complete(dir, {"--plugin", "paths/"}), (Words{"paths/Good.so", "paths/sub"}));
    EXPECT_EQ(Complete(dir, {"--plugin", "./Cop"}), Words{"./Copier.so"});
}

} // namespace
