// A GoogleTest fixture for plug-in tests: a host in the test, the plug-in loaded, console
// scripts, cursors over what was said in the chat box, written to the console and called
// through the SDK, the input every car got on each frame, and a check at teardown that the
// plug-in left nothing behind. PluginCase is the same made inside a test, one per case.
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

#include <cstddef>
#include <cstdint>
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
    // The loaded plug-in (kHostId before SetUp, or when its load failed) and its name.
    PluginId plugin() const;
    std::string pluginName() const;

    // Runs console lines, one per line of `script` (each may hold statements separated by ';'),
    // named "script:N" in error lines. Stops at the first line that fails, and then fails with
    // that line and the error lines it wrote.
    ::testing::AssertionResult RunScript(std::string_view script);

    // ---- What was said in the chat box, read in order from a cursor. Each Next... moves the
    // cursor past one line, also when the line does not match.
    std::optional<ChatLine> NextChatLine();
    ::testing::AssertionResult NextChatLineIs(std::string_view sender, std::string_view text);
    // The whole sender and the whole text match the ECMAScript regular expressions.
    ::testing::AssertionResult NextChatLineMatches(std::string_view senderPattern, std::string_view textPattern);
    // No chat line after the cursor.
    ::testing::AssertionResult NothingMoreSaid() const;

    // ---- The console log, likewise, error lines included.
    std::optional<LogLine> NextConsoleLine();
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
    std::vector<std::string> UnreadConsoleTexts() const;
    // The chat lines after the chat cursor, each as "SENDER: TEXT".
    std::vector<std::string> UnreadChatTexts() const;
    // The SDK calls the host journaled since the fixture was made or last skipped, oldest first,
    // each as "OPERATION ARGUMENTS" ("OPERATION" alone without arguments); with `operation`
    // given, only the calls of that operation. The host journals only while its journal is on:
    // host().setJournalEnabled(true) in a fixture's constructor records the calls of onLoad too.
    std::vector<std::string> UnreadCalls(std::string_view operation = {}) const;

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

private:
    friend class PluginCase;
    // Loads the plug-in, or says why it could not (no path, or the error lines its load wrote).
    ::testing::AssertionResult LoadThePlugin();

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
