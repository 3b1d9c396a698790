// The embedding API refuses what would crash a plug-in, repeats a run from its seed, and runs
// several plug-ins on one input block in load order.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "TestHost.h"

namespace {

using testing_support::AeriloTest;
using testing_support::FixturePath;
using testing_support::TestHost;

// Regression: fireEvent of the car input event handed its handlers a null block, and the plug-in crashed.
TEST_F(AeriloTest, FiringTheCarInputEventGivesTheHandlersARealBlock) {
    enableInFreeplay();
    ASSERT_TRUE(h.run("aerilo_auto_air_roll 30"));
    EXPECT_TRUE(h.host.fireEvent(varnex::kEventSetVehicleInput));
    EXPECT_FLOAT_EQ(h.carRoll(), 0.3f) << "what the handler wrote is what the player's car got";
    EXPECT_EQ(h.logText(), "");
}

TEST_F(AeriloTest, FiringTheCarInputEventWithoutAGameIsRefused) {
    ASSERT_TRUE(h.run("aerilo_enabled 1"));
    h.host.fireEvent(varnex::kEventFreeplayInit); // subscribes the input handler with no game running
    h.clearOutput();
    EXPECT_FALSE(h.host.fireEvent(varnex::kEventSetVehicleInput));
    EXPECT_EQ(h.log(), (std::vector<std::string>{
                           "error: fireEvent \"Function TAGame.Car_TA.SetVehicleInput\": no game event runs, so there is "
                           "no car whose input it could carry; refused"}));
}

TEST(HostEmbedding, SpansAndCarCountsThatCannotBeRunAreRefused) {
    struct Case {
        const char* label;
        std::function<bool(varnex::Host&)> call;
        const char* error;
    };
    const Case cases[] = {
        {"infinite span", [](varnex::Host& host) { return host.runFor(std::numeric_limits<double>::infinity()); },
         "error: runFor: inf s is not a span of 0 to 604800 seconds; the clock did not move"},
        {"negative span", [](varnex::Host& host) { return host.runFor(-1.0); },
         "error: runFor: -1 s is not a span of 0 to 604800 seconds; the clock did not move"},
        {"NaN span", [](varnex::Host& host) { return host.runFor(std::nan("")); },
         "error: runFor: nan s is not a span of 0 to 604800 seconds; the clock did not move"},
        {"no cars", [](varnex::Host& host) { return host.startFreeplay(0); },
         "error: a game event needs 1 to 64 cars, not 0; nothing started"},
        {"too many cars", [](varnex::Host& host) { return host.startMatch(1 << 30); },
         "error: a game event needs 1 to 64 cars, not 1073741824; nothing started"},
    };
    for (const Case& c : cases) {
        TestHost h;
        EXPECT_FALSE(c.call(h.host)) << c.label;
        EXPECT_EQ(h.log(), std::vector<std::string>{c.error}) << c.label;
        EXPECT_EQ(h.host.frame(), 0) << c.label;
        EXPECT_EQ(h.host.gameKind(), varnex::GameKind::None) << c.label;
    }
}

// Setting names are compared word by word with the last word overlapping: a name that differs
// from a setting's in any one byte, or is a byte shorter or longer, finds nothing.
TEST(HostEmbedding, ASettingIsFoundByItsExactNameOnly) {
    TestHost h;
    const std::string name = varnex::kGravitySetting;
    ASSERT_TRUE(h.host.setting(name).has_value());
    for (std::size_t at = 0; at < name.size(); ++at) {
        std::string other = name;
        other[at] = static_cast<char>(other[at] ^ 0x20);
        EXPECT_FALSE(h.host.setting(other).has_value()) << other;
    }
    for (const std::string& other : {name.substr(0, name.size() - 1), name + "_", std::string("_") + name,
                                     name.substr(0, 7), name.substr(0, 8), name.substr(0, 9), std::string()}) {
        EXPECT_FALSE(h.host.setting(other).has_value()) << "\"" << other << "\"";
    }
}

TEST(HostEmbedding, ClockCannotAdvanceFromInsideAPluginCallback) {
    TestHost h;
    ASSERT_TRUE(h.host.loadPlugin(FixturePath("ProbePlugin.so")).has_value()) << h.logText();
    h.host.registerCommand("advance", "step one frame", [&h](const std::vector<std::string>&, const std::string&) {
        return h.host.step(1);
    });
    h.clearOutput();
    h.run("probe_exec advance"); // the plug-in's command runs; the step it asks for does not
    EXPECT_EQ(h.log(), std::vector<std::string>{"error: the game clock cannot advance from inside a callback of ProbePlugin; refused"});
    EXPECT_EQ(h.host.frame(), 0);
    EXPECT_TRUE(h.run("advance")) << "the host itself may";
    EXPECT_EQ(h.host.frame(), 1);
}

// Regression: the plug-in seeds rand() with the calendar time in onLoad, so a seeded run did not repeat.
TEST(HostEmbedding, CLibraryGeneratorFollowsTheSeedAfterOnLoad) {
    const auto drawsAfterLoad = [](std::uint64_t seed) {
        TestHost h(seed);
        EXPECT_TRUE(h.host.loadPlugin(AERILO_PLUGIN_PATH).has_value());
        return std::vector<int>{std::rand(), std::rand(), std::rand()};
    };
    const auto first = drawsAfterLoad(11);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // another calendar second
    EXPECT_EQ(drawsAfterLoad(11), first);
    EXPECT_NE(drawsAfterLoad(12), first);
}

TEST(HostEmbedding, LaterPluginSeesWhatAnEarlierOneWroteInTheSameBlock) {
    TestHost h;
    ASSERT_TRUE(h.host.loadPlugin(AERILO_PLUGIN_PATH).has_value());
    ASSERT_TRUE(h.host.loadPlugin(FixturePath("PitchPlugin.so")).has_value()) << h.logText();
    ASSERT_TRUE(h.run("pitcher_copy_roll 1; aerilo_enabled 1; aerilo_auto_air_roll -70"));
    h.host.startFreeplay();
    h.host.step(1);
    EXPECT_FLOAT_EQ(h.host.carInput(0).roll, -0.7f);
    EXPECT_FLOAT_EQ(h.host.carInput(0).pitch, -0.7f) << "the fixture, loaded second, ran after Aerilo";
    EXPECT_EQ(h.host.stats().framesAxisChanged[varnex::kAxisPitch], 1);
    EXPECT_EQ(h.host.stats().framesInputChanged, 1);
}

} // namespace
