// SPDX-License-Identifier: MIT
// Driving the game from a test: stepping until a condition holds (and the ready-made
// conditions), the events that reached a plug-in, pending actions run or cancelled, and cars
// that join and leave the running game.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "FixtureState.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::test {

namespace {

// How many of the newest lines a condition's failure shows.
constexpr std::size_t kSeenShown = 5;

// The newest lines after the cursor `read`, each with its frame; `kind` names them.
template <typename Line, typename Show>
std::string NewestAfter(const std::vector<Line>& lines, std::size_t read, const char* kind, Show show) {
    // A cursor at or past the end means nothing newer was recorded, so the answer reads like "no
    // chat line after the cursor".
    if (read >= lines.size()) {
        return std::string("no ") + kind + " line after the cursor";
    }
    std::string text = std::to_string(lines.size() - read) + " " + kind + " lines after the cursor";
    const std::size_t from = std::max(read, lines.size() > kSeenShown ? lines.size() - kSeenShown : 0);
    text += from > read ? ", the newest:" : ":";
    for (std::size_t i = from; i < lines.size(); ++i) {
        text += "\n    " + show(lines[i]) + " (frame " + std::to_string(lines[i].frame) + ")";
    }
    return text;
}

// Success when the host did what it was asked (`done`); else `what`, with the host's last line, which
// says why it refused.
::testing::AssertionResult HostDid(bool done, const char* what, const std::vector<RecordedLogLine>& log) {
    if (done) {
        return ::testing::AssertionSuccess();
    }
    // The last log line is taken as the refusal's reason, so the host must be called before this
    // reads the log.
    return ::testing::AssertionFailure() << what << ": " << (log.empty() ? std::string("(no line said why)") : log.back().text);
}

// Event conditions and checks report this when they have nothing to look at because recording is
// off.
const char* const kNoRecording = "the host records no events: call host().setEventRecording(true) first";

} // namespace

// The conditions read the fixture's records through these, which see its state.
struct ConditionAccess {
    static const PluginTest::State& state(const PluginTest& test) { return *test.state_; }
};

Condition ChatLineMatching(std::string senderPattern, std::string textPattern) {
    std::string description = "a chat line /" + senderPattern + "/: /" + textPattern + "/";
    // The patterns are captured by value so the Condition can outlive the caller's strings. The
    // frame argument is ignored: chat is judged by the fixture's cursor, not by frame, and both
    // the sender and the text must match whole.
    auto holds = [senderPattern, textPattern](const PluginTest& test, std::int64_t) {
        const auto& state = ConditionAccess::state(test);
        // Scanning starts at the chat cursor, so lines recorded before it never satisfy the
        // condition.
        return std::any_of(state.chat.begin() + static_cast<std::ptrdiff_t>(state.chatRead), state.chat.end(),
                           [&](const RecordedChatLine& line) {
                               return WholeMatch("", line.sender, senderPattern) && WholeMatch("", line.text, textPattern);
                           });
    };
    auto seen = [](const PluginTest& test, std::int64_t) {
        const auto& state = ConditionAccess::state(test);
        return NewestAfter(state.chat, state.chatRead, "chat", ShowChat);
    };
    return Condition{std::move(description), std::move(holds), std::move(seen)};
}

Condition ConsoleLineMatching(std::string pattern) {
    std::string description = "a console line /" + pattern + "/";
    auto holds = [pattern](const PluginTest& test, std::int64_t) {
        const auto& state = ConditionAccess::state(test);
        // Like the chat condition, only lines from the log cursor on are matched, each against the
        // pattern as a whole.
        return std::any_of(state.log.begin() + static_cast<std::ptrdiff_t>(state.logRead), state.log.end(),
                           [&](const RecordedLogLine& line) { return static_cast<bool>(WholeMatch("", line.text, pattern)); });
    };
    auto seen = [](const PluginTest& test, std::int64_t) {
        const auto& state = ConditionAccess::state(test);
        return NewestAfter(state.log, state.logRead, "console", ShowLog);
    };
    return Condition{std::move(description), std::move(holds), std::move(seen)};
}

Condition EventFired(std::string eventName) {
    std::string description = "the event " + QuoteWord(eventName) + " fired";
    // Events have no cursor; they count only from `since`, the frame StepUntil started on, so
    // events fired earlier are ignored.
    auto holds = [eventName](const PluginTest& test, std::int64_t since) {
        const std::deque<FiredEvent>& events = test.host().firedEvents();
        return std::any_of(events.begin(), events.end(),
                           [&](const FiredEvent& event) { return event.frame >= since && event.name == eventName; });
    };
    auto seen = [](const PluginTest& test, std::int64_t since) {
        if (!test.host().eventRecording()) {
            return std::string(kNoRecording);
        }
        std::map<std::string, int> fired;
        for (const FiredEvent& event : test.host().firedEvents()) {
            // Events before `since` still create a zero entry and are dropped below. The map keeps
            // the listing in name order.
            fired[event.name] += event.frame >= since ? 1 : 0;
        }
        std::string text = "the events fired from frame " + std::to_string(since) + " on:";
        bool any = false;
        for (const auto& [name, times] : fired) {
            if (times > 0) {
                text += "\n    " + QuoteWord(name) + " " + std::to_string(times) + " times";
                any = true;
            }
        }
        return any ? text : text + " none";
    };
    return Condition{std::move(description), std::move(holds), std::move(seen)};
}

Condition SettingReaches(std::string name, std::string text) {
    std::string description = name + " is " + QuoteWord(text);
    auto holds = [name, text](const PluginTest& test, std::int64_t) {
        const std::string* value = test.host().settingValue(name);
        // A missing setting never holds, whatever `text` is.
        return value != nullptr && *value == text;
    };
    auto seen = [name](const PluginTest& test, std::int64_t) {
        const std::string* value = test.host().settingValue(name);
        return value == nullptr ? "no setting named " + QuoteWord(name) : name + " is " + QuoteWord(*value);
    };
    return Condition{std::move(description), std::move(holds), std::move(seen)};
}

::testing::AssertionResult PluginTest::StepUntil(const Condition& condition, double limitSeconds) {
    // Written as a negation so a NaN limit, for which both comparisons are false, is rejected
    // along with out-of-range values and a condition with no test.
    if (!(limitSeconds >= 0.0 && limitSeconds <= kMaxRunSeconds) || !condition.holds) {
        return ::testing::AssertionFailure() << "StepUntil needs a condition and a limit from 0 to " << kMaxRunSeconds
                                             << " s, not " << FormatNumber(limitSeconds);
    }
    Host& game = host();
    const std::int64_t since = game.frame();
    const std::int64_t frames = FrameAt(limitSeconds);
    // The condition is checked before each step, so it is checked frames + 1 times. With frames =
    // 3 the sequence is check, step, check, step, check, step, check, then a failure. A condition
    // that already holds succeeds without stepping, and a 0 s limit checks only once.
    for (std::int64_t ran = 0;; ++ran) {
        if (condition.holds(*this, since)) {
            return ::testing::AssertionSuccess();
        }
        if (ran == frames) {
            break;
        }
        if (!game.step(1)) {
            // The frame counter has not advanced, so frame() + 1 is the frame that failed.
            return ::testing::AssertionFailure() << "frame " << (game.frame() + 1) << " could not run while waiting for "
                                                 << condition.description;
        }
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "after " << FormatNumber(limitSeconds) << " s (" << frames << " frames, from frame " << since << " to "
            << game.frame() << ") still not " << condition.description;
    // `seen` is optional; without it the failure gives only the description.
    if (condition.seen) {
        failure << "; seen: " << condition.seen(*this, since);
    }
    return failure;
}

::testing::AssertionResult PluginTest::EventReached(std::string_view eventName, PluginId plugin, std::optional<int> car) const {
    const Host& game = host();
    const std::string who = plugin == kHostId ? std::string("the host") : QuoteWord(game.pluginName(plugin));
    const std::string forCar = car ? " for car " + std::to_string(*car) : std::string();
    int fired = 0;
    std::map<PluginId, int> reached;
    for (const FiredEvent& event : game.firedEvents()) {
        // Without a car every matching event counts; with one, only events for that car.
        if (event.name != eventName || (car && event.car != *car)) {
            continue;
        }
        ++fired;
        // Returns on the first matching event whose callers include `plugin`. Otherwise every
        // other receiver is tallied so the failure can say where the event went instead.
        for (PluginId called : event.called) {
            if (called == plugin) {
                return ::testing::AssertionSuccess() << QuoteWord(eventName) << forCar << " reached " << who << " on frame "
                                                     << event.frame;
            }
            ++reached[called];
        }
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // "Not recording" is reported only when recording is off and nothing was recorded earlier.
    // Events kept from an earlier recording are still judged.
    if (!game.eventRecording() && game.firedEvents().empty()) {
        return failure << kNoRecording;
    }
    if (fired == 0) {
        return failure << QuoteWord(eventName) << " was not fired" << forCar << " while the host recorded events";
    }
    failure << QuoteWord(eventName) << " was fired" << forCar << " " << fired << " times and never reached " << who;
    for (const auto& [id, times] : reached) {
        // The map is ordered by id, so its first key is the one that opens the list with "; it
        // reached ", and later keys are joined with ", ".
        failure << (id == reached.begin()->first ? "; it reached " : ", ")
                << (id == kHostId ? std::string("the host") : QuoteWord(game.pluginName(id))) << " " << times << " times";
    }
    return failure;
}

::testing::AssertionResult PluginTest::EventNotReached(std::string_view eventName, PluginId plugin) const {
    ::testing::AssertionResult reached = EventReached(eventName, plugin);
    if (reached) {
        // A success from EventReached is turned into this failure, and its message names the frame
        // the event reached the plug-in.
        return ::testing::AssertionFailure() << reached.message();
    }
    // EventReached also fails when nothing was recorded. Without this check, that case would count
    // as "not reached" and the test would pass on no evidence.
    if (!host().eventRecording() && host().firedEvents().empty()) {
        return ::testing::AssertionFailure() << kNoRecording;
    }
    // The success carries EventReached's explanation of why the event never reached the plug-in.
    return ::testing::AssertionSuccess() << reached.message();
}

::testing::AssertionResult PluginTest::PendingActionAt(std::size_t place, std::uint64_t& number) const {
    // `place` indexes the host's list of pending actions in the order it returns them.
    const std::vector<PendingAction> actions = host().scheduledActions();
    if (place < actions.size()) {
        // `number` is written only on success, so callers must check the result before using it.
        number = actions[place].number;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no pending action at place " << place << "; " << actions.size() << " pending";
    for (const PendingAction& action : actions) {
        // On failure every pending action is listed so the test shows which places exist.
        failure << "\n  " << action.ownerName << "'s, due at " << FormatNumber(action.due) << " s (frame " << action.dueFrame
                << "), asked for on frame " << action.scheduledFrame;
    }
    return failure;
}

::testing::AssertionResult PluginTest::RunPendingAction(std::size_t place) {
    std::uint64_t number = 0;
    // A failed lookup is passed back unchanged, and the host is never asked.
    if (::testing::AssertionResult found = PendingActionAt(place, number); !found) {
        return found;
    }
    // The action is run by its number rather than its place, which is only used to look the number
    // up.
    return HostDid(host().runActionNow(number), "the host did not run it", state_->log);
}

::testing::AssertionResult PluginTest::CancelPendingAction(std::size_t place) {
    std::uint64_t number = 0;
    if (::testing::AssertionResult found = PendingActionAt(place, number); !found) {
        return found;
    }
    return HostDid(host().cancelAction(number), "the host did not cancel it", state_->log);
}

::testing::AssertionResult PluginTest::AddCar() {
    // The host's own last log line explains a refused join, as with the actions above.
    return HostDid(host().addCar(), "no car joined", state_->log);
}

::testing::AssertionResult PluginTest::RemoveLastCar() {
    return HostDid(host().removeLastCar(), "no car left", state_->log);
}

} // namespace varnex::test
