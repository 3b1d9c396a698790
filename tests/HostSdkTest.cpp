// SPDX-License-Identifier: MIT
// The host library as a plug-in sees it, driven through a probe plug-in loaded by the loader:
// setting values, bindings and handlers, range draws, console lines, deferred actions, and what
// unloading drops.
#include <algorithm>
#include <set>

#include "Fixtures.h"

using testing_support::FixturePath;
using testing_support::HostCase;
using testing_support::Joined;

namespace {

// Runs each test against a host with ProbePlugin.so loaded and its output journaled. SetUp marks
// the load output as read, so each test's UnreadConsoleTexts starts with its own lines.
class ProbeTest : public testing_support::JournaledTest {
protected:
    ProbeTest() : JournaledTest(FixturePath("ProbePlugin.so")) {}

    void SetUp() override {
        JournaledTest::SetUp();
        SkipOutput();
    }
};

TEST_F(ProbeTest, WritesAreClampedToTheLimitsAndBadTextChangesNothing) {
    struct Case {
        const char* line;
        bool ok;
        const char* value;
    };
    // Cases run in order and each expected value is the setting after that line. A rejected write
    // keeps the value from before, so every failure after "+3" leaves "3". 1e309 overflows a
    // double and is refused like nan and inf, while "-0" is taken and shown as "0".
    const Case cases[] = {
        {"probe_number 11", true, "10"},  {"probe_number -1", true, "0"},   {"probe_number 4.6", true, "4.6"},
        {"probe_number +3", true, "3"},   {"probe_number abc", false, "3"}, {"probe_number 0,5", false, "3"},
        {"probe_number 1e309", false, "3"}, {"probe_number nan", false, "3"}, {"probe_number inf", false, "3"},
        {"probe_number -0", true, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), c.ok) << c.line;
        EXPECT_TRUE(SettingIs("probe_number", c.value)) << c.line;
    }
    // The first write clamps 11 to the max of 10, so the warning comes first and is followed by
    // the handler's line with the old value 5, the default.
    EXPECT_EQ(UnreadConsoleTexts()[0], "warning: test: \"11\" is outside the limits of probe_number (0..10); kept \"10\"");
    EXPECT_EQ(UnreadConsoleTexts()[1], "changed old=5 cell=10 value=10");
    const auto errors = UnreadConsoleTexts();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "error: test: bad value \"abc\" for probe_number: expected a number"),
              errors.end())
        << Joined(UnreadConsoleTexts());
}

TEST_F(ProbeTest, BoundCellHoldsTheNewValueWhenHandlersRun) {
    ASSERT_TRUE(Run("probe_number 8"));
    // Writing 2.5 as a float into an int-bound setting: the value text becomes 2.5 while the bound
    // cell holds 3.
    ASSERT_TRUE(Run("probe_set probe_number float 2.5")); // rounds half away from zero
    ASSERT_TRUE(Run("probe_set probe_number int 9"));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"changed old=5 cell=8 value=8", "changed old=8 cell=3 value=2.5",
                                                 "changed old=2.5 cell=9 value=9"}));
}

TEST_F(ProbeTest, HandlersRunOnlyWhenTheValueReallyChanges) {
    ASSERT_TRUE(Run("probe_number 7"));
    // The same value again, whether as "7" or "7.0", is no change. So only the first write, 99
    // (clamped to 10) and their warnings produce lines.
    ASSERT_TRUE(Run("probe_number 7"));
    ASSERT_TRUE(Run("probe_number 7.0"));
    ASSERT_TRUE(Run("probe_set probe_number float 7"));
    ASSERT_TRUE(Run("probe_number 99")); // clamped to 10
    ASSERT_TRUE(Run("probe_number 12"));  // clamped to 10 again: no change
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"changed old=5 cell=7 value=7",
                                                 "warning: test: \"99\" is outside the limits of probe_number (0..10); kept \"10\"",
                                                 "changed old=7 cell=10 value=10",
                                                 "warning: test: \"12\" is outside the limits of probe_number (0..10); kept \"10\""}));
}

TEST_F(ProbeTest, RangeReadsDrawInsideTheRangeEveryTime) {
    // 300 integer draws from the range (1, 3) must cover exactly 1, 2 and 3, and never produce a
    // value outside it.
    ASSERT_TRUE(Run("probe_read probe_range int 300"));
    const auto drawn = UnreadConsoleTexts();
    const std::set<std::string> ints(drawn.begin(), drawn.end());
    EXPECT_EQ(ints, (std::set<std::string>{"1", "2", "3"})) << "every integer of 1..3 drawn, nothing else";

    SkipOutput();
    ASSERT_TRUE(Run("probe_read probe_range float 300"));
    std::set<std::string> floats;
    for (const std::string& line : UnreadConsoleTexts()) {
        const double x = std::stod(line);
        EXPECT_GE(x, 1.0);
        EXPECT_LE(x, 3.0);
        floats.insert(line);
    }
    // Over 250 distinct texts out of 300 shows each float read draws a new number rather than
    // reusing one.
    EXPECT_GT(floats.size(), 250u) << "float draws are fresh on every read";
}

TEST(RangeSeed, SameSeedDrawsTheSameSequence) {
    std::vector<std::string> draws[3];
    // Hosts built with seed 7 twice and seed 8 once: the two seed-7 runs must draw identical
    // sequences of 20, and seed 8 a different one.
    const std::uint64_t seeds[3] = {7, 7, 8};
    for (int i = 0; i < 3; ++i) {
        HostCase h(FixturePath("ProbePlugin.so"), varnex::HostOptions{seeds[i]});
        ASSERT_TRUE(h.Load());
        h.SkipOutput();
        ASSERT_TRUE(h.Run("probe_read probe_range float 20"));
        draws[i] = h.UnreadConsoleTexts();
    }
    EXPECT_EQ(draws[0], draws[1]);
    EXPECT_NE(draws[0], draws[2]);
}

TEST_F(ProbeTest, RangeSettingTakesRangesAndNumbersButNotReversedOrMalformedRanges) {
    // Spacing inside a range is normalised on storage, so "( -2 ,2.5 )" reads back as "(-2, 2.5)".
    EXPECT_TRUE(Run("probe_range (5, 9)"));
    EXPECT_TRUE(SettingIs("probe_range", "(5, 9)"));
    EXPECT_TRUE(Run("probe_range \"( -2 ,2.5 )\""));
    EXPECT_TRUE(SettingIs("probe_range", "(-2, 2.5)"));
    EXPECT_TRUE(Run("probe_range 4"));
    EXPECT_TRUE(SettingIs("probe_range", "4"));
    // A reversed range and an unfinished range both fail and leave the value at "4". Only the
    // unfinished one is checked for its error text, since it is the last line written.
    EXPECT_FALSE(Run("probe_range (60, 0)"));
    EXPECT_FALSE(Run("probe_range (5,"));
    EXPECT_TRUE(SettingIs("probe_range", "4"));
    EXPECT_EQ(UnreadConsoleTexts().back(),
              "error: test: bad value \"(5,\" for probe_range: expected a number or a range \"(low, high)\"");
}

TEST_F(ProbeTest, ASettingNameAloneShowsValueDefaultLimitsAndDescription) {
    // A setting name with no value prints a line and changes nothing, so the handler writes no
    // "changed" line.
    ASSERT_TRUE(Run("probe_number"));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"probe_number \"5\" (default \"5\", min 0, max 10): A number from 0 to 10"}));
}

TEST_F(ProbeTest, UnknownNameFailsWithAClearLineAndTheRestOfTheLineStillRuns) {
    // An unknown name fails the whole line, yet the part after the semicolon still runs and
    // changes probe_number from 5 to 6.
    EXPECT_FALSE(Run("no_such_thing 1; probe_number 6"));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"error: test: unknown command or setting \"no_such_thing\"",
                                                 "changed old=5 cell=6 value=6"}));
    EXPECT_FALSE(Run("probe_number \"unterminated"));
    EXPECT_EQ(UnreadConsoleTexts().back(), "error: test: unterminated quote");
}

// A C-string name is remembered by its address: the same buffer holding another name, a prefix
// or a longer name must still find exactly the setting it names now.
TEST_F(ProbeTest, ACStringNameFindsTheSettingItNamesNowWhateverTheBufferHeldBefore) {
    // After probe_number is found, the buffer holds a prefix of it, then it with a byte more.
    ASSERT_TRUE(Run("probe_read_cstr probe_number; probe_read_cstr probe_numbe; probe_read_cstr probe_number_; "
                      "probe_read_cstr probe_number; probe_read_cstr probe_text; probe_read_cstr probe_range"));
    // Each miss writes the getCvar error and then the probe's "null" line. Going back to
    // probe_number afterwards must find it again, not a setting matched to the shorter or longer
    // text the buffer held between.
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{
                           "probe_number=5", "error: ProbePlugin getCvar: no setting named \"probe_numbe\"",
                           "probe_numbe: null", "error: ProbePlugin getCvar: no setting named \"probe_number_\"",
                           "probe_number_: null", "probe_number=5", "probe_text=hello", "probe_range=(1, 3)"}));
    SkipOutput();
    ASSERT_TRUE(Run("probe_read_cstr -"));
    // With "-", getCvar reports a null pointer for the name and the probe then prints "-: null".
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"error: ProbePlugin getCvar: the name is a null pointer", "-: null"}));
}

// A look-up compares a name's length and its bytes a word at a time, the last word overlapping.
// Names alike in length and at both ends, short names, and more settings than a small table holds
// must each find their own setting through getCvar(std::string); a near miss finds none.
TEST_F(ProbeTest, NamesAlikeInLengthAndBothEndsEachFindTheirOwnSetting) {
    struct Case {
        const char* label;
        std::string name;
    };
    std::vector<Case> cases = {
        {"middle differs", "probe_alike_A_value"},
        {"middle differs again", "probe_alike_B_value"},
        {"one byte long", "q"},
        {"seven bytes", "probe_7"},
        {"eight bytes", "probe_08"},
        {"nine bytes, ends overlap", "probe_009"},
        {"sixteen bytes", "probe_sixteen_16"},
    };
    // 40 more settings on top of the 7 above make 47, which goes past the table size the lookup is
    // said to scan.
    for (int i = 0; i < 40; ++i) { // past the size up to which the table is scanned
        cases.push_back({"one of many", "probe_many_" + std::to_string(i) + "_setting"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each setting's default is 100 plus its index, so the number read back identifies which
        // setting was found; for example "q", at index 2, must read "102".
        host().registerSetting(cases[i].name, std::to_string(100 + i), "", false, 0, false, 0, false);
    }
    SkipOutput();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(Run("probe_read " + cases[i].name + " int 1")) << cases[i].label;
        EXPECT_EQ(UnreadConsoleTexts().back(), std::to_string(100 + i)) << cases[i].label << ": " << cases[i].name;
    }
    const struct {
        const char* label;
        const char* name;
    } misses[] = {
        {"the middle of an alike name changed", "probe_alike_C_value"},
        {"a byte short", "probe_alike_A_valu"},
        {"a byte more", "probe_alike_A_value_"},
        {"a short name with a byte more", "qq"},
    };
    for (const auto& miss : misses) {
        SkipOutput();
        // Each miss must give the getCvar error and the probe's "0", and nothing more; whether the
        // line passes is not checked.
        Run(std::string("probe_read ") + miss.name + " int 1");
        EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{std::string("error: ProbePlugin getCvar: no setting named \"") +
                                                         miss.name + "\"",
                                                     "0"}))
            << miss.label;
    }
}

TEST_F(ProbeTest, PluginExecuteCommandReachesSettingsAndReportsItsErrors) {
    // probe_exec passes even when the command it runs fails; the failure only shows as an error
    // line that names the plug-in and executeCommand.
    ASSERT_TRUE(Run("probe_exec probe_number 2"));
    EXPECT_TRUE(SettingIs("probe_number", "2"));
    ASSERT_TRUE(Run("probe_exec bogus_name"));
    EXPECT_EQ(UnreadConsoleTexts().back(), "error: ProbePlugin executeCommand: unknown command or setting \"bogus_name\"");
}

TEST_F(ProbeTest, ZeroDelayRunsOnTheNextFrameNeverInsideSetTimeout) {
    // Only "scheduled now" appears, which shows a zero-delay action is not run inside the call
    // that scheduled it.
    ASSERT_TRUE(Run("probe_timeout now 0"));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"scheduled now"}));
    host().step(1);
    EXPECT_EQ(UnreadConsoleTexts().back(), "timeout now");
    // The action runs on the first step, and its line is stamped at the end of that frame: 1/120
    // s.
    EXPECT_EQ(host().consoleLog().back().time, 1.0 / 120);
}

TEST_F(ProbeTest, ActionsRunByDueTimeThenBySchedulingOrder) {
    // "next" (delay 0) runs first. early1 and early2 share a due time and run in the order they
    // were scheduled, and "late" comes last.
    ASSERT_TRUE(Run("probe_timeout late 0.1; probe_timeout early1 0.05; probe_timeout early2 0.05; probe_timeout next 0"));
    SkipOutput();
    host().runFor(0.2);
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"timeout next", "timeout early1", "timeout early2", "timeout late"}));
    // 0.05 s is six frames: due exactly on frame 6.
    const std::vector<varnex::LogLine> lines = UnreadConsoleLines();
    ASSERT_EQ(lines.size(), 4u);
    // At 120 frames per second, 0.05 s is 6 frames and 0.1 s is 12, so lines[1] and lines[3] are
    // stamped 6/120 and 12/120.
    EXPECT_EQ(lines[1].time, 6.0 / 120);
    EXPECT_EQ(lines[3].time, 12.0 / 120);
}

TEST_F(ProbeTest, AnActionMayScheduleMoreWhichRunOnALaterFrame) {
    ASSERT_TRUE(Run("probe_chain a"));
    host().step(1);
    // The first action schedules the second, and the second runs a step later, not within the same
    // step.
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"first a"}));
    host().step(1);
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"first a", "second a"}));
    EXPECT_EQ(host().pendingActions(), 0u);
}

TEST_F(ProbeTest, ExceptionFromAPluginCallbackIsReportedAndTheHostGoesOn) {
    // The command's exception fails the line and is reported with the plug-in and command name.
    // The next line still passes.
    EXPECT_FALSE(Run("probe_throw"));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"error: ProbePlugin: command probe_throw threw: probe failure"}));
    EXPECT_TRUE(Run("probe_number 1"));
}

TEST_F(ProbeTest, UnloadDropsCommandsEventsAndPendingActionsButKeepsSettings) {
    // Sets up one of each: a changed setting, an event hook and an action due in 5 s. The checks
    // after the unload show which of them survive.
    ASSERT_TRUE(Run("probe_number 9; probe_hook custom_event; probe_timeout never 5"));
    host().fireEvent("custom_event");
    EXPECT_EQ(UnreadConsoleTexts().back(), "event custom_event");
    ASSERT_EQ(host().pendingActions(), 1u);

    ASSERT_TRUE(host().unloadPlugin("ProbePlugin"));
    SkipOutput();
    EXPECT_EQ(host().pendingActions(), 0u);
    host().fireEvent("custom_event");
    // After the unload, neither the fired event nor 6 s of game time (past the 5 s delay) may
    // produce a line; the expected output below holds only the unknown-command error.
    host().runFor(6.0);
    EXPECT_FALSE(Run("probe_read probe_number int 1"));
    // The setting keeps its value 3 but has no handler, so no "changed" line appears.
    EXPECT_TRUE(Run("probe_number 3")); // the setting stays, without its handler
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"error: test: unknown command or setting \"probe_read\""}));

    // A reload finds the setting with its value and binds it afresh.
    ASSERT_TRUE(host().loadPlugin(FixturePath("ProbePlugin.so")).has_value());
    SkipOutput();
    ASSERT_TRUE(Run("probe_number 4"));
    // old=3 shows the reloaded plug-in found the kept value, and the "changed" line shows its
    // handler is bound again.
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"changed old=3 cell=4 value=4"}));
}

TEST_F(ProbeTest, UnhookEndsOnlyThisPluginsSubscription) {
    // Unhooking an event that was never hooked does not fail the line.
    ASSERT_TRUE(Run("probe_hook e1; probe_hook e2; probe_unhook e1; probe_unhook never_hooked"));
    host().fireEvent("e1");
    host().fireEvent("e2");
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"event e2"}));
}

TEST_F(ProbeTest, HookingAnEventTwiceCallsTheHandlerOnce) {
    ASSERT_TRUE(Run("probe_hook e1; probe_hook e1"));
    host().fireEvent("e1");
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{"event e1"}));
}

TEST_F(ProbeTest, APluginCannotBeUnloadedFromInsideItsOwnCallback) {
    // The command is the host's own, but it runs from inside the probe's executeCommand callback.
    // So the unload happens while one of the probe's callbacks is running and is refused.
    host().registerCommand("unload_probe", "test", [this](const std::vector<std::string>&, const std::string&) {
        return host().unloadPlugin("ProbePlugin");
    });
    // The line passes even though the unload inside it was refused; the refusal shows only as an
    // error line, and the plug-in stays loaded.
    EXPECT_TRUE(Run("probe_exec unload_probe"));
    EXPECT_EQ(UnreadConsoleTexts().back(), "error: plugin unload ProbePlugin: refused from inside one of that plug-in's own callbacks");
    EXPECT_EQ(host().plugins().size(), 1u);
}

TEST(PendingValues, ASavedValueWaitsForItsSettingAndABadOneIsReported) {
    HostCase h(FixturePath("ProbePlugin.so"));
    // Saved values are given before the plug-in registers these settings. They are applied at
    // registration, together with where each came from.
    h.host().setPendingValue("probe_number", "3", "config.cfg:1");
    h.host().setPendingValue("probe_range", "(9, 1)", "config.cfg:2");
    ASSERT_TRUE(h.Load());
    EXPECT_TRUE(h.SettingIs("probe_number", "3"));
    // The reversed range is skipped with a warning that names its source, config.cfg:2, so
    // probe_range keeps its default (1, 3).
    EXPECT_TRUE(h.SettingIs("probe_range", "(1, 3)"));
    const auto log = h.UnreadConsoleTexts();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "warning: config.cfg:2: bad value \"(9, 1)\" for probe_range: the range is reversed (low end above high end); "
                        "value skipped"),
              log.end())
        << Joined(h.UnreadConsoleTexts());
    h.SkipOutput();
    ASSERT_TRUE(h.Run("probe_read probe_number int 1"));
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{"3"})) << "the bound cell starts at the saved value";
}

TEST(HostSettings, ReRegisteringKeepsTheValueClampedToTheNewLimits) {
    HostCase h(FixturePath("ProbePlugin.so"));
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.Run("probe_number 9"));
    h.SkipOutput();
    // Registering again with a max of 6 clamps the current 9 to 6. It runs the handler with old=9,
    // and the value is not reset to the new default of 5.
    h.host().registerSetting("probe_number", "5", "narrower", true, 0.0f, true, 6.0f, true);
    EXPECT_TRUE(h.SettingIs("probe_number", "6"));
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{"changed old=9 cell=6 value=6"}));
}

} // namespace
