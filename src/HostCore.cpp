// SPDX-License-Identifier: MIT
// The host core: its parts built and wired, and the bookkeeping of calls into plug-in code.
#include "HostCore.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "GameCommands.h"

namespace varnex {

namespace {

// Two random_device draws: the first is shifted into the high 32 bits and the second is XORed in.
// The order of the two calls does not matter to the result's spread.
std::uint64_t SystemSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

} // namespace

// Members are built in declaration order, not in the order of this list: seed_ is set before
// random_ is built, and processGuard_ takes the process state before any part exists. The game
// commands are registered only once every part is built.
HostCore::HostCore(HostOptions options)
    : seed_(options.seed ? *options.seed : SystemSeed()), stopRequested_(std::move(options.stopRequested)), random_(seed_),
      output_(options, game_), threads_(output_), cvars_(*this), events_(*this), console_(*this), game_(*this),
      loader_(*this, std::move(options.pluginDirs)) {
    detail::RegisterGameCommands(*this);
}

// The body runs before any member is destroyed, so plug-in teardown can still reach every part.
HostCore::~HostCore() { loader_.unloadAll(); }

// Every failure counts as a fault. With failure given, the reason goes back to the caller, with no
// log line and no repeat count. Otherwise the key "NAME: WHAT" is logged on its first failure and
// counted silently afterwards. For example, three throws on three frames give one line now and
// "threw 2 more times" when finishFrames runs.
void HostCore::callbackFailed(const detail::PluginRecord* record, std::string_view what, std::string_view reason,
                              std::string* failure) {
    ++faults_;
    if (failure != nullptr) {
        *failure = std::string(reason);
        return;
    }
    const std::string name = record != nullptr ? record->name : std::string("host");
    // A callback that throws on every frame is told once, and counted until the line ends.
    const std::string key = name + ": " + std::string(what);
    if (const auto it = repeatedFailures_.find(key); it != repeatedFailures_.end()) {
        ++it->second;
        return;
    }
    repeatedFailures_.emplace(key, 0);
    output_.logError(key + " threw: " + std::string(reason));
}

// noexcept: a failure while building the message is swallowed, so the forced unwind that called
// this goes on.
void HostCore::threadEnding(const detail::PluginRecord* record, std::string_view what) noexcept {
    ++faults_;
    try {
        const std::string name = record != nullptr ? record->name : std::string("host");
        output_.logError(name + ": " + std::string(what) +
                         " ended the thread it was called on (pthread_exit or a cancellation); the host lets the thread end");
    } catch (...) { // out of memory here loses the line, not the unwind
    }
}

// The check runs first so that its findings join repeatedChanges_ before that map is flushed. Each
// map is swapped out before it is printed, which empties it for the next line. A count of 1 prints
// "1 more time"; zero prints nothing.
void HostCore::finishFrames(bool check) {
    if (check && !frameCallers_.empty()) {
        checkFrames();
    }
    std::map<std::string, std::int64_t, std::less<>> changes;
    changes.swap(repeatedChanges_);
    for (const auto& [text, count] : changes) {
        if (count > 0) {
            output_.logError(text + ", and " + std::to_string(count) + " more time" + (count == 1 ? "" : "s") +
                             " after the error above");
        }
    }
    if (repeatedFailures_.empty()) {
        return;
    }
    std::map<std::string, std::int64_t, std::less<>> failures;
    failures.swap(repeatedFailures_);
    for (const auto& [key, count] : failures) {
        if (count > 0) {
            output_.logError(key + " threw " + std::to_string(count) + " more time" + (count == 1 ? "" : "s") +
                             " after the error above");
        }
    }
}

// The first caller since the last check starts the wall clock. A caller already anywhere in the
// list is ignored. Past six distinct callers, only the overflow flag is set.
void HostCore::noteNewFrameCall(const detail::PluginRecord* record, std::string_view what) {
    if (frameCallers_.empty()) {
        uncheckedSince_ = std::chrono::steady_clock::now();
    }
    for (const FrameCaller& caller : frameCallers_) {
        if (caller.record == record && caller.what == what) {
            return;
        }
    }
    constexpr std::size_t kMostNamed = 6;
    if (frameCallers_.size() >= kMostNamed) {
        frameCallersOverflow_ = true;
        return;
    }
    frameCallers_.push_back({record, record != nullptr ? record->name : std::string("host"), std::string(what)});
}

// Counts only when the outermost frame call ends with callers pending. On every fourth frame it
// reads the clock: once 20 ms have passed since the first unchecked call, it checks; otherwise the
// counter restarts, and the clock is read again four frames later.
void HostCore::endFrameCalls() {
    --frameDepth_;
    if (frameDepth_ == 0 && !frameCallers_.empty() && ++framesUnchecked_ >= kFramesPerCheck) {
        if (std::chrono::steady_clock::now() - uncheckedSince_ >= kCheckInterval) {
            checkFrames();
        } else {
            framesUnchecked_ = 0; // the next look at the clock, kFramesPerCheck frames on
        }
    }
}

// With one caller and no overflow, the blame reads "NAME: WHAT". Otherwise it reads "A (x), B (y):
// one of them", with "or another callback" added after an overflow. The state is reset before the
// restore runs.
void HostCore::checkFrames() {
    std::string who;
    if (frameCallers_.size() == 1 && !frameCallersOverflow_) {
        who = frameCallers_.front().name + ": " + frameCallers_.front().what;
    } else {
        for (const FrameCaller& caller : frameCallers_) {
            who += (who.empty() ? "" : ", ") + caller.name + " (" + caller.what + ")";
        }
        who += frameCallersOverflow_ ? " or another callback: one of them" : ": one of them";
    }
    frameCallers_.clear();
    frameCallersOverflow_ = false;
    framesUnchecked_ = 0;
    reportChanges(who, processGuard_.restore(false));
}

// Findings still pending from the frames are first blamed on their callers; only then is the
// current state taken as the embedder's reference.
void HostCore::adoptProcessState() {
    if (!frameCallers_.empty()) {
        checkFrames(); // what frames left is theirs
    }
    processGuard_.adopt();
}

void HostCore::checkProcess(const detail::PluginRecord* record, std::string_view what) {
    reportProcessChanges((record != nullptr ? record->name : std::string("host")) + ": " + std::string(what));
}

void HostCore::reportProcessChanges(const std::string& who) { reportChanges(who, processGuard_.restore()); }

void HostCore::reportRuntimeChanges(const detail::PluginRecord* record, std::string_view what) {
    reportChanges((record != nullptr ? record->name : std::string("host")) + ": " + std::string(what),
                  processGuard_.restoreRuntime());
}

// Each change is a fault, even when repeated. Text seen for the first time is logged and stored
// with 0; later sightings only raise its count, which finishFrames prints.
void HostCore::reportChanges(const std::string& who, const std::vector<std::string>& changes) {
    for (const std::string& change : changes) {
        ++faults_;
        // The same change on every check (a handler that does it on every frame) is told once
        // and counted until the line ends.
        std::string text = who + " " + change;
        if (const auto it = repeatedChanges_.find(text); it != repeatedChanges_.end()) {
            ++it->second;
            continue;
        }
        output_.logError(text);
        repeatedChanges_.emplace(std::move(text), 0);
    }
}

// The worst callback changes only on a strictly longer time, so on a tie the earlier callback's
// name is kept.
void HostCore::recordCallbackTime(detail::PluginRecord& record, std::string_view what,
                                  std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    ++record.callbacks;
    record.callbackSeconds += seconds;
    if (seconds > record.worstSeconds) {
        record.worstSeconds = seconds;
        record.worstCallback = std::string(what);
    }
}

} // namespace varnex
