// SPDX-License-Identifier: MIT
// The fixture's second round (varnex/testing.h) on the drill and pitch fixture plug-ins: cursors
// that stay on a mismatch, the frame of every line, call and action, StepUntil and its
// conditions, the const host, pending actions run or cancelled, the events that reached a
// plug-in, crash isolation in a child process, and cars that join and leave a running game.
#include <gtest/gtest-spi.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "varnex/HostNames.h"
#include "varnex/testing.h"

namespace {

using varnex::test::ChatLineMatching;
using varnex::test::ConsoleLineMatching;
using varnex::test::EventFired;
using varnex::test::PluginCase;
using varnex::test::PluginTest;
using varnex::test::SettingReaches;
using Texts = std::vector<std::string>;

namespace events = Varnex::Plugin::Events;

// Each test of this fixture gets the drill fixture plug-in loaded by PluginTest's set-up, on a
// host that has run no frame yet, as the frame 0 in the records below shows.
class DrillTest : public PluginTest {
protected:
    DrillTest() : PluginTest(VARNEX_DRILL_PLUGIN) {}
};

// ---- Cursors

TEST_F(DrillTest, AMissingLineFailsOneExpectationAndTheCursorStaysForTheNext) {
    // Three zero-delay actions, then 0.1 s of frames. The lines carry frame 1, so a zero delay
    // runs on the first frame stepped and not at once, between frames.
    ASSERT_TRUE(RunScript("drill_later 0 one; drill_later 0 two; drill_later 0 three; wait 0.1"));
    // The expectation fails on "one". Its message lists every unread line from the cursor, and the
    // cursor stays before "one".
    const testing::AssertionResult missing = NextChatLineIs("DRILL", "zero");
    ASSERT_FALSE(missing);
    EXPECT_EQ(std::string(missing.message()),
              "the next chat line is \"DRILL\": \"one\", not \"DRILL\": \"zero\"\n"
              "  from the cursor on (which stays there):\n"
              "    \"DRILL\": \"one\" (frame 1)\n    \"DRILL\": \"two\" (frame 1)\n    \"DRILL\": \"three\" (frame 1)");
    // "t.*" must match the whole text, so it fails on "one" too and leaves the cursor where it
    // was.
    EXPECT_FALSE(NextChatLineMatches("DRILL", "t.*")) << "a pattern that fails stays too";
    // Reading now goes in order: "one", then "two" (which "t.o" matches whole), then "three".
    // After that NothingMoreSaid holds because no chat line is left unread.
    EXPECT_TRUE(NextChatLineIs("DRILL", "one")) << "no cascade: the line is still next";
    EXPECT_TRUE(NextChatLineMatches("DRILL", "t.o"));
    EXPECT_TRUE(NextChatLineIs("DRILL", "three"));
    EXPECT_TRUE(NothingMoreSaid());
}

// Seven lines logged straight through the host, with no frame run, so every record says frame 0.
TEST_F(DrillTest, ConsoleExpectationsStayOnAMismatchAndShowAtMostFiveLines) {
    for (int i = 1; i <= 7; ++i) {
        host().log("line " + std::to_string(i));
    }
    struct Case {
        const char* label;
        std::function<testing::AssertionResult(PluginTest&)> expect;
        const char* failure;
    };
    const Case cases[] = {
        {"text", [](PluginTest& t) { return t.NextConsoleLineIs("line 2"); }, "the next console line is \"line 1\", not \"line 2\""},
        {"pattern", [](PluginTest& t) { return t.NextConsoleLineMatches("line [2-9]"); }, "does not match /line [2-9]/"},
        {"error", [](PluginTest& t) { return t.NextErrorMatches(".*"); }, "is no error line: \"line 1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const testing::AssertionResult result = c.expect(*this);
        ASSERT_FALSE(result);
        const std::string message = result.message();
        EXPECT_NE(message.find(c.failure), std::string::npos) << message;
        EXPECT_NE(message.find("\"line 5\" (frame 0)\n    ... and 2 more"), std::string::npos) << message;
        EXPECT_EQ(message.find("line 6"), std::string::npos) << message;
    }
    EXPECT_TRUE(NextConsoleLineIs("line 1"));
    EXPECT_TRUE(NextConsoleLineMatches("line 2"));
    EXPECT_EQ(UnreadConsoleTexts().size(), 5u);
}

// ---- Frames

TEST_F(DrillTest, LinesCallsAndActionsCarryTheirFrames) {
    // The journal is switched on so that the LogToChatbox calls below are recorded with their
    // frames.
    host().setJournalEnabled(true);
    // At 120 frames a second, 0.1 s is 12 frames. The 0.05 s action has run by then, and the 1 s
    // one is still pending.
    ASSERT_TRUE(RunScript("freeplay; drill_later 0.05 soon; drill_later 1 later; wait 0.1"));
    const std::vector<varnex::PendingAction> pending = host().scheduledActions();
    ASSERT_EQ(pending.size(), 1u);
    // The script ran before any frame, so the action was asked for on frame 0 and falls due at 0 +
    // 1 s × 120 = frame 120.
    EXPECT_EQ(pending[0].scheduledFrame, 0);
    EXPECT_EQ(pending[0].dueFrame, 120);
    const std::optional<varnex::test::RecordedChatLine> soon = NextChatLine();
    ASSERT_TRUE(soon.has_value());
    EXPECT_EQ(soon->frame, 6) << "0.05 s (a float a hair above) falls due on frame 6";
    // StepUntil steps from frame 12 one frame at a time and stops as soon as the line exists,
    // which is on frame 120, well inside the 2 s limit.
    ASSERT_TRUE(StepUntil(ChatLineMatching("DRILL", "later"), 2.0));
    EXPECT_EQ(host().frame(), pending[0].dueFrame) << "the action ran on its due frame";
    EXPECT_EQ(NextChatLine()->frame, 120);

    // With no arguments the command prints its usage to the console, and it runs between frames.
    ASSERT_TRUE(RunScript("drill_later"));
    const std::vector<varnex::test::RecordedLogLine> lines = UnreadConsoleRecords();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "usage: drill_later SECONDS TEXT...");
    EXPECT_EQ(lines.back().frame, 120) << "between frames: the frame that ran last";
    // Only the calls named LogToChatbox are listed. These are the two chat lines of frames 6 and
    // 120; the usage text went only to the console.
    const std::vector<varnex::test::RecordedCall> logs = UnreadCallRecords("LogToChatbox");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].frame, 6);
    EXPECT_EQ(logs[1].frame, 120);
}

// ---- StepUntil

TEST_F(DrillTest, StepUntilStopsOnTheFrameTheConditionHolds) {
    // 0.5 s is 60 frames from frame 0. The patterns match the whole of "DRILL" and "go".
    ASSERT_TRUE(RunScript("drill_later 0.5 go"));
    EXPECT_TRUE(StepUntil(ChatLineMatching("DR.*", "g."), 1.0));
    EXPECT_EQ(host().frame(), 60);
    EXPECT_TRUE(StepUntil(ChatLineMatching("DRILL", "go"), 1.0)) << "still unread: holds before any frame";
    EXPECT_EQ(host().frame(), 60);
    EXPECT_TRUE(NextChatLineIs("DRILL", "go")) << "StepUntil moved no cursor";

    // Starting freeplay brings drill_count to "1" without a frame, so a zero limit passes before
    // any step.
    ASSERT_TRUE(RunScript("freeplay"));
    EXPECT_TRUE(StepUntil(SettingReaches("drill_count", "1"), 0.0));
    // 0.25 s is 30 frames after frame 60, so the line appears and StepUntil stops on frame 90.
    ASSERT_TRUE(RunScript("drill_later 0.25 x"));
    EXPECT_TRUE(StepUntil(ChatLineMatching("DRILL", "x"), 1.0));
    EXPECT_EQ(host().frame(), 90);
    // The usage line is already logged, so the zero-limit StepUntil holds without stepping.
    ASSERT_TRUE(RunScript("drill_later"));
    EXPECT_TRUE(StepUntil(ConsoleLineMatching("usage: drill_later .*"), 0.0));
    // With recording on, the first frame stepped fires SetVehicleInput for the freeplay car.
    // StepUntil stops after that one frame, on frame 91.
    host().setEventRecording(true);
    EXPECT_TRUE(StepUntil(EventFired(events::kSetVehicleInput), 0.1));
    EXPECT_EQ(host().frame(), 91);
    // A condition is a label, a predicate over the const test and a 64-bit number, and a third
    // member left empty here. This predicate reads car 0's held roll.
    const varnex::test::Condition carRolls{
        "car 0 held roll", [](const PluginTest& t, std::int64_t) { return t.host().heldInput(0).roll != 0.0f; }, {}};
    // "input roll 1" sets the held roll at once, so the zero-limit StepUntil holds before any
    // frame.
    ASSERT_TRUE(RunScript("input roll 1"));
    EXPECT_TRUE(StepUntil(carRolls, 0.0)) << "a condition of the test's own";
}

TEST_F(DrillTest, StepUntilFailsWithWhatItSawWhenTheLimitPasses) {
    // "hello" lands on frame 1, and the wait leaves the host on frame 60.
    ASSERT_TRUE(RunScript("drill_later 0 hello; wait 0.5"));
    struct Case {
        const char* label;
        varnex::test::Condition condition;
        double limit;
        const char* failure;
    };
    // The cases share one host and run in order, so each one starts where the last one stopped.
    // The chat case steps 60 to 90. The console case steps nothing. The failure without recording
    // is reported at once. The setting case steps 0.1 s, from 90 to 102. The negative limit is
    // refused. drill_count is still "0" because no freeplay has run.
    const Case cases[] = {
        {"chat", ChatLineMatching("DRILL", "bye"), 0.25,
         "after 0.25 s (30 frames, from frame 60 to 90) still not a chat line /DRILL/: /bye/; seen: 1 chat lines after "
         "the cursor:\n    \"DRILL\": \"hello\" (frame 1)"},
        {"console", ConsoleLineMatching("x"), 0.0,
         "after 0 s (0 frames, from frame 90 to 90) still not a console line /x/; seen: no console line after the cursor"},
        {"no recording", EventFired(events::kFreeplayInit), 0.0,
         "seen: the host records no events: call host().setEventRecording(true) first"},
        {"setting", SettingReaches("drill_count", "2"), 0.1, "still not drill_count is \"2\"; seen: drill_count is \"0\""},
        {"no setting", SettingReaches("drill_none", "2"), 0.0, "seen: no setting named \"drill_none\""},
        {"bad limit", SettingReaches("drill_count", "0"), -1.0, "StepUntil needs a condition and a limit from 0 to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const testing::AssertionResult result = StepUntil(c.condition, c.limit);
        ASSERT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find(c.failure), std::string::npos) << result.message();
    }
    // Recording starts on frame 102, where the setting case left the host. The failure lists by
    // name and count the events fired from then on.
    host().setEventRecording(true);
    ASSERT_TRUE(RunScript("freeplay 2"));
    const testing::AssertionResult none = StepUntil(EventFired(events::kGameDestroyed), 0.01);
    ASSERT_FALSE(none);
    EXPECT_NE(std::string(none.message())
                  .find("seen: the events fired from frame 102 on:\n    \"Function TAGame.Car_TA.SetVehicleInput\" 2 times"),
              std::string::npos)
        << none.message();
}

// ---- The const host

bool SaysAtMost(const PluginTest& test, std::size_t lines) { return test.UnreadChatTexts().size() <= lines; }
std::int64_t FrameOf(const PluginTest& test) { return test.host().frame(); }

TEST_F(DrillTest, AConstTestReadsTheHost) {
    static_assert(std::is_same_v<decltype(std::declval<const PluginTest&>().host()), const varnex::Host&>);
    ASSERT_TRUE(RunScript("wait 0.1"));
    // 0.1 s is 12 frames. No chat line was said, so at most zero lines holds.
    EXPECT_EQ(FrameOf(*this), 12);
    EXPECT_TRUE(SaysAtMost(*this, 0));
}

// ---- Pending actions

TEST_F(DrillTest, APendingActionRunsNowOrIsCancelledFromTheTest) {
    // Due at 1, 2 and 3 s, which is frames 120, 240 and 360. Every action was asked for on frame
    // 0.
    ASSERT_TRUE(RunScript("drill_later 1 one; drill_later 2 two; drill_later 3 three"));
    const std::vector<varnex::PendingAction> pending = host().scheduledActions();
    ASSERT_EQ(pending.size(), 3u);
    // Each action has a number of its own. RunPendingAction and CancelPendingAction take instead
    // the action's place in the current list.
    EXPECT_NE(pending[0].number, pending[1].number);
    EXPECT_EQ(pending[2].dueFrame, 360);

    // Place 1 is "two". It runs now, between frames, so its line carries frame 0 and the host
    // counts one action run.
    ASSERT_TRUE(RunPendingAction(1));
    EXPECT_EQ(UnreadChatTexts(), Texts{"DRILL: two"}) << "run now, between frames";
    EXPECT_EQ(NextChatLine()->frame, 0);
    EXPECT_EQ(host().stats().actionsRun, 1);
    // Place 0 is "one". After one action run and one cancelled, only "three" is left, now at place
    // 0.
    ASSERT_TRUE(CancelPendingAction(0));
    ASSERT_EQ(host().scheduledActions().size(), 1u);
    EXPECT_EQ(host().scheduledActions()[0].number, pending[2].number);
    // Four seconds is 480 frames, which passes frame 360. Only "three" runs there, so the count of
    // actions run reaches 2.
    ASSERT_TRUE(host().runFor(4));
    EXPECT_EQ(UnreadChatTexts(), Texts{"DRILL: three"}) << "the cancelled one never ran, the one run now not again";
    EXPECT_EQ(host().stats().actionsRun, 2);

    // No action is left, so place 0 is empty and the message says 0 are pending.
    const testing::AssertionResult none = RunPendingAction(0);
    ASSERT_FALSE(none);
    EXPECT_EQ(std::string(none.message()), "no pending action at place 0; 0 pending");
    // The action is asked for on frame 480, after the 480 frames run above, and falls due 2 s
    // later, at 6 s or frame 720.
    ASSERT_TRUE(RunScript("drill_later 2 x"));
    const testing::AssertionResult beyond = CancelPendingAction(3);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(std::string(beyond.message()),
              "no pending action at place 3; 1 pending\n  DrillPlugin's, due at 6 s (frame 720), asked for on frame 480");
    // SkipOutput moves the cursors past everything, so each NextErrorMatches below reads only the
    // error of the host call just before it.
    SkipOutput();
    // The host calls take action numbers, not places. Both numbers saved from the first list no
    // longer name a pending action, and each refusal logs an error line.
    EXPECT_FALSE(host().runActionNow(pending[0].number)) << "the cancelled one is gone";
    EXPECT_TRUE(NextErrorMatches("no pending action numbered [0-9]+; nothing run"));
    EXPECT_FALSE(host().cancelAction(pending[1].number)) << "the one run now is gone";
    EXPECT_TRUE(NextErrorMatches("no pending action numbered [0-9]+; nothing cancelled"));
}

// ---- Events

TEST(TestingLibrary, EventAssertionsSayWhichPluginsAnEventReached) {
    // PluginCase is used outside a fixture. The pitch plug-in is loaded straight on the same host,
    // which gives two plug-in ids to ask about.
    PluginCase run(VARNEX_DRILL_PLUGIN);
    ASSERT_TRUE(run.Load());
    const std::optional<varnex::PluginId> pitch = run.host().loadPlugin(VARNEX_TEST_PLUGIN);
    ASSERT_TRUE(pitch.has_value());
    // With recording off the assertion cannot know, so it fails and says how to switch recording
    // on.
    const testing::AssertionResult before = run.EventReached(events::kFreeplayInit, run.plugin());
    ASSERT_FALSE(before);
    EXPECT_EQ(std::string(before.message()), "the host records no events: call host().setEventRecording(true) first");

    run.host().setEventRecording(true);
    // The leave ends the game, so the destroyed event fires once. The cases below show that it
    // reached no plug-in.
    ASSERT_TRUE(run.RunScript("freeplay 2; wait 0.1; leave"));
    EXPECT_TRUE(run.EventReached(events::kFreeplayInit, run.plugin()));
    // The third argument narrows the check to the inputs of car 1.
    EXPECT_TRUE(run.EventReached(events::kSetVehicleInput, *pitch, 1)) << "per car";
    EXPECT_TRUE(run.EventNotReached(events::kFreeplayInit, *pitch));
    struct Case {
        const char* label;
        testing::AssertionResult result;
        const char* failure;
    };
    // Each result is computed when the array is built, after the script, so every case reads the
    // same record.
    const Case cases[] = {
        {"another plug-in's event", run.EventReached(events::kFreeplayInit, *pitch),
         "\"Function TAGame.Mutator_Freeplay_TA.Init\" was fired 1 times and never reached \"PitchPlugin\"; it reached "
         "\"DrillPlugin\" 1 times"},
        {"nobody's", run.EventReached(events::kGameDestroyed, run.plugin()),
         "\"Function TAGame.GameEvent_Soccar_TA.Destroyed\" was fired 1 times and never reached \"DrillPlugin\""},
        {"no such car", run.EventReached(events::kSetVehicleInput, *pitch, 2),
         "\"Function TAGame.Car_TA.SetVehicleInput\" was not fired for car 2 while the host recorded events"},
        {"reached after all", run.EventNotReached(events::kSetVehicleInput, *pitch),
         "\"Function TAGame.Car_TA.SetVehicleInput\" reached \"PitchPlugin\" on frame 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // EXPECT_FALSE on each result, with the message compared whole.
        EXPECT_FALSE(c.result);
        EXPECT_EQ(std::string(c.result.message()), c.failure);
    }
}

TEST_F(DrillTest, TheEventMacrosAssertOnTheRecord) {
    // The macros read the same event record, so recording must be on first.
    host().setEventRecording(true);
    ASSERT_TRUE(RunScript("freeplay; wait 0.1"));
    EXPECT_EVENT_REACHED(events::kFreeplayInit, plugin());
    ASSERT_EVENT_REACHED(events::kSetVehicleInput, plugin());
    EXPECT_EVENT_NOT_REACHED(events::kGameDestroyed, plugin());
    // EXPECT_NONFATAL_FAILURE passes only if the macro inside reports one nonfatal failure
    // containing the given words.
    EXPECT_NONFATAL_FAILURE(EXPECT_EVENT_REACHED(events::kGameDestroyed, plugin()), "was not fired");
    EXPECT_NONFATAL_FAILURE(EXPECT_EVENT_NOT_REACHED(events::kFreeplayInit, plugin()), "reached \"DrillPlugin\" on frame 0");
}

// ---- Crash isolation

TEST_F(DrillTest, ASegfaultInAnIsolatedBodyFailsTheTestNamingTheSignalAndTheCallback) {
    // Each child starts from this host on frame 60. The frames in the messages count on from
    // there: 61 for the first input of the new game, and 60 + 0.5 s × 120 = 120 for the deferred
    // crash.
    ASSERT_TRUE(RunScript("wait 0.5"));
    struct Case {
        const char* label;
        const char* script;
        const char* failure;
    };
    const Case cases[] = {
        {"in a command", "drill_segfault",
         "the isolated test's child process was killed by signal 11 (SIGSEGV: Segmentation fault) on frame 60, in "
         "\"DrillPlugin\"'s callback \"command drill_segfault\""},
        {"in an event handler", "freeplay 3; drill_crash_on_input 1; wait 1",
         "killed by signal 11 (SIGSEGV: Segmentation fault) on frame 61, in \"DrillPlugin\"'s callback "
         "\"Function TAGame.Car_TA.SetVehicleInput\""},
        {"in a deferred action", "drill_crash_later 0.5; wait 1",
         "killed by signal 11 (SIGSEGV: Segmentation fault) on frame 120, in \"DrillPlugin\"'s callback \"deferred action\""},
        {"an abort", "drill_abort", "killed by signal 6 (SIGABRT: Aborted) on frame 60, in \"DrillPlugin\"'s callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool passed = true;
        // RunIsolated reports the child's death as a nonfatal failure and returns false. The
        // assignment inside the macro keeps that return value.
        EXPECT_NONFATAL_FAILURE(passed = RunIsolated([&] { ASSERT_TRUE(RunScript(c.script)); }), c.failure);
        EXPECT_FALSE(passed);
    }
    // The callback named is the one running at the crash: none once the plug-in's code returned.
    EXPECT_NONFATAL_FAILURE(RunIsolated([&] {
                                ASSERT_TRUE(RunScript("drill_later 0 x; wait 0.1"));
                                std::raise(SIGSEGV);
                            }),
                            "killed by signal 11 (SIGSEGV: Segmentation fault) on frame 72, while no plug-in code ran");
    // The parent still stands where it was before the children: on frame 60, with no game, no
    // cars, and the crash setting at "0".
    EXPECT_EQ(host().frame(), 60) << "what the child ran stays in the child";
    EXPECT_EQ(host().carCount(), 0);
    EXPECT_TRUE(SettingIs("drill_crash_on_input", "0"));
    ASSERT_TRUE(RunScript("drill_later 0 fine; wait 0.1"));
    EXPECT_TRUE(NextChatLineIs("DRILL", "fine")) << "the plug-in goes on in this process";
}

// The body's two failures are reported back from the child with their file and line. The frame
// check fails nonfatally because the host is on frame 0. The unknown command fails fatally and
// ends the body, so ADD_FAILURE is never reached.
void FailInTheChild(PluginTest& test) {
    test.RunIsolated([&] {
        EXPECT_EQ(test.host().frame(), 1) << "a failure in the child";
        ASSERT_TRUE(test.RunScript("no_such_command")) << "a fatal one";
        ADD_FAILURE() << "not reached";
    });
}

TEST_F(DrillTest, AnIsolatedBodyReportsItsAssertionsAndItsEnd) {
    // A body that passes makes RunIsolated return true. Its chat line exists only in the child, so
    // the parent's cursor has nothing to read.
    EXPECT_TRUE(RunIsolated([&] {
        ASSERT_TRUE(RunScript("drill_later 0 hi; wait 0.1"));
        EXPECT_TRUE(NextChatLineIs("DRILL", "hi"));
    }));
    EXPECT_TRUE(NothingMoreSaid()) << "the child's lines stay there";

    testing::TestPartResultArray results;
    {
        // The fake reporter catches the failures sent back from the child inside this scope, so
        // they are counted here instead of failing this test.
        testing::ScopedFakeTestPartResultReporter reporter(&results);
        FailInTheChild(*this);
    }
    // Two failures: the nonfatal frame check and the fatal script line. The ADD_FAILURE after them
    // never ran.
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results.GetTestPartResult(0).nonfatally_failed());
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("a failure in the child"), std::string::npos);
    EXPECT_NE(std::string(results.GetTestPartResult(0).file_name()).find("TestingDriveTest.cpp"), std::string::npos);
    EXPECT_GT(results.GetTestPartResult(0).line_number(), 0);
    EXPECT_TRUE(results.GetTestPartResult(1).fatally_failed());
    EXPECT_NE(std::string(results.GetTestPartResult(1).message()).find("a fatal one"), std::string::npos);

    bool passed = true;
    // _exit ends the child before the body returns, so no result arrives. The exit status is
    // reported as a failure.
    EXPECT_NONFATAL_FAILURE(passed = RunIsolated([] { ::_exit(3); }),
                            "the isolated test's child process ended before the end of its body, with exit status 3");
    EXPECT_FALSE(passed);
    EXPECT_TRUE(RunIsolated([&] { ASSERT_TRUE(RunScript("drill_later 0 x; wait 0.1; plugin unload DrillPlugin")); }))
        << "unloaded in the child: the child's teardown checks pass";
}

TEST(TestingLibrary, ACrashFailsItsTestAloneAndTheTestsAfterItRun) {
    // The crash suite runs as a separate program with stderr joined to stdout, so its whole report
    // can be searched.
    const std::string command = std::string(VARNEX_CRASH_SUITE) + " --gtest_color=no 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string report;
    std::array<char, 4096> buffer{};
    // fread returns 0 at the end of the output, which ends the loop.
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        report.append(buffer.data(), got);
    }
    // release() hands the stream over, so the unique_ptr's pclose does not close it a second time.
    const int status = ::pclose(pipe.release());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the binary ends as a failed suite, not by the signal";
    // The crash fails only its own test, and the test after it still passes. The crash falls on
    // frame 1, the first frame of step(3).
    for (const char* expected :
         {"[       OK ] DrillSuite.BeforeTheCrash", "[  FAILED  ] DrillSuite.Crashes (",
          "[       OK ] DrillSuite.AfterTheCrash", "[  PASSED  ] 2 tests.",
          "killed by signal 11 (SIGSEGV: Segmentation fault) on frame 1, in \"DrillPlugin\"'s callback "
          "\"Function TAGame.Car_TA.SetVehicleInput\""}) {
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\nin:\n" << report;
    }
    // The child died in step(3), so the ADD_FAILURE after it never reported anything.
    EXPECT_EQ(report.find("the plug-in did not crash"), std::string::npos) << report;
}

// ---- Cars that join and leave

class CarsTest : public PluginTest {
protected:
    // Each test of this fixture gets the cars fixture plug-in loaded by the set-up.
    CarsTest() : PluginTest(VARNEX_CARS_PLUGIN) {}
};

TEST_F(CarsTest, AJoiningCarIsDrivenAndALeavingOneIsReachedByNothing) {
    host().setEventRecording(true);
    // Car 1's input is held before car 1 exists, and the car uses it once it joins.
    ASSERT_TRUE(RunScript("freeplay 1; input car 1 throttle 0.5"));
    EXPECT_FALSE(RemoveLastCar()) << "car 0 never leaves";
    ASSERT_TRUE(AddCar());
    ASSERT_TRUE(host().step(1));
    const std::int64_t joined = host().frame();
    EXPECT_TRUE(EventReached(events::kSetVehicleInput, plugin(), 1)) << "the handler ran for the car that joined";
    VehicleInputParams expected{};
    expected.throttle = 0.5f;
    expected.steer = 0.5f; // the plug-in's steer for car number 1
    EXPECT_TRUE(CarGotOnFrame(1, joined, expected));
    ASSERT_TRUE(CarOnFrame(1, joined).has_value());
    EXPECT_EQ(CarOnFrame(1, joined)->held.throttle, 0.5f);
    EXPECT_TRUE(CarAxisOnFrame(0, joined, varnex::kAxisSteer, 0.25f)) << "car 0 is driven as before";
    SkipOutput();
    ASSERT_TRUE(RunScript("cars_kept"));
    EXPECT_EQ(UnreadConsoleTexts(), (Texts{"kept car 0: car 0", "kept car 1: car 1"}));

    ASSERT_TRUE(RemoveLastCar());
    // Clearing the fired events makes the checks below see only frames run after car 1 left.
    host().clearFiredEvents();
    ASSERT_TRUE(host().step(3));
    EXPECT_FALSE(EventReached(events::kSetVehicleInput, plugin(), 1)) << "nothing reaches the car that left";
    EXPECT_TRUE(EventReached(events::kSetVehicleInput, plugin(), 0));
    EXPECT_FALSE(CarOnFrame(1, host().frame()).has_value());
    EXPECT_TRUE(CarOnFrame(1, joined).has_value()) << "the frames it drove are kept";
    SkipOutput();
    ASSERT_TRUE(RunScript("cars_kept"));
    EXPECT_EQ(UnreadConsoleTexts(), (Texts{"kept car 0: car 0", "kept car 1: null"}));

    // Another car takes number 1: the handle kept for the one that left still reaches no car.
    ASSERT_TRUE(AddCar());
    ASSERT_TRUE(host().step(1));
    EXPECT_TRUE(EventReached(events::kSetVehicleInput, plugin(), 1));
    EXPECT_TRUE(CarAxisOnFrame(1, host().frame(), varnex::kAxisSteer, 0.5f));
    SkipOutput();
    ASSERT_TRUE(RunScript("cars_kept"));
    EXPECT_EQ(UnreadConsoleTexts(), (Texts{"kept car 0: car 0", "kept car 1: null"}));
}

TEST_F(CarsTest, CarsCannotJoinOrLeaveWithoutAGame) {
    // With no game, both calls fail, and their messages wrap the host's error text.
    const ::testing::AssertionResult added = AddCar();
    EXPECT_FALSE(added);
    EXPECT_STREQ(added.message(), "no car joined: error: addCar: no game event runs; nothing changed");
    const ::testing::AssertionResult removed = RemoveLastCar();
    EXPECT_FALSE(removed);
    EXPECT_STREQ(removed.message(), "no car left: error: removeLastCar: no game event runs; nothing changed");
    SkipOutput();
}

} // namespace
