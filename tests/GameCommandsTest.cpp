// SPDX-License-Identifier: MIT
// The game commands every Host has (plugin, freeplay, match, leave, wait, input): a scenario's
// lines run through Host::execute drive the game and the loaded plug-in, bad words give their
// exact error line and change nothing, and the embedder's plug-in folders, stop request and
// plug-in listeners are what the commands use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures.h"

namespace {

using testing_support::AeriloTest;
using testing_support::HostCase;
using testing_support::Joined;

// Regression: the game commands lived in the program only, so a host embedded in a test answered
// `freeplay 2` with "unknown command or setting".
TEST_F(AeriloTest, AScenarioRunThroughExecuteDrivesTheGameAndThePlugin) {
    // The plug-in is enabled and its auto air roll set before any game starts, and the output so
    // far is skipped, so the list read at the end holds only what freeplay, wait and leave
    // produce.
    ASSERT_TRUE(RunScript("aerilo_enabled 1"));
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 50"));
    SkipOutput();

    // Each step's failure message joins the unread console lines, so a failing line shows the
    // host's own error text.
    ASSERT_TRUE(RunScript("freeplay 2")) << Joined(UnreadConsoleTexts());
    EXPECT_EQ(host().gameKind(), varnex::GameKind::Freeplay);
    EXPECT_EQ(host().carCount(), 2);
    ASSERT_TRUE(RunScript("input roll 0.9")) << Joined(UnreadConsoleTexts());
    EXPECT_FLOAT_EQ(host().playerInput().roll, 0.9f);
    ASSERT_TRUE(RunScript("wait 0.5")) << Joined(UnreadConsoleTexts());
    // The frame count follows from the rate: 0.5 seconds at 120 frames per second is 60 frames,
    // and framesWithGame matches because a game ran through every one of them.
    EXPECT_EQ(host().frame(), 60) << "half a second at 120 frames per second";
    EXPECT_EQ(host().stats().framesWithGame, 60);
    EXPECT_DOUBLE_EQ(host().gameSeconds(), 0.5);
    // Car 0 is the player's and keeps the 0.9 it was given; car 1 had no input, so its roll of 0.5
    // can only come from the plug-in acting on the setting of 50.
    EXPECT_FLOAT_EQ(host().carInput(0).roll, 0.9f) << "the player's own roll is above the plug-in's threshold";
    EXPECT_FLOAT_EQ(host().carInput(1).roll, 0.5f) << "the car with no roll got the plug-in's auto air roll";

    // Leave ends the event entirely: the kind goes back to None and every car is gone.
    ASSERT_TRUE(RunScript("leave")) << Joined(UnreadConsoleTexts());
    EXPECT_EQ(host().gameKind(), varnex::GameKind::None);
    EXPECT_EQ(host().carCount(), 0);
    // Release works with no game running and clears what the player holds.
    ASSERT_TRUE(RunScript("input release"));
    EXPECT_FLOAT_EQ(host().playerInput().roll, 0.0f);
    // The expected list has only the plug-in's own lines, so any error or warning line written by
    // the host would make it differ.
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{
                           "AeriloPlugin::OnFreeplayLoad eventName:Function TAGame.Mutator_Freeplay_TA.Init",
                           "AeriloPlugin::Hook",
                           "AeriloPlugin::OnFreeplayDestroy eventName:Function TAGame.GameEvent_Soccar_TA.Destroyed",
                           "AeriloPlugin::Unhook",
                       }))
        << "the plug-in saw the game event start and end, and the host wrote no error";
}

// Each case sets one axis to -1 in a fresh host, and all five fields are compared, so a command
// that writes the wrong field, or more than one, fails.
TEST(GameCommands, EachAxisOfInputSetsItsOwnField) {
    struct Case {
        const char* line;
        // A pointer to member picks the one field this case's line should set.
        float VehicleInputParams::*field;
    };
    const Case cases[] = {
        {"input throttle -1", &VehicleInputParams::throttle}, {"input steer -1", &VehicleInputParams::steer},
        {"input pitch -1", &VehicleInputParams::pitch},       {"input yaw -1", &VehicleInputParams::yaw},
        {"input roll -1", &VehicleInputParams::roll},
    };
    for (const Case& c : cases) {
        // A new host per case, so input held from an earlier case cannot carry over.
        HostCase h;
        ASSERT_TRUE(h.RunScript(c.line)) << c.line << "\n" << Joined(h.UnreadConsoleTexts());
        // Value-initialised, every axis starts at zero; only the field under test is then set to
        // -1.
        VehicleInputParams expected{};
        expected.*c.field = -1.0f;
        const VehicleInputParams got = h.host().playerInput();
        // Comparing vectors rather than five separate floats prints all five axes when one is
        // wrong.
        EXPECT_EQ(std::vector<float>({got.throttle, got.steer, got.pitch, got.yaw, got.roll}),
                  std::vector<float>({expected.throttle, expected.steer, expected.pitch, expected.yaw, expected.roll}))
            << c.line;
    }
}

// Every bad line must fail with exactly one console line, and the host must still be in its
// starting state: no game, frame 0, no input held and no plug-in loaded.
TEST(GameCommands, BadWordsGiveTheirErrorLineAndChangeNothing) {
    struct Case {
        const char* line;
        const char* error;
    };
    // The cases probe both edges of each range: CARS 1 to 64, SECONDS 0 to 604800, VALUE -1 to 1
    // (nan refused), car N 0 to 63. The "test:" in each line is the origin that Run passes.
    const Case cases[] = {
        {"freeplay 0", "error: test: freeplay: CARS must be a whole number from 1 to 64, not \"0\""},
        {"freeplay 65", "error: test: freeplay: CARS must be a whole number from 1 to 64, not \"65\""},
        {"freeplay 1.5", "error: test: freeplay: CARS must be a whole number from 1 to 64, not \"1.5\""},
        {"freeplay two", "error: test: freeplay: CARS must be a whole number from 1 to 64, not \"two\""},
        {"freeplay 1 2", "error: test: usage: freeplay [CARS]"},
        {"match -3", "error: test: match: CARS must be a whole number from 1 to 64, not \"-3\""},
        {"match 1 2", "error: test: usage: match [CARS]"},
        {"leave now", "error: test: usage: leave"},
        {"wait", "error: test: usage: wait SECONDS"},
        {"wait 1 2", "error: test: usage: wait SECONDS"},
        {"wait -1", "error: test: wait: SECONDS must be a number from 0 to 604800, not \"-1\""},
        {"wait 604801", "error: test: wait: SECONDS must be a number from 0 to 604800, not \"604801\""},
        {"wait soon", "error: test: wait: SECONDS must be a number from 0 to 604800, not \"soon\""},
        {"input", "error: test: usage: input [car N] roll|pitch|yaw|steer|throttle VALUE | input [car N] release"},
        {"input roll", "error: test: usage: input [car N] roll|pitch|yaw|steer|throttle VALUE | input [car N] release"},
        {"input roll 1.5", "error: test: input: VALUE must be a number from -1 to 1, not \"1.5\""},
        {"input roll nan", "error: test: input: VALUE must be a number from -1 to 1, not \"nan\""},
        {"input release now", "error: test: input: VALUE must be a number from -1 to 1, not \"now\""},
        {"input wobble 0.5", "error: test: input: unknown axis \"wobble\" (roll, pitch, yaw, steer, throttle)"},
        {"input car", "error: test: usage: input [car N] roll|pitch|yaw|steer|throttle VALUE | input [car N] release"},
        {"input car 2", "error: test: usage: input [car N] roll|pitch|yaw|steer|throttle VALUE | input [car N] release"},
        {"input car 2 roll", "error: test: usage: input [car N] roll|pitch|yaw|steer|throttle VALUE | input [car N] release"},
        {"input car 64 roll 1", "error: test: input: car N must be a whole number from 0 to 63, not \"64\""},
        {"input car -1 roll 1", "error: test: input: car N must be a whole number from 0 to 63, not \"-1\""},
        {"input car 1.5 roll 1", "error: test: input: car N must be a whole number from 0 to 63, not \"1.5\""},
        {"input car two release", "error: test: input: car N must be a whole number from 0 to 63, not \"two\""},
        {"input car 2 roll 2", "error: test: input: VALUE must be a number from -1 to 1, not \"2\""},
        {"input car 2 wobble 0.5", "error: test: input: unknown axis \"wobble\" (roll, pitch, yaw, steer, throttle)"},
        {"plugin", "error: test: usage: plugin load NAME|PATH | unload NAME | reload NAME | list"},
        {"plugin list all", "error: test: usage: plugin load NAME|PATH | unload NAME | reload NAME | list"},
        {"plugin load", "error: test: usage: plugin load NAME|PATH | unload NAME | reload NAME | list"},
        {"plugin frob Nobody", "error: test: usage: plugin load NAME|PATH | unload NAME | reload NAME | list"},
        {"plugin unload Nobody", "error: test: plugin unload: no plug-in named \"Nobody\" is loaded"},
        {"plugin reload Nobody", "error: test: plugin reload: no plug-in named \"Nobody\" is loaded"},
        // The loader's own line names the file, not the console line (the program adds that).
        {"plugin load Nowhere", "error: plugin load \"Nowhere\": no Nowhere.so in any plug-in folder"},
    };
    for (const Case& c : cases) {
        HostCase h;
        // Run returns false on failure rather than asserting, which lets the loop check every
        // case.
        EXPECT_FALSE(h.Run(c.line)) << c.line;
        EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{c.error}) << c.line;
        EXPECT_EQ(h.host().gameKind(), varnex::GameKind::None) << c.line;
        EXPECT_EQ(h.host().frame(), 0) << c.line;
        EXPECT_FLOAT_EQ(h.host().playerInput().roll, 0.0f) << c.line;
        // Several cases name car 2, so its held input is checked as well as the player's.
        EXPECT_FLOAT_EQ(h.host().heldInput(2).roll, 0.0f) << c.line;
        // A failed plugin line, the load of a missing file included, must leave the plug-in list
        // empty.
        EXPECT_TRUE(h.host().plugins().empty()) << c.line;
    }
}

// The check of CARS comes before the running event is ended: after the failed freeplay 65 the
// 3-car match is still there.
TEST(GameCommands, AStartWithBadCarsLeavesTheRunningGameEventAlone) {
    HostCase h;
    ASSERT_TRUE(h.RunScript("match 3"));
    EXPECT_FALSE(h.Run("freeplay 65"));
    EXPECT_EQ(h.host().gameKind(), varnex::GameKind::Match);
    EXPECT_EQ(h.host().carCount(), 3);
}

TEST(GameCommands, WaitStopsAtTheFrameTheEmbedderAsksItTo) {
    int asked = 0;
    varnex::HostOptions options;
    options.seed = 1;
    // The hook counts its calls; it answers false for the first ten and true after that, and the
    // wait below ends at frame 10.
    options.stopRequested = [&asked] { return ++asked > 10; };
    HostCase h({}, options);
    // A wait that the stop request cuts short still reports success.
    EXPECT_TRUE(h.Run("wait 100")) << "a stopped wait is no failure";
    EXPECT_EQ(h.host().frame(), 10);
    // The hook now answers true, but a wait of 0 would run no frame either way, so the frame stays
    // at 10.
    EXPECT_TRUE(h.Run("wait 0"));
    EXPECT_EQ(h.host().frame(), 10) << "a wait of no time runs no frame";
}

TEST(GameCommands, PluginFoldersAndListenersServeThePluginCommand) {
    // Declared before the host: its listeners must outlive it.
    std::vector<std::string> seen;
    varnex::HostOptions options;
    options.seed = 1;
    // The folders are searched in order; the missing first one shows that a folder that does not
    // exist is passed over.
    options.pluginDirs = {"/nonexistent", VARNEX_FIXTURE_DIR};
    HostCase h({}, options);
    varnex::Host& host = h.host();
    // The listeners append to seen in call order, so both the order and the number of loads and
    // unloads are checked.
    host.onPluginLoaded([&seen](const varnex::PluginInfo& plugin) { seen.push_back("loaded " + plugin.name); });
    host.onPluginUnloaded([&seen](const varnex::PluginInfo& plugin) { seen.push_back("unloaded " + plugin.name); });

    // A bare name resolves to NAME.so in the first folder that has it, a path comes back
    // unchanged, and no match gives nullopt.
    EXPECT_EQ(host.findPlugin("FixtureGoodMinimal"), std::string(VARNEX_FIXTURE_DIR) + "/FixtureGoodMinimal.so");
    EXPECT_EQ(host.findPlugin("./Anything.so"), "./Anything.so") << "a path is taken as it is";
    EXPECT_EQ(host.findPlugin("Nowhere"), std::nullopt);

    ASSERT_TRUE(h.Run("plugin load FixtureGoodMinimal"));
    ASSERT_EQ(host.plugins().size(), 1u);
    const std::string name = host.plugins().front().name;
    // Two commands joined by ";" run in one call; a reload reaches the listeners as an unload
    // followed by a load.
    ASSERT_TRUE(h.Run("plugin reload " + name + "; plugin unload " + name));
    EXPECT_EQ(seen, (std::vector<std::string>{"loaded " + name, "unloaded " + name, "loaded " + name, "unloaded " + name}));
    EXPECT_TRUE(host.plugins().empty());

    // Skipping the earlier output leaves only the error of the failed load to read.
    h.SkipOutput();
    EXPECT_FALSE(h.Run("plugin load Nowhere"));
    // The error lists every searched folder in order, joined by ", ".
    EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{"error: plugin load \"Nowhere\": no Nowhere.so in /nonexistent, " +
                                                             std::string(VARNEX_FIXTURE_DIR)});
    // The count is still the four from the loads and unloads above.
    EXPECT_EQ(seen.size(), 4u) << "a failed load tells no listener";
}

TEST(GameCommands, PluginListNamesEachLoadedPluginAndItsFile) {
    HostCase h;
    // Loading by full path takes no folder search; the load's own output is skipped so that only
    // the list line is read.
    ASSERT_TRUE(h.RunScript(std::string("plugin load ") + AERILO_PLUGIN_PATH)) << Joined(h.UnreadConsoleTexts());
    h.SkipOutput();
    ASSERT_TRUE(h.RunScript("plugin list"));
    const varnex::PluginInfo plugin = h.host().plugins().at(0);
    // Each list line is built as name, then display name and version in parentheses, then the file
    // path.
    EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{plugin.name + " (" + plugin.displayName + " " + plugin.version + ") " +
                                                AERILO_PLUGIN_PATH});
}

// The program's help lists these first, in this order, with these lines.
TEST(GameCommands, TheHostListsItsGameCommandsWithTheirUsageInHelpOrder) {
    HostCase h;
    std::vector<std::string> lines;
    // The host's game commands come back in help order, each owned by the host's own id.
    for (const varnex::CommandInfo& command : h.host().gameCommands()) {
        lines.push_back(command.usage + " - " + command.description);
        EXPECT_EQ(command.owner, varnex::kHostId) << command.name;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "plugin load NAME|PATH | unload NAME | reload NAME | list - load, unload, reload or list plug-ins",
                         "freeplay [CARS] - start freeplay (ends a running game event first)",
                         "match [CARS] - start a game event that is not freeplay",
                         "leave - end the running game event",
                         "wait SECONDS - run the game for that long at 120 frames per second",
                         "input [car N] roll|pitch|yaw|steer|throttle VALUE | input [car N] release - set the held input (-1..1) of car N, by default car 0 (the player's)",
                     }));
}

} // namespace
