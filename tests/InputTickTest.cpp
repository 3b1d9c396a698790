// SPDX-License-Identifier: MIT
// The per-tick input handler: when it replaces the player's roll and with what, its two guards,
// the re-randomization after manual roll and the two timed randomizers on the game clock.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Fixtures.h"

namespace {

using testing_support::AeriloTest;
using testing_support::BitsOf;
using testing_support::CarRoll;
using testing_support::HoldRoll;

constexpr const char* kAutoAirRollNotice = "Random Auto Air Roll:";
constexpr const char* kTimeoutLine12 = "randomization timeout elapsed - randomizing auto air roll again in 12.650000 seconds";

int CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// The clock reading of a game event `frames` frames after it started, as the handler reads it.
float GameClock(std::int64_t frames) {
    return static_cast<float>(static_cast<double>(frames) / varnex::kFramesPerSecond);
}

// The first game frame whose clock reading is strictly past `due`.
std::int64_t FirstFramePast(float due) {
    std::int64_t frame = 1;
    while (!(GameClock(frame) > due)) {
        ++frame;
    }
    return frame;
}

// Game frames, counted from the host frame `gameStart`, of the unread console lines equal to `text`.
std::vector<std::int64_t> FramesOfLine(const varnex::test::PluginTest& t, const std::string& text,
                                       std::int64_t gameStart) {
    std::vector<std::int64_t> frames;
    for (const auto& line : t.UnreadConsoleLines()) {
        if (line.text == text) {
            frames.push_back(std::llround(line.time * varnex::kFramesPerSecond) - gameStart);
        }
    }
    return frames;
}

class InputTickTest : public AeriloTest {
protected:
    // Sets the random mode and lets the fade that the change starts run out.
    void setModeAndSettle(int mode) {
        ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_enabled " + std::to_string(mode)));
        host().runFor(1.0);
    }
};

} // namespace

// Tests that run a fresh host per case are plain tests (suite InputTickCases): a process holds
// one instance of the plug-in library, so only one host at a time may have it loaded.

TEST_F(InputTickTest, OnlyARollBelowTwoTenthsIsReplacedAndNothingElseIsTouched) {
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 50"));
    EnableInFreeplay();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* label;
        float held;
        bool replaced;
    } cases[] = {
        {"no roll", 0.0f, true},
        {"0.19", 0.19f, true},
        {"-0.19", -0.19f, true},
        {"just below 0.2", std::nextafter(0.2f, 0.0f), true},
        {"exactly 0.2", 0.2f, false},
        {"exactly -0.2", -0.2f, false},
        {"half left", -0.5f, false},
        {"full right", 1.0f, false},
        {"not a number", nan, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VehicleInputParams held;
        held.throttle = 0.25f;
        held.steer = -0.5f;
        held.pitch = 0.75f;
        held.yaw = -1.0f;
        held.roll = c.held;
        held.buttons = VehicleInputParams::kBoost | VehicleInputParams::kJump;
        host().setPlayerInput(held);
        host().step(1);

        const VehicleInputParams got = host().carInput(0);
        EXPECT_EQ(BitsOf(got.roll), BitsOf(c.replaced ? 0.5f : c.held)) << got.roll;
        EXPECT_EQ(got.throttle, held.throttle);
        EXPECT_EQ(got.steer, held.steer);
        EXPECT_EQ(got.pitch, held.pitch);
        EXPECT_EQ(got.yaw, held.yaw);
        EXPECT_EQ(got.buttons, held.buttons);
    }
}

// The injected roll is the setting in hundredths, held to the full axis. The plug-in clamps on its
// own as well, but that clamp cannot be reached here: the host holds "aerilo_auto_air_roll" to its
// registered limits of -100..100, so the cell never exceeds them. The 150 and -250 rows show what
// a user asking for more gets.
TEST_F(InputTickTest, InjectedRollIsTheSettingInHundredthsWithinTheFullAxis) {
    EnableInFreeplay();
    HoldRoll(host(), 0.15f);
    const struct {
        const char* setting;
        float roll;
    } cases[] = {
        {"0", 0.0f},    {"37", 0.37f},  {"-37", -0.37f}, {"1", 0.01f},   {"100", 1.0f},
        {"-100", -1.0f}, {"150", 1.0f}, {"-250", -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("aerilo_auto_air_roll ") + c.setting);
        ASSERT_TRUE(RunScript(std::string("aerilo_auto_air_roll ") + c.setting));
        host().step(1);
        EXPECT_EQ(BitsOf(CarRoll(host())), BitsOf(c.roll)) << CarRoll(host());
    }
}

// A handler left subscribed outside freeplay (here: a stray freeplay-start event during a match)
// only writes its line on every tick: no roll is written and no setting or clock is read.
//
// Why there is no test of the other guard ("AeriloPlugin not enabled anymore but still hooked"),
// nor of this one with the plug-in disabled: through this host the handler cannot be subscribed
// while "aerilo_enabled" is off. Every change of the setting reaches OnEnabledChanged, which
// unsubscribes whenever the new value is off, and a freeplay start subscribes only while it is on.
TEST_F(InputTickTest, StrayTickOutsideFreeplayOnlyWritesItsLine) {
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 50"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_enabled 1"));
    host().startMatch();
    ASSERT_TRUE(RunScript("aerilo_enabled 1"));
    host().fireEvent(varnex::kEventFreeplayInit);
    ASSERT_EQ(UnreadCalls("HookEventWithCaller").size(), 1u);
    const float gravity = host().gravity();
    SkipOutput();

    host().step(3);

    const std::string line = "not in freeplay but aerilo still hooked somehow";
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{line, line, line}));
    const std::string logCall = "log \"" + line + "\"";
    EXPECT_EQ(UnreadCalls(), (std::vector<std::string>{"IsInFreeplay -> false", logCall, "IsInFreeplay -> false", logCall,
                                                      "IsInFreeplay -> false", logCall}));
    EXPECT_EQ(CarRoll(host()), 0.0f);
    EXPECT_EQ(host().gravity(), gravity);
    EXPECT_TRUE(UnreadChatTexts().empty());
}

// A quiet tick (no random mode, no gravity randomization) still reads both delays and the gravity
// switch, in that order: with range settings every read is a draw, so a skipped read would shift
// every later delay.
TEST_F(InputTickTest, QuietTickStillReadsBothDelaysAndTheGravitySwitch) {
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_time 12"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_time 20"));
    EnableInFreeplay();

    host().step(1);

    const std::vector<std::string> expected = {
        "IsInFreeplay -> true",
        "GetGameEventAsServer -> game event 1",
        "GetSecondsElapsed -> 0.008333334",
        R"(getCvar "aerilo_randomize_auto_air_roll_time")",
        R"(getFloatValue "aerilo_randomize_auto_air_roll_time" -> 12)",
        R"(getCvar "aerilo_randomize_gravity_time")",
        R"(getFloatValue "aerilo_randomize_gravity_time" -> 20)",
        R"(getCvar "aerilo_randomize_gravity_enabled")",
        R"(getBoolValue "aerilo_randomize_gravity_enabled" -> false)",
    };
    EXPECT_EQ(UnreadCalls(), expected);
    EXPECT_TRUE(UnreadConsoleTexts().empty());
}

// Re-randomizing after manual roll happens on the first manual tick after injected ones, only with
// a random mode on and the switch on, and only once until the roll is injected again.
TEST(InputTickCases, ManualRollReRandomizesOncePerTakeOver) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* label;
        int mode;
        const char* afterInput;
        float before; // held roll on the ticks before the take-over
        float manual;
        int randomizations;
        int switchReads;
    } cases[] = {
        {"take-over after injected ticks", 2, "1", 0.0f, 0.5f, 1, 1},
        {"exactly 0.2 is a take-over", 2, "1", 0.0f, 0.2f, 1, 1},
        {"a roll that is not a number is a take-over", 2, "1", 0.0f, nan, 1, 1},
        {"switch off", 2, "0", 0.0f, -0.5f, 0, 1},
        {"random mode off: the switch is not even read", 0, "1", 0.0f, -0.5f, 0, 0},
        {"manual roll all along", 2, "1", 0.5f, -0.5f, 0, 0},
    };
    const std::string switchRead = R"(getBoolValue "aerilo_randomize_auto_air_roll_after_input")";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::AeriloCase fresh;
        ASSERT_TRUE(fresh.Load());
        ASSERT_TRUE(fresh.RunScript("aerilo_randomize_auto_air_roll_amount 40"));
        ASSERT_TRUE(fresh.RunScript("aerilo_randomize_auto_air_roll_time 600")); // the timer fires on the first tick only
        ASSERT_TRUE(fresh.RunScript(std::string("aerilo_randomize_auto_air_roll_after_input ") + c.afterInput));
        ASSERT_TRUE(fresh.RunScript("aerilo_randomize_auto_air_roll_enabled " + std::to_string(c.mode)));
        ASSERT_TRUE(fresh.RunScript("aerilo_enabled 1"));
        fresh.host().startFreeplay();
        HoldRoll(fresh.host(), c.before);
        fresh.host().runFor(1.0);
        fresh.SkipOutput();

        HoldRoll(fresh.host(), c.manual);
        fresh.host().step(1);
        EXPECT_EQ(CountStartingWith(fresh.UnreadConsoleTexts(), kAutoAirRollNotice), c.randomizations);
        EXPECT_EQ(CountStartingWith(fresh.UnreadCalls("getBoolValue"), switchRead), c.switchReads);

        fresh.SkipOutput();
        fresh.host().step(5);
        EXPECT_EQ(CountStartingWith(fresh.UnreadConsoleTexts(), kAutoAirRollNotice), 0) << "on the manual ticks that follow";
        EXPECT_EQ(CountStartingWith(fresh.UnreadCalls("getBoolValue"), switchRead), 0) << "on the manual ticks that follow";
    }
}

// After a re-subscription the first manual tick is judged against the last tick handled before it,
// and when the timer is due on that same tick too, the take-over randomizes first.
TEST_F(InputTickTest, TakeOverOnTheTimerTickRandomizesBeforeTheTimer) {
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 40"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_time 12"));
    setModeAndSettle(2);
    EnableInFreeplay();
    host().runFor(1.0); // injected ticks; the timer fired on the first and is next due at 12.66 s
    HoldRoll(host(), 0.5f);
    ASSERT_TRUE(RunScript("aerilo_enabled 0"));
    ASSERT_TRUE(RunScript("aerilo_enabled 1")); // subscribed again: both timers due at once
    SkipOutput();

    host().step(1);

    std::vector<std::string> order;
    for (const std::string& call : UnreadCalls()) {
        const std::string operation = call.substr(0, call.find(' '));
        const std::string arguments = call.substr(operation.size());
        if (operation == "GetSecondsElapsed") {
            order.push_back("clock read");
        } else if (operation == "getBoolValue" && arguments.find("after_input") != std::string::npos) {
            order.push_back("take-over switch read");
        } else if (operation == "getIntValue" && arguments.find("amount") != std::string::npos) {
            order.push_back("randomization");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"take-over switch read", "randomization", "clock read", "randomization"}));
    ASSERT_FALSE(UnreadConsoleTexts().empty());
    EXPECT_EQ(UnreadConsoleTexts().back(), kTimeoutLine12);
    EXPECT_EQ(CountStartingWith(UnreadConsoleTexts(), kAutoAirRollNotice), 2);
}

// Each timer fires on the first tick after subscribing whose clock is past 0, then on the first
// tick strictly past (delay read on the firing tick + 0.65 s + that tick's clock). Subscribing
// 5 s into freeplay makes a due time counted from the wrong origin show.
//
// Two limits of the timers cannot be reached through this host: a tick never reads a clock of
// exactly 0 (the first tick of a game event comes one frame after its start), and a delay of
// -0.65 s or less cannot be read (the host holds both time settings to 0..600).
TEST(InputTickCases, TimersFireOnTheFirstTickThenOnePeriodAfterEachFiring) {
    const struct {
        const char* label;
        std::vector<std::string> settings;
        std::string line;
        float delay;
    } cases[] = {
        {"auto air roll timer",
         {"aerilo_randomize_auto_air_roll_amount 40", "aerilo_randomize_auto_air_roll_time 12",
          "aerilo_randomize_auto_air_roll_enabled 2"},
         kTimeoutLine12, 12.0f + 0.65f},
        {"gravity timer",
         {"aerilo_randomize_gravity_amount -325", "aerilo_randomize_gravity_time 20", "aerilo_randomize_gravity_enabled 1"},
         "Randomizing gravity-325", 20.0f + 0.65f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::AeriloCase fresh;
        ASSERT_TRUE(fresh.Load());
        for (const std::string& setting : c.settings) {
            ASSERT_TRUE(fresh.RunScript(setting));
        }
        const std::int64_t gameStart = fresh.host().frame();
        fresh.host().startFreeplay();
        fresh.host().step(600);
        ASSERT_TRUE(fresh.RunScript("aerilo_enabled 1"));
        fresh.host().runFor(45.0);
        const std::int64_t lastFrame = fresh.host().frame() - gameStart;

        std::vector<std::int64_t> expected = {601};
        for (std::int64_t next = FirstFramePast(c.delay + GameClock(expected.back())); next <= lastFrame;
             next = FirstFramePast(c.delay + GameClock(expected.back()))) {
            expected.push_back(next);
        }
        ASSERT_GE(expected.size(), 3u);
        EXPECT_EQ(FramesOfLine(fresh, c.line, gameStart), expected);
    }
}

// Every subscription restarts both timers, also one made while already subscribed (a second
// freeplay-start event): both fire again on the next tick instead of waiting for their due times.
TEST_F(InputTickTest, EverySubscriptionRestartsBothTimers) {
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 40"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_time 12"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_amount -325"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_time 20"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_enabled 1"));
    setModeAndSettle(2);
    const std::int64_t gameStart = host().frame();
    EnableInFreeplay();
    host().step(120); // both fired on frame 1; next due at 12.66 s and 20.66 s

    host().fireEvent(varnex::kEventFreeplayInit); // subscribes again, with no unsubscription first
    host().step(120);

    EXPECT_EQ(FramesOfLine(*this, kTimeoutLine12, gameStart), (std::vector<std::int64_t>{1, 121}));
    EXPECT_EQ(FramesOfLine(*this, "Randomizing gravity-325", gameStart), (std::vector<std::int64_t>{1, 121}));
}

// A timer switched off keeps its due time: switched on again before it, it waits for it; switched
// on again after it has passed, it fires on the next tick.
TEST_F(InputTickTest, SwitchedOffTimerKeepsItsDueTime) {
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 40"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_time 12"));
    setModeAndSettle(2);
    const std::int64_t gameStart = host().frame();
    const auto runToGameFrame = [&](std::int64_t frame) { host().step(gameStart + frame - host().frame()); };
    EnableInFreeplay(); // subscribed at game frame 0

    runToGameFrame(960); // fired on frame 1; next due at 12.66 s
    setModeAndSettle(0);
    runToGameFrame(1200); // switched on again at 10 s, before the due time
    setModeAndSettle(2);
    const std::int64_t second = FirstFramePast(12.65f + GameClock(1));
    runToGameFrame(1800); // fired at 12.66 s; next due at 25.3 s
    setModeAndSettle(0);
    runToGameFrame(3600); // switched on again at 30 s, after the due time
    setModeAndSettle(2);

    EXPECT_EQ(FramesOfLine(*this, kTimeoutLine12, gameStart), (std::vector<std::int64_t>{1, second, 3601}));
}

// Both timers due on one tick: the auto air roll acts first, then gravity, and the tick writes
// nothing else.
TEST_F(InputTickTest, BothTimersOnOneTickRollFirst) {
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 40"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_time 12"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_amount -325"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_time 20"));
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_enabled 1"));
    setModeAndSettle(2);
    EnableInFreeplay();

    host().step(1);

    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"Random Auto Air Roll:40 [right]",
                                                  "from:40 to:40 randomDeltaPerStep:0.000000", kTimeoutLine12,
                                                  "Randomizing gravity-325"}));
    EXPECT_EQ(host().gravity(), -325.0f);
}
