// SPDX-License-Identifier: MIT
// Loads the built plug-in into a host embedded in the test (varnex/testing.h) and checks what it
// does: its chat lines, its console lines, the input each car got and the events that reached
// it, stepping the game until what is awaited happens, and one test in a child process, where a
// crash of the plug-in would fail that test alone. VARNEX_TEST_PLUGIN, set by the build, names
// the built library; at teardown the fixture unloads it and fails the test if anything of it is
// still registered or it called the host after unload.
#include <gtest/gtest.h>

#include "varnex/HostNames.h"
#include "varnex/testing.h"

namespace {

// Seeded by the fixture, so the drawn greeting intervals repeat from run to run.
class TemplatePluginTest : public varnex::test::PluginTest {};

TEST_F(TemplatePluginTest, FillsInTheThrottleOnlyWhenEnabledInFreeplayAndTheHeldThrottleIsZero) {
    ASSERT_TRUE(RunScript("template_throttle 0.75; freeplay 2"));
    host().step();
    EXPECT_TRUE(CarAxisOnFrame(0, host().frame(), varnex::kAxisThrottle, 0.0f)) << "disabled: the input is left alone";

    ASSERT_TRUE(RunScript("template_enabled 1"));
    host().step();
    EXPECT_TRUE(CarAxisOnFrame(0, host().frame(), varnex::kAxisThrottle, 0.75f));
    EXPECT_TRUE(CarAxisOnFrame(1, host().frame(), varnex::kAxisThrottle, 0.0f)) << "only the player's car gets one";

    ASSERT_TRUE(RunScript("input throttle -0.25; input car 1 throttle 1"));
    host().step();
    EXPECT_TRUE(CarAxisOnFrame(0, host().frame(), varnex::kAxisThrottle, -0.25f)) << "a throttle the player holds wins";
    EXPECT_TRUE(CarAxisOnFrame(1, host().frame(), varnex::kAxisThrottle, 1.0f));

    ASSERT_TRUE(RunScript("input release; match 2"));
    host().step();
    EXPECT_TRUE(CarAxisOnFrame(0, host().frame(), varnex::kAxisThrottle, 0.0f)) << "outside freeplay nothing is filled in";
}

TEST_F(TemplatePluginTest, GreetsOnTheIntervalUntilFreeplayEnds) {
    ASSERT_TRUE(RunScript("template_enabled 1; template_interval 1; template_greeting \"Nice flip\"; freeplay; wait 3.5"));
    EXPECT_TRUE(NextChatLineIs("TEMPLATE", "Nice flip (1)"));
    EXPECT_TRUE(NextChatLineIs("TEMPLATE", "Nice flip (2)"));
    EXPECT_TRUE(NextChatLineMatches("TEMPLATE", "Nice flip \\(3\\)"));
    EXPECT_TRUE(NothingMoreSaid());

    ASSERT_TRUE(RunScript("leave; wait 5"));
    EXPECT_TRUE(NothingMoreSaid()) << "no greeting after freeplay ended";
    EXPECT_EQ(host().pendingActions(), 0u);
}

TEST_F(TemplatePluginTest, TheFirstGreetingComesOneIntervalAfterFreeplayStarts) {
    ASSERT_TRUE(RunScript("template_enabled 1; template_interval 1.5; freeplay"));
    // Steps frame by frame until the line is said; fails with the lines seen after 3 s.
    ASSERT_TRUE(StepUntil(varnex::test::ChatLineMatching("TEMPLATE", "Keep it up \\(1\\)"), 3.0));
    EXPECT_EQ(host().frame(), 180) << "1.5 s of frames";
    EXPECT_EQ(NextChatLine()->frame, 180) << "each line carries its frame";
}

TEST_F(TemplatePluginTest, EveryCarGetsItsInputAndOnlyThePlayersIsFilledIn) {
    host().setEventRecording(true);
    ASSERT_TRUE(RunScript("template_enabled 1; template_throttle 0.75; freeplay 4"));
    const float held[] = {0.0f, 0.0f, 0.25f, -1.0f};
    for (int car = 1; car < 4; ++car) {
        VehicleInputParams input{};
        input.throttle = held[car];
        ASSERT_TRUE(host().setHeldInput(car, input));
    }
    ASSERT_TRUE(host().step(2));
    const float got[] = {0.75f, 0.0f, 0.25f, -1.0f};
    for (int car = 0; car < 4; ++car) {
        EXPECT_TRUE(CarAxisOnFrame(car, 2, varnex::kAxisThrottle, got[car])) << "car " << car;
        EXPECT_TRUE(EventReached(Varnex::Plugin::Events::kSetVehicleInput, plugin(), car));
    }
    EXPECT_EVENT_REACHED(Varnex::Plugin::Events::kFreeplayInit, plugin());
}

// In a child process: were the plug-in to crash during this long game, this test would fail,
// naming the signal and the plug-in's callback, and the tests after it would still run.
TEST_F(TemplatePluginTest, ALongGameWithDrawnIntervalsRunsInAChildProcess) {
    RunIsolated([&] { // its failures are this test's
        ASSERT_TRUE(RunScript("template_enabled 1; template_interval \"(0.5, 1)\"; freeplay 4; wait 300"));
        EXPECT_GE(UnreadChatTexts().size(), 290u) << "one greeting every 0.5 to 1 s";
        EXPECT_LE(UnreadChatTexts().size(), 600u);
        ASSERT_TRUE(RunScript("leave; wait 2"));
        EXPECT_EQ(host().pendingActions(), 0u) << "the chain ends with the freeplay";
    });
}

TEST_F(TemplatePluginTest, SayWritesItsArgumentsOrRefusesWithAUsageLine) {
    ASSERT_TRUE(RunScript("template_say hello   \"big world\""));
    EXPECT_TRUE(NextChatLineIs("TEMPLATE", "hello big world"));

    SkipOutput();
    ASSERT_TRUE(RunScript("template_say"));
    EXPECT_TRUE(NextConsoleLineIs("usage: template_say WORDS..."));
    EXPECT_TRUE(NothingMoreSaid());
}

TEST_F(TemplatePluginTest, SettingsTakeWhatTheConsoleSets) {
    ASSERT_TRUE(RunScript("template_throttle -0.5\ntemplate_greeting \"Go, go\""));
    EXPECT_TRUE(SettingNear("template_throttle", -0.5, 1e-6));
    EXPECT_TRUE(SettingIs("template_greeting", "Go, go"));
}

} // namespace
