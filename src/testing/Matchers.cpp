// SPDX-License-Identifier: MIT
// The fixture's assertions: the chat and console cursors, the unread output as plain texts,
// the input of a car on a frame, and the value of a setting. Every text a plug-in wrote is shown
// quoted and escaped; a line shown is shown with its frame.
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "FixtureState.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::test {

// Answers a test's questions about what the host recorded: the chat, console and call vectors in
// PluginTest::State with their read cursors, the kept frames, and the host's settings. Each
// Next...Is or Next...Matches check compares the line under its cursor and advances the cursor
// only on success. A failed expectation therefore leaves the cursor where it was, and its failure
// lists the lines from there on. The Unread... readers copy from the cursor without moving it, and
// SkipOutput moves all three cursors to the end. Patterns go through WholeMatch, and car checks
// look frames up with CarOnFrame.
std::string ShowChat(const ChatLine& line) { return QuoteWord(line.sender) + ": " + QuoteWord(line.text); }
// Only the text is shown; the sender-less console line needs no prefix.
std::string ShowLog(const LogLine& line) { return QuoteWord(line.text); }

::testing::AssertionResult WholeMatch(std::string_view what, std::string_view text, std::string_view pattern) {
    // The pattern is compiled anew on each call; std::regex throws regex_error on a malformed
    // pattern, and that is turned into a failure naming the pattern rather than a mismatch.
    try {
        const std::regex expression{std::string(pattern), std::regex::ECMAScript};
        if (std::regex_match(text.begin(), text.end(), expression)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << what << " " << QuoteWord(text) << " does not match /" << pattern << "/";
    } catch (const std::regex_error& error) {
        return ::testing::AssertionFailure() << "/" << pattern << "/ is not a regular expression: " << error.what();
    }
}

namespace {

// How many lines from the cursor on a failed expectation shows.
constexpr std::size_t kLinesShown = 5;

// The lines from the cursor on, each with its frame, for the failure of an expectation there.
template <typename Line, typename Show>
std::string FromTheCursor(const std::vector<Line>& lines, std::size_t read, Show show) {
    // The text opens with a newline so it can be appended straight after the main failure message.
    std::string text = "\n  from the cursor on (which stays there):";
    const std::size_t end = std::min(lines.size(), read + kLinesShown);
    for (std::size_t i = read; i < end; ++i) {
        text += "\n    " + show(lines[i]) + " (frame " + std::to_string(lines[i].frame) + ")";
    }
    if (end < lines.size()) {
        text += "\n    ... and " + std::to_string(lines.size() - end) + " more";
    }
    return text;
}

// "nothing more" with the lines after the cursor when there are some.
template <typename Line, typename Show>
::testing::AssertionResult NothingAfter(const std::vector<Line>& lines, std::size_t read, const char* kind, Show show) {
    // A cursor at or past the end means success; otherwise every remaining line is listed, with no
    // limit, unlike FromTheCursor.
    if (read >= lines.size()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << (lines.size() - read) << " more " << kind << " lines:";
    for (std::size_t i = read; i < lines.size(); ++i) {
        failure << "\n  " << show(lines[i]) << " (frame " << lines[i].frame << ")";
    }
    return failure;
}

// Joins each axis's name and FormatNumber value inside braces, with the comma skipped before the
// first axis.
std::string ShowInput(const VehicleInputParams& input) {
    std::string text;
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        text.append(text.empty() ? "" : ", ").append(kAxisNames[axis]).append(" ").append(FormatNumber(AxisValue(input, axis)));
    }
    return "{" + text + "}";
}

} // namespace

// Returns a copy of the line under the cursor and steps past it; at the end it returns nullopt and
// the cursor stays put.
std::optional<RecordedChatLine> PluginTest::NextChatLine() {
    State& state = *state_;
    if (state.chatRead >= state.chat.size()) {
        return std::nullopt;
    }
    return state.chat[state.chatRead++];
}

::testing::AssertionResult PluginTest::NextChatLineIs(std::string_view sender, std::string_view text) {
    State& state = *state_;
    // With the cursor at the end there is no line to show, so the failure names only the expected
    // one.
    if (state.chatRead >= state.chat.size()) {
        return ::testing::AssertionFailure() << "no more chat lines; expected " << QuoteWord(sender) << ": " << QuoteWord(text);
    }
    const RecordedChatLine& line = state.chat[state.chatRead];
    // Sender and text must both be equal exactly. On a mismatch the cursor stays, so the next
    // expectation checks this same line again.
    if (line.sender != sender || line.text != text) {
        return ::testing::AssertionFailure() << "the next chat line is " << ShowChat(line) << ", not " << QuoteWord(sender)
                                             << ": " << QuoteWord(text) << FromTheCursor(state.chat, state.chatRead, ShowChat);
    }
    ++state.chatRead;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::NextChatLineMatches(std::string_view senderPattern, std::string_view textPattern) {
    State& state = *state_;
    if (state.chatRead >= state.chat.size()) {
        return ::testing::AssertionFailure() << "no more chat lines; expected one matching /" << senderPattern << "/: /"
                                             << textPattern << "/";
    }
    const RecordedChatLine& line = state.chat[state.chatRead];
    ::testing::AssertionResult matched = WholeMatch("the sender", line.sender, senderPattern);
    // The text is matched only when the sender matched, so the failure names the first part that
    // differs.
    if (matched) {
        matched = WholeMatch("the text", line.text, textPattern);
    }
    if (!matched) {
        // WholeMatch's message gets the whole line and the lines from the cursor appended; the
        // cursor does not move.
        return matched << " (in " << ShowChat(line) << ")" << FromTheCursor(state.chat, state.chatRead, ShowChat);
    }
    ++state.chatRead;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::NothingMoreSaid() const {
    // Const: checking for silence never moves the cursor, so the same check can be repeated.
    return NothingAfter(state_->chat, state_->chatRead, "chat", ShowChat);
}

std::optional<RecordedLogLine> PluginTest::NextConsoleLine() {
    State& state = *state_;
    // Same rule as NextChatLine: nullopt at the end, otherwise a copy and one step forward.
    if (state.logRead >= state.log.size()) {
        return std::nullopt;
    }
    return state.log[state.logRead++];
}

::testing::AssertionResult PluginTest::NextConsoleLineIs(std::string_view text) {
    State& state = *state_;
    if (state.logRead >= state.log.size()) {
        return ::testing::AssertionFailure() << "no more console lines; expected " << QuoteWord(text);
    }
    const RecordedLogLine& line = state.log[state.logRead];
    // Exact comparison of the text alone; on a mismatch the cursor stays on this line.
    if (line.text != text) {
        return ::testing::AssertionFailure() << "the next console line is " << QuoteWord(line.text) << ", not "
                                             << QuoteWord(text) << FromTheCursor(state.log, state.logRead, ShowLog);
    }
    ++state.logRead;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::NextConsoleLineMatches(std::string_view pattern) {
    State& state = *state_;
    if (state.logRead >= state.log.size()) {
        return ::testing::AssertionFailure() << "no more console lines; expected one matching /" << pattern << "/";
    }
    ::testing::AssertionResult matched = WholeMatch("the console line", state.log[state.logRead].text, pattern);
    // A mismatch or a bad pattern both fail here and leave the cursor on the line.
    if (!matched) {
        return matched << FromTheCursor(state.log, state.logRead, ShowLog);
    }
    ++state.logRead;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::NextErrorMatches(std::string_view reasonPattern) {
    State& state = *state_;
    if (state.logRead >= state.log.size()) {
        return ::testing::AssertionFailure() << "no more console lines; expected an error matching /" << reasonPattern << "/";
    }
    const RecordedLogLine& line = state.log[state.logRead];
    ::testing::AssertionResult matched =
        line.error ? WholeMatch("the reason of the error", line.reason, reasonPattern)
                   : ::testing::AssertionFailure() << "the next console line is no error line: " << QuoteWord(line.text);
    if (!matched) {
        return matched << FromTheCursor(state.log, state.logRead, ShowLog);
    }
    ++state.logRead;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::NothingMoreLogged() const {
    return NothingAfter(state_->log, state_->logRead, "console", ShowLog);
}

// Moves every cursor to the end of what is recorded now, so later expectations and readers see
// only output that comes after this call.
void PluginTest::SkipOutput() {
    state_->chatRead = state_->chat.size();
    state_->logRead = state_->log.size();
    state_->callsRead = state_->calls.size();
}

std::vector<LogLine> PluginTest::UnreadConsoleLines() const {
    // Each record is converted to a LogLine, so only what a LogLine holds comes back;
    // UnreadConsoleRecords returns the whole records.
    return {state_->log.begin() + static_cast<std::ptrdiff_t>(state_->logRead), state_->log.end()};
}

std::vector<RecordedLogLine> PluginTest::UnreadConsoleRecords() const {
    return {state_->log.begin() + static_cast<std::ptrdiff_t>(state_->logRead), state_->log.end()};
}

std::vector<std::string> PluginTest::UnreadConsoleTexts() const {
    // None of the Unread readers moves a cursor, so the same lines can still be expected
    // afterwards.
    std::vector<std::string> texts;
    for (std::size_t i = state_->logRead; i < state_->log.size(); ++i) {
        texts.push_back(state_->log[i].text);
    }
    return texts;
}

std::vector<std::string> PluginTest::UnreadChatTexts() const {
    std::vector<std::string> texts;
    for (std::size_t i = state_->chatRead; i < state_->chat.size(); ++i) {
        // Each entry reads "sender: text", unquoted and unescaped, unlike the failure messages.
        texts.push_back(state_->chat[i].sender + ": " + state_->chat[i].text);
    }
    return texts;
}

std::vector<std::string> PluginTest::UnreadCalls(std::string_view operation) const {
    std::vector<std::string> calls;
    for (const RecordedCall& entry : UnreadCallRecords(operation)) {
        // A call with no arguments is its operation alone; otherwise the operation, a space and
        // the arguments.
        calls.push_back(entry.arguments.empty() ? entry.operation : entry.operation + " " + entry.arguments);
    }
    return calls;
}

std::vector<RecordedCall> PluginTest::UnreadCallRecords(std::string_view operation) const {
    std::vector<RecordedCall> calls;
    for (std::size_t i = state_->callsRead; i < state_->calls.size(); ++i) {
        // An empty operation selects every unread call; otherwise only calls whose operation is
        // exactly equal are kept.
        if (operation.empty() || state_->calls[i].operation == operation) {
            calls.push_back(state_->calls[i]);
        }
    }
    return calls;
}

std::optional<CarFrame> PluginTest::CarOnFrame(int car, std::int64_t frame) const {
    const auto& frames = state_->frames;
    // Binary search for the first kept frame not before the wanted one; it gives correct results
    // only while the deque is ordered by frame.
    const auto found = std::lower_bound(frames.begin(), frames.end(), frame,
                                        [](const FrameRecord& record, std::int64_t wanted) { return record.frame < wanted; });
    // Null when the frame was never kept or has been dropped from the window, or when the car
    // index is negative or beyond that frame's cars.
    if (found == frames.end() || found->frame != frame || car < 0 || static_cast<std::size_t>(car) >= found->cars.size()) {
        return std::nullopt;
    }
    return found->cars[static_cast<std::size_t>(car)];
}

::testing::AssertionResult PluginTest::CarGotOnFrame(int car, std::int64_t frame, const VehicleInputParams& expected,
                                                     float tolerance) const {
    const std::optional<CarFrame> seen = CarOnFrame(car, frame);
    // A frame missing from the window and a car missing from the frame give the same failure.
    if (!seen) {
        return ::testing::AssertionFailure() << "no record of car " << car << " on frame " << frame;
    }
    // Stops at the first axis out of tolerance and names it, but the failure shows every axis of
    // both inputs.
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        // Written so that a NaN on either side fails.
        if (!(std::fabs(AxisValue(seen->got, axis) - AxisValue(expected, axis)) <= tolerance)) {
            return ::testing::AssertionFailure() << "car " << car << " got " << ShowInput(seen->got) << " on frame " << frame
                                                 << ", not " << ShowInput(expected) << " (" << kAxisNames[axis] << " differs)";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::CarAxisOnFrame(int car, std::int64_t frame, std::size_t axis, float expected,
                                                      float tolerance) const {
    // The axis is checked before the lookup, so a bad index is reported as such and AxisValue is
    // never asked for it.
    if (axis >= kAxisCount) {
        return ::testing::AssertionFailure() << "axis " << axis << " is not one of 0.." << (kAxisCount - 1);
    }
    const std::optional<CarFrame> seen = CarOnFrame(car, frame);
    if (!seen) {
        return ::testing::AssertionFailure() << "no record of car " << car << " on frame " << frame;
    }
    const float got = AxisValue(seen->got, axis);
    // Negated like CarGotOnFrame, so a NaN received or expected fails.
    if (!(std::fabs(got - expected) <= tolerance)) {
        return ::testing::AssertionFailure() << "car " << car << " got " << kAxisNames[axis] << " " << FormatNumber(got)
                                             << " on frame " << frame << ", not " << FormatNumber(expected);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::SettingIs(std::string_view name, std::string_view text) const {
    // A null value means the host has no setting by that name.
    const std::string* value = state_->host.settingValue(name);
    if (value == nullptr) {
        return ::testing::AssertionFailure() << "no setting named " << QuoteWord(name);
    }
    // Compared as text exactly, so "1.0" is not "1"; SettingNear compares the numbers instead.
    if (*value != text) {
        return ::testing::AssertionFailure() << name << " is " << QuoteWord(*value) << ", not " << QuoteWord(text);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PluginTest::SettingNear(std::string_view name, double expected, double tolerance) const {
    const std::string* value = state_->host.settingValue(name);
    if (value == nullptr) {
        return ::testing::AssertionFailure() << "no setting named " << QuoteWord(name);
    }
    const std::optional<double> number = ParseNumber(*value);
    // A setting whose text ParseNumber rejects fails here and is shown quoted.
    if (!number) {
        return ::testing::AssertionFailure() << name << " is " << QuoteWord(*value) << ", which is no number";
    }
    // Negated so that a NaN on either side fails instead of passing.
    if (!(std::fabs(*number - expected) <= tolerance)) {
        return ::testing::AssertionFailure() << name << " is " << FormatNumber(*number) << ", not within "
                                             << FormatNumber(tolerance) << " of " << FormatNumber(expected);
    }
    return ::testing::AssertionSuccess();
}

} // namespace varnex::test
