// SPDX-License-Identifier: MIT
// The auto air roll randomizer: the direction rule of each random mode, its notices, the fade of
// thirteen steps and a final exact write, and what the mode's value-changed handler announces.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"

namespace {

using testing_support::AeriloCase;
using testing_support::AeriloTest;
using testing_support::BitsOf;
using testing_support::CarRoll;
using testing_support::FloatFromBits;
using testing_support::Joined;

constexpr const char* kCommand = "aerilo_do_randomize_auto_air_roll";
// 0.65 / 13 in single precision, one unit in the last place below 0.05f.
constexpr std::uint32_t kStepIntervalBits = 0x3D4CCCCCu;
constexpr std::uint32_t kFinishDelayBits = 0x3F266666u; // 0.65f

std::vector<std::string> StartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The number at the end of a journal entry such as "SetTimeout 0.049999997", read back exactly.
float TrailingFloat(const std::string& entry) {
    return std::strtof(entry.substr(entry.rfind(' ') + 1).c_str(), nullptr);
}

std::string Percent(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

// The first two values rand() yields after srand(seed); leaves the generator seeded with `seed`.
struct RandStart {
    int first;
    int second;
};
RandStart PeekRand(unsigned seed) {
    std::srand(seed);
    const int first = std::rand();
    const int second = std::rand();
    std::srand(seed);
    return {first, second};
}

class AutoAirRollTest : public AeriloTest {
protected:
    void SetUp() override {
        AeriloTest::SetUp();
        ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 40"));
    }

    // Sets the random mode and lets the fade that the change starts run out.
    void setModeAndSettle(int mode) {
        ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_enabled " + std::to_string(mode)));
        host().runFor(1.0);
        ASSERT_EQ(host().pendingActions(), 0u);
    }
};

} // namespace

// The plug-in shares libc's generator with this test: it seeds it at load, and the test re-seeds
// it before each trigger so that it can tell whether rand() was called.
TEST_F(AutoAirRollTest, DirectionRuleOfEachModeAndItsNotice) {
    const struct {
        const char* label;
        int mode;
        const char* amount;
        const char* notice;
    } cases[] = {
        {"mode 0 keeps the sign", 0, "40", "Random Auto Air Roll:40 [right]"},
        {"left only negates", 1, "40", "Random Auto Air Roll:-40 [left]"},
        {"right only keeps the sign", 2, "40", "Random Auto Air Roll:40 [right]"},
        {"zero has no direction mark", 2, "0", "Random Auto Air Roll:0"},
        {"zero negated is still plain zero", 1, "0", "Random Auto Air Roll:0"},
    };
    // A drawn amount that is already negative cannot be had: the host holds the amount to 0..100.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(RunScript(std::string("aerilo_randomize_auto_air_roll_amount ") + c.amount));
        setModeAndSettle(c.mode);
        SkipOutput();
        const RandStart rand = PeekRand(7);

        ASSERT_TRUE(RunScript(kCommand));

        EXPECT_EQ(std::rand(), rand.first) << "rand() is called in mode 3 only";
        ASSERT_FALSE(UnreadConsoleTexts().empty());
        EXPECT_EQ(UnreadConsoleTexts().front(), c.notice);
        EXPECT_EQ(UnreadChatTexts(), std::vector<std::string>{std::string("VX: ") + c.notice});
        EXPECT_EQ(host().pendingActions(), 14u) << "thirteen steps and the final write are planned, for a target of 0 too";
        host().runFor(1.0);
    }
}

TEST_F(AutoAirRollTest, LeftAndRightNegatesExactlyWhenRandIsEven) {
    setModeAndSettle(3);
    // Seeds whose first rand() is even and odd, found with this libc.
    unsigned evenSeed = 0;
    unsigned oddSeed = 0;
    for (unsigned seed = 1; evenSeed == 0 || oddSeed == 0; ++seed) {
        (PeekRand(seed).first % 2 == 0 ? evenSeed : oddSeed) = seed;
    }
    const struct {
        const char* label;
        unsigned seed;
        const char* notice;
    } cases[] = {
        {"even rand() negates", evenSeed, "Random Auto Air Roll:-40 [left]"},
        {"odd rand() keeps the sign", oddSeed, "Random Auto Air Roll:40 [right]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SkipOutput();
        const RandStart rand = PeekRand(c.seed);

        ASSERT_TRUE(RunScript(kCommand));

        EXPECT_EQ(std::rand(), rand.second) << "rand() is called exactly once";
        ASSERT_FALSE(UnreadConsoleTexts().empty());
        EXPECT_EQ(UnreadConsoleTexts().front(), c.notice);
        host().runFor(1.0);
    }
}

// One fresh host per case, so a plain test: a process holds one instance of the plug-in library.
// A change to a non-zero mode announces the mode, then the mode's label, then randomizes with the
// new mode's rule; the first two always reach the chat box, the target notice only with its flag.
TEST(AutoAirRollCases, ModeChangeAnnouncesThenRandomizesWithTheNewMode) {
    const struct {
        const char* label;
        int mode;
        const char* directionNotices;
        std::vector<std::string> chat;
    } cases[] = {
        {"left only", 1, "1",
         {"VX: newRandomEnabled:1", "VX: Random Auto Air Roll ON - Left Only", "VX: Random Auto Air Roll:-40 [left]"}},
        {"right only", 2, "1",
         {"VX: newRandomEnabled:2", "VX: Random Auto Air Roll ON - Right Only", "VX: Random Auto Air Roll:40 [right]"}},
        {"left and right, even rand()", 3, "1",
         {"VX: newRandomEnabled:3", "VX: Random Auto Air Roll ON - Left & Right", "VX: Random Auto Air Roll:-40 [left]"}},
        {"direction notices off", 2, "0", {"VX: newRandomEnabled:2", "VX: Random Auto Air Roll ON - Right Only"}},
    };
    unsigned evenSeed = 1;
    while (PeekRand(evenSeed).first % 2 != 0) {
        ++evenSeed;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AeriloCase fresh;
        ASSERT_TRUE(fresh.Load());
        ASSERT_TRUE(fresh.RunScript("aerilo_randomize_auto_air_roll_amount 40"));
        ASSERT_TRUE(fresh.RunScript(std::string("aerilo_log_direction_change ") + c.directionNotices));
        fresh.SkipOutput();
        std::srand(evenSeed);

        ASSERT_TRUE(fresh.RunScript("aerilo_randomize_auto_air_roll_enabled " + std::to_string(c.mode)));

        EXPECT_EQ(fresh.UnreadChatTexts(), c.chat);
        const std::vector<std::string> log = fresh.UnreadConsoleTexts();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], c.chat[0].substr(4));
        EXPECT_EQ(log[1], c.chat[1].substr(4));
        EXPECT_EQ(log[2].rfind("Random Auto Air Roll:", 0), 0u) << log[2];
        EXPECT_EQ(fresh.host().pendingActions(), 14u);
    }
}

TEST_F(AutoAirRollTest, ModeOffAnnouncesAndPlansNothing) {
    setModeAndSettle(2);
    SkipOutput();

    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_enabled 0"));

    EXPECT_EQ(UnreadChatTexts(), (std::vector<std::string>{"VX: newRandomEnabled:0", "VX: Random Auto Air Roll OFF"}));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"newRandomEnabled:0", "Random Auto Air Roll OFF"}));
    EXPECT_EQ(host().pendingActions(), 0u);
    EXPECT_TRUE(UnreadCalls("SetTimeout").empty());
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", "40")) << "the roll is left where the last fade put it";
}

// The worked example: from 10 to -35 in steps of -45/13, each step's value written to the setting
// and the exact target last; the delays are multiples of 0.65f/13 so that the last step is due
// 0.05 s before the final write.
TEST_F(AutoAirRollTest, FadeFromTenToMinusThirtyFive) {
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 10"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 35"));
    SkipOutput();
    const std::int64_t called = host().frame();

    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_enabled 1"));
    host().runFor(1.0);

    const std::vector<std::string> steps = {"10.000000",  "6.538462",   "3.076923",   "-0.384616", "-3.846154",
                                            "-7.307693",  "-10.769232", "-14.230770", "-17.692308", "-21.153847",
                                            "-24.615387", "-28.076923", "-31.538464"};
    std::vector<std::string> expectedLog = {"newRandomEnabled:1", "Random Auto Air Roll ON - Left Only",
                                            "Random Auto Air Roll:-35 [left]",
                                            "from:10 to:-35 randomDeltaPerStep:-3.461539"};
    for (const std::string& step : steps) {
        expectedLog.push_back("transition step: " + step);
    }
    expectedLog.push_back("transition finished: -35");
    EXPECT_EQ(UnreadConsoleTexts(), expectedLog);

    // Delays, bit for bit.
    const std::vector<std::string> timeouts = UnreadCalls("SetTimeout");
    ASSERT_EQ(timeouts.size(), 14u);
    const float interval = FloatFromBits(kStepIntervalBits);
    for (int k = 0; k < 13; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        EXPECT_EQ(BitsOf(TrailingFloat(timeouts[static_cast<std::size_t>(k)])), BitsOf(static_cast<float>(k) * interval))
            << timeouts[static_cast<std::size_t>(k)];
    }
    EXPECT_EQ(timeouts[0], "SetTimeout 0");
    EXPECT_EQ(BitsOf(TrailingFloat(timeouts[12])), BitsOf(0.59999996f)) << timeouts[12];
    EXPECT_EQ(BitsOf(TrailingFloat(timeouts[13])), kFinishDelayBits) << timeouts[13];

    // Each step writes the value it logs; the final action writes the integer target.
    const std::vector<std::string> writes = UnreadCalls("setValue");
    ASSERT_EQ(writes.size(), 14u);
    for (std::size_t k = 0; k < 13; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        EXPECT_EQ(writes[k].rfind(R"(setValue "aerilo_auto_air_roll" float )", 0), 0u) << writes[k];
        EXPECT_EQ(Percent(TrailingFloat(writes[k])), steps[k]) << writes[k];
    }
    EXPECT_EQ(writes[13], R"(setValue "aerilo_auto_air_roll" int -35)");
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", "-35"));

    // When they ran: step k on the 6k-th frame after the call, the final write 0.65 s after it.
    std::vector<std::int64_t> ran;
    while (const std::optional<varnex::LogLine> line = NextConsoleLine()) {
        if (line->text.rfind("transition ", 0) == 0) {
            ran.push_back(std::llround(line->time * varnex::kFramesPerSecond) - called);
        }
    }
    EXPECT_EQ(ran, (std::vector<std::int64_t>{1, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78}));
}

TEST_F(AutoAirRollTest, TargetEqualToCurrentFadesInPlace) {
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 40"));
    SkipOutput();

    ASSERT_TRUE(RunScript(kCommand));
    host().runFor(1.0);

    std::vector<std::string> expected = {"Random Auto Air Roll:40 [right]", "from:40 to:40 randomDeltaPerStep:0.000000"};
    for (int k = 0; k < 13; ++k) {
        expected.push_back("transition step: 40.000000");
    }
    expected.push_back("transition finished: 40");
    EXPECT_EQ(UnreadConsoleTexts(), expected);
    EXPECT_EQ(UnreadCalls("setValue").back(), R"(setValue "aerilo_auto_air_roll" int 40)");
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", "40"));
}

// The fade needs no work of its own on the ticks: every value it writes reaches the bound cell and
// so the injected roll. The host keeps the nearest whole number of a fractional write in the cell.
TEST_F(AutoAirRollTest, InjectedRollFollowsTheFadeStepByStep) {
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 10"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 35"));
    EnableInFreeplay();
    host().step(1);
    ASSERT_EQ(CarRoll(host()), 0.1f);

    ASSERT_TRUE(RunScript(kCommand)); // mode 0: from 10 to 35
    std::vector<float> rolls;
    for (int frame = 0; frame < 90; ++frame) {
        host().step(1);
        if (rolls.empty() || BitsOf(rolls.back()) != BitsOf(CarRoll(host()))) {
            rolls.push_back(CarRoll(host()));
        }
    }

    std::vector<float> expected;
    for (const int value : {10, 12, 14, 16, 18, 20, 22, 23, 25, 27, 29, 31, 33, 35}) {
        expected.push_back(static_cast<float>(value) / 100.0f);
    }
    EXPECT_EQ(rolls, expected);
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", "35"));
}

// A second randomization 0.3 s into a fade starts from where the first one got to; both fades then
// write by turns, and the setting ends at the second target.
TEST_F(AutoAirRollTest, SecondRandomizationMidFadeEndsAtTheSecondTarget) {
    ASSERT_TRUE(RunScript(kCommand)); // 0 to 40
    host().runFor(0.3);           // steps 0..6 ran: the roll is at 18.46
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 80"));
    SkipOutput();

    ASSERT_TRUE(RunScript(kCommand));
    host().runFor(1.0);

    const std::vector<std::string> log = UnreadConsoleTexts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "from:18 to:80 randomDeltaPerStep:4.769231");
    EXPECT_EQ(StartingWith(log, "transition step: ").size(), 6u + 13u) << "the first fade's remaining steps still ran";
    EXPECT_EQ(StartingWith(log, "transition finished: "),
              (std::vector<std::string>{"transition finished: 40", "transition finished: 80"}));
    EXPECT_EQ(log.back(), "transition finished: 80");
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", "80"));
}

// Unloading mid-fade leaves nothing of the fade behind to run against the gone instance.
TEST_F(AutoAirRollTest, UnloadDuringAFadeRunsNothingOfItAfterwards) {
    ASSERT_TRUE(RunScript(kCommand));
    host().step(10);
    const std::string rollAtUnload = testing_support::SettingText(host(), "aerilo_auto_air_roll");

    ASSERT_TRUE(host().unloadPlugin("AeriloPlugin"));
    EXPECT_EQ(host().pendingActions(), 0u);
    SkipOutput();
    host().runFor(1.0);

    EXPECT_TRUE(StartingWith(UnreadConsoleTexts(), "transition").empty()) << Joined(UnreadConsoleTexts());
    EXPECT_TRUE(SettingIs("aerilo_auto_air_roll", rollAtUnload));
    EXPECT_EQ(host().staleCalls(), 0);
}
