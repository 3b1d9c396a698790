// SPDX-License-Identifier: MIT
// A GoogleTest fixture for plug-in tests: a host in the test, the plug-in loaded, console
// scripts, cursors over what was said in the chat box, written to the console and called
// through the SDK (each line with its frame), stepping until a condition holds, the input every
// car got on each frame, cars that join and leave a running game, the events that reached a
// plug-in, the pending actions run or cancelled at will, a test body run in a child process so
// that a crash fails that test alone, and a check at teardown that the plug-in left nothing
// behind. PluginCase is the same made inside a test, one per case.
//
//   #include "varnex/testing.h"
//   class GreeterTest : public varnex::test::PluginTest {};   // loads VARNEX_TEST_PLUGIN
//   TEST_F(GreeterTest, Greets) {
//       ASSERT_TRUE(RunScript("greeter_enabled 1; freeplay 2; wait 1.5"));
//       EXPECT_TRUE(NextChatLineIs("GREETER", "hello"));
//       EXPECT_TRUE(NothingMoreSaid());
//   }
//
// Link Varnex::testing (CMake) or `pkg-config --libs varnex-testing`. Every member runs on the
// thread that runs the test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnex/host/Host.h"

namespace varnex::test {

// The plug-in a fixture loads when it is given none: the path the build defines as
// VARNEX_TEST_PLUGIN (target_compile_definitions(T PRIVATE VARNEX_TEST_PLUGIN="$<TARGET_FILE:P>")).
inline std::string DefaultPluginPath() {
#ifdef VARNEX_TEST_PLUGIN
    return VARNEX_TEST_PLUGIN;
#else
    return {};
#endif
}

// A host seeded with 1, so that every run of a test draws the same.
HostOptions DefaultHostOptions();

// The frame the host clock stands at at `hostSeconds`: the clock runs in whole frames.
inline std::int64_t FrameAt(double hostSeconds) { return std::llround(hostSeconds * kFramesPerSecond); }

// A chat line, console line or SDK call as the fixture recorded it: the host's record and the
// frame it was written in (0 before the first frame; between frames, as by a console line, the
// frame that ran last).
struct RecordedChatLine : ChatLine {
    std::int64_t frame = 0;
};
struct RecordedLogLine : LogLine {
    std::int64_t frame = 0;
};
struct RecordedCall : JournalEntry {
    std::int64_t frame = 0;
};

class PluginTest;

// What StepUntil waits for. `holds` says whether it holds now; `seen` what there was instead,
// for the failure message (may be empty). Both get the test and the frame StepUntil started at.
// A test may make its own: Condition{"car 1 rolls", [](const PluginTest& t, std::int64_t) {...}, {}}.
struct Condition {
    std::string description;
    std::function<bool(const PluginTest& test, std::int64_t since)> holds;
    std::function<std::string(const PluginTest& test, std::int64_t since)> seen;
};

// A chat line after the chat cursor whose whole sender and text match the ECMAScript patterns.
// It moves no cursor: NextChatLine... reads the line afterwards.
Condition ChatLineMatching(std::string senderPattern, std::string textPattern);
// A console line after the console cursor whose whole text matches the pattern.
Condition ConsoleLineMatching(std::string pattern);
// The event fired in the frame StepUntil started at or later; needs the host's event recording
// (host().setEventRecording(true)), and fails saying so without it.
Condition EventFired(std::string eventName);
// The setting's value text is `text`.
Condition SettingReaches(std::string name, std::string text);

class PluginTest : public ::testing::Test {
public:
    // How many of the newest frames the fixture keeps for CarOnFrame: ten minutes of game time.
    static constexpr std::size_t kFramesKept = 10 * 60 * kFramesPerSecond;

protected:
    explicit PluginTest(std::string pluginPath = DefaultPluginPath(), HostOptions options = DefaultHostOptions());
    ~PluginTest() override;

    // Loads the plug-in; the test fails at once when it cannot.
    void SetUp() override;
    // Unloads the plug-in (unless the test did) and fails the test when anything of it is still
    // registered, or when a call reached the host through a handle of an unloaded plug-in.
    void TearDown() override;

public:
    // The rest is public, so that a test's helper functions and lambdas can call it too.
    Host& host();
    // The same, for assertions and helpers that take the test as const.
    const Host& host() const;
    // The loaded plug-in (kHostId before SetUp, or when its load failed) and its name.
    PluginId plugin() const;
    std::string pluginName() const;

    // Runs console lines, one per line of `script` (each may hold statements separated by ';'),
    // named "script:N" in error lines. Stops at the first line that fails, and then fails with
    // that line and the error lines it wrote.
    ::testing::AssertionResult RunScript(std::string_view script);

    // Steps the game one frame at a time until `condition` holds, for at most `limitSeconds` of
    // game time (rounded to the nearest frame): checked before the first frame and after each.
    // Fails with what was seen when the limit passes, or when a frame cannot run.
    ::testing::AssertionResult StepUntil(const Condition& condition, double limitSeconds);

    // ---- What was said in the chat box, read in order from a cursor. NextChatLine moves the
    // cursor past one line; an expectation (Next...Is, Next...Matches) moves it past the line
    // when the line matches and leaves it there when not, so that one missing line fails one
    // expectation; its failure shows the lines after the cursor.
    std::optional<RecordedChatLine> NextChatLine();
    ::testing::AssertionResult NextChatLineIs(std::string_view sender, std::string_view text);
    // The whole sender and the whole text match the ECMAScript regular expressions.
    ::testing::AssertionResult NextChatLineMatches(std::string_view senderPattern, std::string_view textPattern);
    // No chat line after the cursor.
    ::testing::AssertionResult NothingMoreSaid() const;

    // ---- The console log, likewise, error lines included.
    std::optional<RecordedLogLine> NextConsoleLine();
    ::testing::AssertionResult NextConsoleLineIs(std::string_view text);
    ::testing::AssertionResult NextConsoleLineMatches(std::string_view pattern);
    // The next line is an error line whose reason matches the whole pattern.
    ::testing::AssertionResult NextErrorMatches(std::string_view reasonPattern);
    ::testing::AssertionResult NothingMoreLogged() const;
    // Moves the cursors (chat, console and calls) past everything written so far.
    void SkipOutput();

    // ---- What came after the cursors as plain texts, for comparing a whole stretch of output
    // with one list (EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{...}))). They
    // move no cursor: SkipOutput starts the next stretch.
    // The console lines after the console cursor, error and warning lines included, and their texts.
    std::vector<LogLine> UnreadConsoleLines() const;
    // The same lines as recorded, with their frames.
    std::vector<RecordedLogLine> UnreadConsoleRecords() const;
    std::vector<std::string> UnreadConsoleTexts() const;
    // The chat lines after the chat cursor, each as "SENDER: TEXT".
    std::vector<std::string> UnreadChatTexts() const;
    // The SDK calls the host journaled since the fixture was made or last skipped, oldest first,
    // each as "OPERATION ARGUMENTS" ("OPERATION" alone without arguments); with `operation`
    // given, only the calls of that operation. The host journals only while its journal is on:
    // host().setJournalEnabled(true) in a fixture's constructor records the calls of onLoad too.
    std::vector<std::string> UnreadCalls(std::string_view operation = {}) const;
    // The same calls as the host recorded them, with their frames.
    std::vector<RecordedCall> UnreadCallRecords(std::string_view operation = {}) const;

    // ---- Events, from the host's record of the events fired (host().setEventRecording(true)
    // switches it on; host().clearFiredEvents() starts it afresh).
    // The event fired and called a subscription of `plugin` at least once; with `car` given, in
    // a firing for that car. EXPECT_EVENT_REACHED(event, plugin) is EXPECT_TRUE of this.
    ::testing::AssertionResult EventReached(std::string_view eventName, PluginId plugin,
                                            std::optional<int> car = std::nullopt) const;
    // No firing of the event called a subscription of `plugin`.
    ::testing::AssertionResult EventNotReached(std::string_view eventName, PluginId plugin) const;

    // ---- Pending actions, by their place in host().scheduledActions() (0: the next to run).
    // Runs that action now, between frames, as its frame would; or drops it unrun. Fails naming
    // the actions pending when there is none at that place.
    ::testing::AssertionResult RunPendingAction(std::size_t place);
    ::testing::AssertionResult CancelPendingAction(std::size_t place);

    // ---- Cars joining and leaving the running game event (see Host::addCar): a car joins as
    // the next car number, driven from the next frame on; the highest-numbered car leaves, and
    // nothing of the game reaches it any more (a CarWrapper kept for it is null). Fail with the
    // host's error line when the host refuses (no game event, kMaxCars cars, only car 0 left).
    ::testing::AssertionResult AddCar();
    ::testing::AssertionResult RemoveLastCar();

    // ---- Frames and settings
    // What car `car` held and got on frame `frame`; nothing when no game event ran then, the
    // car was not in it, or the frame is older than the kFramesKept newest.
    std::optional<CarFrame> CarOnFrame(int car, std::int64_t frame) const;
    // Every axis of what the car got on that frame is within `tolerance` of `expected`.
    ::testing::AssertionResult CarGotOnFrame(int car, std::int64_t frame, const VehicleInputParams& expected,
                                             float tolerance = 0.0f) const;
    // One axis (kAxisThrottle..kAxisRoll) of what the car got on that frame.
    ::testing::AssertionResult CarAxisOnFrame(int car, std::int64_t frame, std::size_t axis, float expected,
                                              float tolerance = 0.0f) const;
    // The setting's value text is exactly `text`.
    ::testing::AssertionResult SettingIs(std::string_view name, std::string_view text) const;
    // The setting's value is a number within `tolerance` of `expected`.
    ::testing::AssertionResult SettingNear(std::string_view name, double expected, double tolerance) const;

    // ---- Crash isolation, as death tests do it: runs `body` in a child process, a copy of
    // this process made now (the host, the loaded plug-in, the records), and ends with
    // TearDown's checks in the child. The body's assertions are reported in this test as they
    // fail there. A child killed by a signal (a plug-in's segmentation fault, abort, ...) fails
    // this test, naming the signal and the plug-in's callback that ran then; one that ends
    // early fails it with its exit status. The test binary goes on either way. Nothing the
    // child did comes back: afterwards this process's host is as it was before the call.
    // Returns whether the child ran the body to its end without a failure.
    //   TEST_F(GreeterTest, SurvivesACrash) {
    //       RunIsolated([&] { ASSERT_TRUE(RunScript("greeter_crash")); });
    //   }
    bool RunIsolated(const std::function<void()>& body);

private:
    friend class PluginCase;
    friend struct ConditionAccess;
    // Loads the plug-in, or says why it could not (no path, or the error lines its load wrote).
    ::testing::AssertionResult LoadThePlugin();
    // The pending action at `place` for `verb`, or a failure naming the pending actions.
    ::testing::AssertionResult PendingActionAt(std::size_t place, std::uint64_t& number) const;

    struct State;
    std::unique_ptr<State> state_;
};

// A PluginTest made inside a test, for a table whose cases each need a host of their own (a
// process holds one instance of a plug-in library, so their hosts come one after another), or
// a test that prepares the host before the plug-in loads (saved values, a game already
// running). The host and the readers are there from construction; the plug-in loads when the
// test calls Load. The destructor makes TearDown's checks when the plug-in was loaded. A
// PluginCase never loaded is a host in the test with the fixture's readers.
//
//   for (const Case& c : cases) {
//       varnex::test::PluginCase run;        // VARNEX_TEST_PLUGIN, in a fresh host
//       ASSERT_TRUE(run.Load());
//       ASSERT_TRUE(run.RunScript(c.script));
//       EXPECT_EQ(run.UnreadChatTexts(), c.chat);
//   }
class PluginCase : public PluginTest {
public:
    explicit PluginCase(std::string pluginPath = DefaultPluginPath(), HostOptions options = DefaultHostOptions());
    ~PluginCase() override;

    // Loads the plug-in (once); fails with the error lines of its load when it does not load.
    ::testing::AssertionResult Load();

private:
    void TestBody() override {}
};

} // namespace varnex::test

// Inside a PluginTest's test: the event reached the plug-in (see PluginTest::EventReached).
#define EXPECT_EVENT_REACHED(event, pluginId) EXPECT_TRUE(this->EventReached((event), (pluginId)))
#define ASSERT_EVENT_REACHED(event, pluginId) ASSERT_TRUE(this->EventReached((event), (pluginId)))
#define EXPECT_EVENT_NOT_REACHED(event, pluginId) EXPECT_TRUE(this->EventNotReached((event), (pluginId)))
