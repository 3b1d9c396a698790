// SPDX-License-Identifier: MIT
// Loading plug-ins through the system loader: each kind of bad file is refused with a clear line
// and leaves nothing behind; good plug-ins load, unload and reload cleanly.
#include <dlfcn.h>

#include "Fixtures.h"

using testing_support::AeriloCase;
using testing_support::AeriloTest;
using testing_support::CarRoll;
using testing_support::FixturePath;
using testing_support::HostCase;
using testing_support::Joined;

namespace {

bool LibraryStillLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
        return true;
    }
    return false;
}

TEST(Loader, BadPluginFilesAreRefusedWithTheirReasonAndLeaveNothingRegistered) {
    struct Case {
        const char* file;
        std::string expectedStart; // the error line begins with this
    };
    const std::string fixtures = VARNEX_FIXTURE_DIR;
    const Case cases[] = {
        {"Missing.so", "error: plugin load \"" + fixtures + "/Missing.so\": cannot load the library: "},
        {"NotALibrary.so", "error: plugin load \"" + fixtures + "/NotALibrary.so\": cannot load the library: "},
        {"FixtureNoExports.so", "error: plugin load \"" + fixtures + "/FixtureNoExports.so\": not a plug-in: it has no \"exports\" record"},
        {"FixtureWrongInterfaceBuild.so",
         "error: plugin load \"" + fixtures + "/FixtureWrongInterfaceBuild.so\": built for interface 74, this host speaks 73"},
        {"FixtureWrongPluginType.so", "error: plugin load \"" + fixtures +
                                          "/FixtureWrongPluginType.so\": unsupported plug-in type 7 (this host runs type 1, freeplay)"},
        {"FixtureEmptyInstance.so", "error: plugin load \"" + fixtures + "/FixtureEmptyInstance.so\": getPlugin returned no instance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HostCase h(FixturePath("FixtureGoodMinimal.so"));
        const std::string path = FixturePath(c.file);
        EXPECT_FALSE(h.host().loadPlugin(path).has_value());
        ASSERT_EQ(h.UnreadConsoleTexts().size(), 1u) << Joined(h.UnreadConsoleTexts());
        EXPECT_EQ(h.UnreadConsoleTexts()[0].substr(0, c.expectedStart.size()), c.expectedStart);
        EXPECT_TRUE(h.host().plugins().empty());
        EXPECT_FALSE(h.host().setting("fixture_setting").has_value());
        EXPECT_FALSE(LibraryStillLoaded(path));
        // The host keeps running and still loads a good plug-in.
        EXPECT_TRUE(h.Load());
    }
}

TEST(Loader, OnLoadThatThrowsIsUnloadedAgainWithEverythingItRegistered) {
    const std::string path = FixturePath("FixtureThrowingOnLoad.so");
    HostCase h(path);
    EXPECT_FALSE(h.Load());
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{
                           "error: plugin load \"" + path + "\": onLoad threw: fixture refuses to load; the plug-in was unloaded again",
                       }));
    EXPECT_FALSE(h.host().setting("fixture_setting").has_value());
    // Only its setting is taken out: the others are still found.
    EXPECT_TRUE(h.host().setting("sv_soccar_gravity").has_value());
    for (const auto& command : h.host().commands()) {
        EXPECT_EQ(command.owner, varnex::kHostId) << "a command of the plug-in is left: " << command.name;
    }
    EXPECT_FALSE(LibraryStillLoaded(path));
    h.SkipOutput();
    h.host().startFreeplay(); // its freeplay subscription is gone too: nothing runs
    EXPECT_TRUE(h.UnreadConsoleTexts().empty());
}

TEST(Loader, ASecondPluginOfTheSameNameIsRefused) {
    AeriloCase h;
    ASSERT_TRUE(h.Load());
    h.SkipOutput();
    EXPECT_FALSE(h.host().loadPlugin(AERILO_PLUGIN_PATH).has_value());
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{"error: plugin load \"" + std::string(AERILO_PLUGIN_PATH) +
                                                 "\": a plug-in named AeriloPlugin is already loaded (from " +
                                                 AERILO_PLUGIN_PATH + ")"}));
    EXPECT_EQ(h.host().plugins().size(), 1u);
}

TEST(Loader, UnloadingAnUnknownNameFails) {
    HostCase h;
    EXPECT_FALSE(h.host().unloadPlugin("Nobody"));
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{"error: plugin unload Nobody: no plug-in of that name is loaded"}));
}

TEST_F(AeriloTest, UnloadClosesTheLibraryAndAReloadStartsAgainFromOnLoad) {
    const auto info = host().plugins().at(0);
    EXPECT_EQ(info.name, "AeriloPlugin");
    EXPECT_EQ(info.displayName, "Aerilo Plugin");
    EXPECT_EQ(info.version, "0.2");
    ASSERT_TRUE(RunScript("aerilo_enabled 1; aerilo_auto_air_roll 40"));
    host().startFreeplay();
    host().step(1);
    EXPECT_FLOAT_EQ(CarRoll(host()), 0.4f);

    ASSERT_TRUE(host().unloadPlugin("AeriloPlugin"));
    EXPECT_FALSE(LibraryStillLoaded(AERILO_PLUGIN_PATH)) << "dlclose really unmapped the plug-in";
    EXPECT_TRUE(host().plugins().empty());
    host().step(1);
    EXPECT_FLOAT_EQ(CarRoll(host()), 0.0f) << "no input handler runs after unload";
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", "40")) << "settings keep their values";

    SkipOutput();
    ASSERT_TRUE(host().loadPlugin(AERILO_PLUGIN_PATH).has_value()) << Joined(UnreadConsoleTexts());
    EXPECT_EQ(UnreadConsoleTexts().at(0), "AeriloPlugin::onLoad");
    EXPECT_EQ(UnreadCalls("registerCvar").size(), 11u);
    // A fresh instance: subscribed to nothing until freeplay starts again.
    host().step(1);
    EXPECT_FLOAT_EQ(CarRoll(host()), 0.0f);
    host().startFreeplay();
    host().step(1);
    EXPECT_FLOAT_EQ(CarRoll(host()), 0.4f) << "the reloaded plug-in reads the kept settings through new bindings";
}

TEST(Loader, DestroyingTheHostUnloadsEveryPlugin) {
    std::vector<std::string> lines;
    varnex::Subscription listening; // outlives the host, and sees its last lines
    {
        // Both loaded through the host, none by the case: its end would unload that one first,
        // and only the host's destructor is to unload them here.
        HostCase h;
        listening = h.host().onConsoleLine([&](const varnex::LogLine& line) { lines.push_back(line.text); });
        ASSERT_TRUE(h.host().loadPlugin(FixturePath("ProbePlugin.so")).has_value());
        ASSERT_TRUE(h.host().loadPlugin(AERILO_PLUGIN_PATH).has_value());
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "AeriloPlugin::onUnload") << "last loaded, first unloaded";
    EXPECT_EQ(lines.back(), "probe unloading");
    EXPECT_FALSE(LibraryStillLoaded(AERILO_PLUGIN_PATH));
}

} // namespace

namespace {

// Regression: a second host in the process got the first host's instance and overwrote its
// handles, which then pointed into the second host after it was gone.
TEST(Loader, TwoHostsInOneProcessCannotShareOnePluginLibrary) {
    AeriloCase first;
    AeriloCase second;
    ASSERT_TRUE(first.Load());
    EXPECT_FALSE(second.Load());
    EXPECT_EQ(second.UnreadConsoleTexts(), (std::vector<std::string>{"error: plugin load \"" + std::string(AERILO_PLUGIN_PATH) +
                                                      "\": the library is already loaded by another host in this process"}));
    ASSERT_TRUE(first.host().unloadPlugin("AeriloPlugin"));
    EXPECT_TRUE(second.Load()) << "free again once the first host let go";
}

} // namespace
