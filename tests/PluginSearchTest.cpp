// Where the varnex program looks for a plug-in given by bare name: --plugin-dir, the installed
// plug-in folder, the program's own folder, then $XDG_DATA_HOME/varnex/plugins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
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

} // namespace
