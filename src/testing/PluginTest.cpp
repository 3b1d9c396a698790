// SPDX-License-Identifier: MIT
// The fixture's life: the host and its listeners, the plug-in loaded at set-up (or when a
// PluginCase says) and checked at teardown, and console scripts.
#include <string>
#include <utility>

#include "FixtureState.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::test {

// Runs the fixture's life. The constructor makes the host and subscribes to its chat, console,
// journal and frame events, each copied into State with its frame. SetUp loads the plug-in, and
// TearDown unloads it and fails the test if the plug-in left registrations or if calls came
// through stale handles. RunScript feeds console lines to the host one at a time. A PluginCase
// loads only when Load is called and runs the teardown checks from its destructor.
// DefaultHostOptions sets the seed to 1, so each default host starts from the same seed.
HostOptions DefaultHostOptions() {
    HostOptions options;
    options.seed = 1;
    return options;
}

PluginTest::PluginTest(std::string pluginPath, HostOptions options)
    : state_(std::make_unique<State>(std::move(pluginPath), std::move(options))) {
    // The listeners capture this heap-held State by reference; they are kept in listening, so each
    // subscription lives exactly as long as the State.
    State& state = *state_;
    // A line carries the host clock, which stands at the frame that ran last.
    state.listening.push_back(state.host.onChatLine(
        [&state](const ChatLine& line) { state.chat.push_back(RecordedChatLine{line, FrameAt(line.time)}); }));
    state.listening.push_back(state.host.onConsoleLine(
        [&state](const LogLine& line) { state.log.push_back(RecordedLogLine{line, FrameAt(line.time)}); }));
    state.listening.push_back(state.host.onJournalEntry(
        [&state](const JournalEntry& entry) { state.calls.push_back(RecordedCall{entry, FrameAt(entry.time)}); }));
    state.listening.push_back(state.host.onFrame([&state](const FrameInfo& frame) {
        // Frames without cars take no place in the window, so CarOnFrame finds no record of them.
        if (frame.cars.empty()) {
            return;
        }
        // Only the newest kFramesKept frames stay: at the limit the oldest is dropped before the
        // new one is appended.
        if (state.frames.size() >= kFramesKept) {
            state.frames.pop_front();
        }
        state.frames.push_back(FrameRecord{frame.frame, frame.cars});
    }));
}

// Defined here, where State is complete, as the std::unique_ptr member needs.
PluginTest::~PluginTest() = default;

Host& PluginTest::host() { return state_->host; }
const Host& PluginTest::host() const { return state_->host; }
PluginId PluginTest::plugin() const { return state_->plugin; }
std::string PluginTest::pluginName() const { return state_->pluginName; }

void PluginTest::SetUp() {
    // A fatal failure in SetUp stops the test before its body runs.
    if (const ::testing::AssertionResult loaded = LoadThePlugin(); !loaded) {
        FAIL() << loaded.message();
    }
}

::testing::AssertionResult PluginTest::LoadThePlugin() {
    State& state = *state_;
    if (state.pluginPath.empty()) {
        return ::testing::AssertionFailure()
               << "no plug-in to load: give the fixture a path, or define VARNEX_TEST_PLUGIN as the plug-in's path";
    }
    // kHostId in plugin means nothing is loaded; a second load is refused rather than replacing
    // the first.
    if (state.plugin != kHostId) {
        return ::testing::AssertionFailure() << "the plug-in " << QuoteWord(state.pluginName) << " is loaded already";
    }
    // Only the console lines written during this load are quoted if it fails.
    const std::size_t before = state.log.size();
    const std::optional<PluginId> id = state.host.loadPlugin(state.pluginPath);
    if (!id) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "the plug-in " << QuoteWord(state.pluginPath) << " did not load:";
        for (std::size_t i = before; i < state.log.size(); ++i) {
            failure << "\n  " << state.log[i].text;
        }
        return failure;
    }
    state.plugin = *id;
    state.pluginName = state.host.pluginName(*id);
    return ::testing::AssertionSuccess();
}

void PluginTest::TearDown() {
    State& state = *state_;
    if (state.plugin == kHostId) {
        return;
    }
    // Unloads by name, found through the host's list. If the plug-in is no longer listed, nothing
    // is unloaded, but the checks below still run.
    for (const PluginInfo& loaded : state.host.plugins()) {
        if (loaded.id == state.plugin && !state.host.unloadPlugin(loaded.name)) {
            ADD_FAILURE() << "the plug-in " << QuoteWord(loaded.name) << " could not be unloaded: "
                          << (state.log.empty() ? std::string() : state.log.back().text);
        }
    }
    // Anything the plug-in still holds after unload fails the test, with each kind counted.
    const Registrations left = state.host.registrations(state.plugin);
    if (left.total() != 0) {
        ADD_FAILURE() << "after unload the plug-in " << QuoteWord(state.pluginName) << " still has registered "
                      << left.subscriptions << " event subscriptions, " << left.valueHandlers << " value handlers, "
                      << left.bindings << " bindings, " << left.commands << " commands and " << left.pendingActions
                      << " deferred actions";
    }
    // Asked of the host as a whole, without the plug-in's id.
    if (const std::int64_t stale = state.host.staleCalls(); stale != 0) {
        ADD_FAILURE() << stale << " calls reached the host through the handles of an unloaded plug-in";
    }
}

::testing::AssertionResult PluginTest::RunScript(std::string_view script) {
    State& state = *state_;
    int number = 0;
    while (true) {
        const std::size_t end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        ++number;
        const std::size_t before = state.log.size();
        // Each line runs with its 1-based number as source, as in "script:2".
        if (!state.host.execute(line, "script:" + std::to_string(number))) {
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "line " << number << " failed: " << QuoteWord(line);
            // Only the error lines logged while this line ran are listed.
            for (std::size_t i = before; i < state.log.size(); ++i) {
                if (state.log[i].error) {
                    failure << "\n  " << state.log[i].text;
                }
            }
            // Stops at the first failing line; the lines after it are not run.
            return failure;
        }
        if (end == std::string_view::npos) {
            return ::testing::AssertionSuccess();
        }
        script.remove_prefix(end + 1);
    }
}

PluginCase::PluginCase(std::string pluginPath, HostOptions options) : PluginTest(std::move(pluginPath), std::move(options)) {}

// Runs the unload and leftover checks when the case is destroyed; TearDown returns at once if
// nothing was loaded.
PluginCase::~PluginCase() { TearDown(); }

::testing::AssertionResult PluginCase::Load() { return LoadThePlugin(); }

} // namespace varnex::test
