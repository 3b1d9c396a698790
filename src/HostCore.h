// SPDX-License-Identifier: MIT
// The host core behind varnex::Host and the SDK handles: it owns the host's parts, wires them
// together, and makes every call into plug-in code.
#pragma once


#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CVarStore.h"
#include "Console.h"
#include "EventBus.h"
#include "GameState.h"
#include "Output.h"
#include "PluginLoader.h"
#include "PluginRecord.h"
#include "ProcessGuard.h"
#include "Random.h"
#include "Scheduler.h"
#include "ThreadGuard.h"
#include "varnex/host/Host.h"

namespace varnex {

class HostCore {
public:
    // Builds the parts and registers the host's own settings and commands. [game thread: the
    // calling thread becomes it]
    explicit HostCore(HostOptions options);
    // Unloads every plug-in, the last loaded first.
    ~HostCore();
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    // The parts; each lives as long as the core.
    detail::Output& output() { return output_; }
    const detail::Output& output() const { return output_; }
    detail::ThreadGuard& threads() { return threads_; }
    const detail::ThreadGuard& threads() const { return threads_; }
    detail::CVarStore& cvars() { return cvars_; }
    const detail::CVarStore& cvars() const { return cvars_; }
    detail::EventBus& events() { return events_; }
    const detail::EventBus& events() const { return events_; }
    detail::Scheduler& scheduler() { return scheduler_; }
    const detail::Scheduler& scheduler() const { return scheduler_; }
    detail::Console& console() { return console_; }
    const detail::Console& console() const { return console_; }
    detail::GameState& game() { return game_; }
    const detail::GameState& game() const { return game_; }
    detail::PluginLoader& loader() { return loader_; }
    const detail::PluginLoader& loader() const { return loader_; }
    Random& random() { return random_; }

    // The run's seed (HostOptions::seed, or one drawn from the system).
    std::uint64_t seed() const { return seed_; }
    // Whether the embedder asked the host to stop (HostOptions::stopRequested).
    bool stopRequested() const { return stopRequested_ && stopRequested_(); }
    // The plug-in whose code runs now (the innermost callback), null while only the host runs.
    detail::PluginRecord* running() const { return running_; }
    // What the innermost callback is (its `what`), empty while only the host runs.
    std::string_view runningWhat() const { return runningWhat_; }

    // Runs plug-in code of `record` (null: code of no record yet, such as a library's
    // constructors): counts it on the record's call stack and marks its plug-in as the one
    // running, and turns an exception into false and an error line naming the plug-in and
    // `what` (with `failure` given, the reason goes there instead of the log). A dead record's
    // code never runs. With callback timing on, the time it takes is added to its record.
    template <typename F>
    bool invoke(detail::PluginRecord* record, std::string_view what, F&& callback, std::string* failure = nullptr) {
        if (record != nullptr && !record->alive) {
            return false;
        }
        return call(record, what, callback, failure, true);
    }
    // The same for the teardown of a record being released (no longer alive): never timed.
    template <typename F>
    bool invokeTeardown(detail::PluginRecord* record, std::string_view what, F&& callback, std::string& failure) {
        return call(record, what, callback, &failure, false);
    }

    bool timing() const { return timing_; }
    void setTiming(bool on) { timing_ = on; }

    // Plug-in faults since the host was built: exceptions out of plug-in code, changes to the
    // process state (see ProcessGuard), axes out of range. A console line during which one
    // happened fails.
    std::int64_t faults() const { return faults_; }
    void countFault() { ++faults_; }
    // A guard's finding, told once with an error line and found again: counted under `text`, and
    // told as "TEXT, and N more times after the error above" when the console line ends.
    void countRepeated(const std::string& text) { ++repeatedChanges_[text]; }

    // The calls a frame makes into plug-ins (its car-input handlers and deferred actions) are
    // checked together when the frame's plug-in calls are over: a check costs more than many
    // frames, so it runs at most once per kFramesPerCheck frames that ran plug-in code, and once
    // kCheckInterval of wall time passed since the first call it checks (in real time: every fourth frame, 30 times a second, so
    // that a plug-in's timer or signal is undone within 35 ms; simulated as fast as the machine
    // goes: 50 times a wall second, a small share of the run), for the frames left when a
    // console line ends (finishFrames), and before the embedder's next call into plug-in code. The runtimes' state (the floating-point
    // control state, the locales) is checked after every frame call as well: it costs next to
    // nothing. Every other call is checked whole as soon as it returns.
    static constexpr int kFramesPerCheck = 4;
    static constexpr std::chrono::milliseconds kCheckInterval{20};
    void beginFrameCalls() {
        // What the embedder changed of the runtimes' state between frames is its own (the line
        // editor sets the C locale's character type, for one): the reference from now on.
        if (frameDepth_++ == 0 && running_ == nullptr && processGuard_.runtimeChanged()) [[unlikely]] {
            processGuard_.adoptRuntime();
        }
    }
    void endFrameCalls();
    // Checks what the frames since the last check left (with `check`), and writes "threw N more
    // times" for the callbacks whose repeated exceptions were counted and not printed. [end of a
    // console line, with the check; end of Host::step, without]
    void finishFrames(bool check = true);

private:
    // Counts a callback on the record's call stack and marks its plug-in as the one running.
    class CallScope {
    public:
        CallScope(HostCore& core, detail::PluginRecord* record, std::string_view what)
            : core_(core), record_(record), outer_(core.running_), outerWhat_(core.runningWhat_) {
            if (record_ != nullptr) {
                ++record_->callDepth;
                core_.running_ = record_;
                core_.runningWhat_ = what;
            }
        }
        ~CallScope() {
            if (record_ != nullptr) {
                --record_->callDepth;
                core_.running_ = outer_;
                core_.runningWhat_ = outerWhat_;
            }
        }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        HostCore& core_;
        detail::PluginRecord* record_;
        detail::PluginRecord* outer_;
        std::string_view outerWhat_;
    };

    // Every call into plug-in code, of every kind, goes through here.
    template <typename F>
    bool call(detail::PluginRecord* record, std::string_view what, F& callback, std::string* failure, bool timed) {
        if (timed && timing_ && record != nullptr) [[unlikely]] {
            const auto started = std::chrono::steady_clock::now();
            const bool ok = callInScope(record, what, callback, failure);
            recordCallbackTime(*record, what, std::chrono::steady_clock::now() - started);
            return ok;
        }
        return callInScope(record, what, callback, failure);
    }

    template <typename F>
    bool callInScope(detail::PluginRecord* record, std::string_view what, F& callback, std::string* failure) {
        bool ok = false;
        if (frameDepth_ == 0 && running_ == nullptr) {
            // The embedder's own changes since the last call are not the plug-in's.
            adoptProcessState();
        }
        {
            CallScope scope(*this, record, what);
            try {
                callback();
                ok = true;
            } catch (const std::exception& error) {
                const char* reason = error.what();
                callbackFailed(record, what, reason != nullptr ? reason : "an exception whose what() is null", failure);
            } catch (...) {
                if (!std::current_exception()) {
                    // No C++ exception: the forced unwind of pthread_exit (or a cancellation) on
                    // this thread. It must go on to the thread's end, or the process aborts.
                    // Said once, naming who ended it.
                    threadEnding(record, what);
                    throw;
                }
                callbackFailed(record, what, "an exception that is not a std::exception", failure);
            }
        }
        if (frameDepth_ > 0) {
            // The runtimes' state at once (it costs next to nothing); the rest with the frames.
            if (processGuard_.runtimeChanged()) [[unlikely]] {
                reportRuntimeChanges(record, what);
            }
            noteFrameCall(record, what);
        } else {
            checkProcess(record, what);
        }
        return ok;
    }

    // Who ran plug-in code in the frames not yet checked (a few distinct callers at most).
    struct FrameCaller {
        const detail::PluginRecord* record = nullptr;
        std::string name;
        std::string what;
    };
    void noteFrameCall(const detail::PluginRecord* record, std::string_view what) {
        if (!frameCallers_.empty() && frameCallers_.back().record == record && frameCallers_.back().what == what) {
            return;
        }
        noteNewFrameCall(record, what);
    }
    void noteNewFrameCall(const detail::PluginRecord* record, std::string_view what);
    // Compares the process state with the host's and restores it; one error line per change,
    // naming `who` (the plug-in and callback, or several).
    void checkProcess(const detail::PluginRecord* record, std::string_view what);
    void reportProcessChanges(const std::string& who);
    void reportRuntimeChanges(const detail::PluginRecord* record, std::string_view what);
    void reportChanges(const std::string& who, const std::vector<std::string>& changes);
    void checkFrames();
    void adoptProcessState();

    void callbackFailed(const detail::PluginRecord* record, std::string_view what, std::string_view reason,
                        std::string* failure);
    // Plug-in code ended the thread it was called on (pthread_exit): one error line naming it.
    // Never throws: the forced unwind that called it goes on.
    void threadEnding(const detail::PluginRecord* record, std::string_view what) noexcept;
    // Adds one callback's duration to the record (see Host::conduct).
    void recordCallbackTime(detail::PluginRecord& record, std::string_view what, std::chrono::steady_clock::duration took);

    std::uint64_t seed_;
    std::function<bool()> stopRequested_;
    Random random_;
    // Taken before anything else: the process as the embedder set it up.
    detail::ProcessGuard processGuard_;
    // Order matters: each part is built after the parts it uses while it is built.
    detail::Output output_;
    detail::ThreadGuard threads_;
    detail::CVarStore cvars_;
    detail::EventBus events_;
    detail::Scheduler scheduler_;
    detail::Console console_;
    detail::GameState game_;
    detail::PluginLoader loader_;
    detail::PluginRecord* running_ = nullptr;
    std::string_view runningWhat_; // valid while that callback runs: its caller keeps the text
    bool timing_ = false;
    std::int64_t faults_ = 0;
    int frameDepth_ = 0;
    int framesUnchecked_ = 0;
    std::chrono::steady_clock::time_point uncheckedSince_; // the first frame call not checked yet
    std::vector<FrameCaller> frameCallers_;
    bool frameCallersOverflow_ = false;
    // "PLUGIN: CALLBACK" -> exceptions not printed since its first one was.
    std::map<std::string, std::int64_t, std::less<>> repeatedFailures_;
    // Each change told since the line began -> the checks that found it again since.
    std::map<std::string, std::int64_t, std::less<>> repeatedChanges_;
};

} // namespace varnex
