// A GoogleTest fixture for plug-in tests: a host in the test, the plug-in loaded, console
// scripts, cursors over what was said in the chat box and written to the console, the input
// every car got on each frame, and a check at teardown that the plug-in left nothing behind.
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
    // Moves both cursors past everything written so far.
    void SkipOutput();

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
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace varnex::test
