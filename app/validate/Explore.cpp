// SPDX-License-Identifier: MIT
// Playing a session against a plug-in with every invariant watched (see Explore.h).
#include "Explore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "CheckSupport.h"
#include "ProcessSnapshot.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

constexpr const char* kOrigin = "explore";
// Memory is sampled every 2 simulated seconds of a game.
constexpr std::int64_t kMemorySampleFrames = 2 * kFramesPerSecond;
// Samples in one window of the memory model.
constexpr std::size_t kMemoryWindow = 16;
// Growth the memory model counts as a leak: at least this much per simulated minute over a
// window, and at least kLeakWindowKiB over the window, in two windows in a row.
constexpr double kLeakKiBPerMinute = 1024.0;
constexpr double kLeakWindowKiB = 2 * 1024.0;
// Cycles in a row that each leave more actions pending than the one before.
constexpr std::size_t kPendingCycles = 12;

std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

// The least-squares slope of memory (KiB) over frames, in KiB per simulated minute.
double Slope(const std::vector<std::pair<std::int64_t, long>>& samples, std::size_t from, std::size_t count) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double x = static_cast<double>(samples[i].first) / (60.0 * kFramesPerSecond);
        const double y = static_cast<double>(samples[i].second);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(count);
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0.0;
}

// What the process invariant watches after each line: what a plug-in must leave as it found it
// (the host's guard puts back all of it but the environment after each call, and its line counts
// too), dispositions with all their flags; and once the plug-in is unloaded, also what a loaded
// plug-in may hold: descriptors, threads and children (which take longest to read).
constexpr internal::Facts kWatchedState = internal::kSignals | internal::kSignalActions | internal::kSignalMask |
                                          internal::kUmask | internal::kFolder | internal::kFolderPath |
                                          internal::kEnvironment;
constexpr internal::Facts kOwnedState = kWatchedState | internal::kDescriptors | internal::kThreads | internal::kChildren;

internal::ProcessSnapshot ProcessNow(internal::Facts facts = kOwnedState) { return internal::ProcessReader().take(facts); }

// The process once the threads more than `before` had up to 100 ms to go: the kernel may show a
// thread the plug-in joined in onUnload for a moment after the join returned.
internal::ProcessSnapshot Settled(const internal::ProcessSnapshot& before) {
    AwaitThreadsBackTo(before.threads, std::chrono::milliseconds(100));
    return ProcessNow();
}

std::string Difference(const internal::ProcessSnapshot& before, const internal::ProcessSnapshot& now) {
    return internal::FirstDifference(before, now, internal::Voice::Validator);
}

// The process as the first session of this validation found it, its host built (every session's
// host holds the same descriptors of its own).
const internal::ProcessSnapshot& Baseline() {
    static const internal::ProcessSnapshot baseline = ProcessNow();
    return baseline;
}

// One session in a fresh host, its invariants watched.
class Player {
public:
    Player(const Shape& shape, std::uint64_t seed, const std::vector<Invariant>& watched)
        : shape_(shape), watched_(watched), host_(QuietHost(seed, 64)) {
        Baseline(); // taken once, with the first session's host built and nothing loaded
        // The host's guard puts back what a plug-in changed (an axis out of -1..1, the process
        // state) before the player can look, and says so: its lines count as what they report.
        host_->onConsoleLine([this](const LogLine& line) {
            if (!line.error) {
                return;
            }
            if (line.text.find(" threw") != std::string::npos && threw_.empty()) {
                threw_ = line.text;
            } else if (line.text.find(" into the input of car ") != std::string::npos && clamped_.empty()) {
                clamped_ = line.text;
            } else if (line.text.find(" wrote outside the input block") != std::string::npos) {
                if (overrun_.empty()) {
                    overrun_ = line.text;
                }
            } else if ((line.text.find("; restored") != std::string::npos ||
                        line.text.find("; could not restore") != std::string::npos) &&
                       guarded_.empty()) {
                guarded_ = line.text;
            }
        }).detach(); // the host is the player's own and goes with it
        host_->onJournalEntry([this](const JournalEntry& entry) {
            if (unloading_ && entry.pluginName == shape_.name && entry.operation == "SetTimeout" && scheduled_.empty()) {
                scheduled_ = "SetTimeout(" + entry.arguments + ") in onUnload";
            }
        }).detach();
        host_->onPluginUnloaded([this](const PluginInfo&) { unloading_ = false; });
        // Every call into plug-in code timed, where the host makes it (see Host::conduct).
        host_->setCallbackTiming(true);
        // Read and put back whatever is watched: a session that changed the process must not
        // hide the change from the next one.
        before_ = ProcessNow();
    }
    ~Player() { internal::Restore(before_, internal::Compare(before_, ProcessNow(kWatchedState))); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::optional<Violation> play(const Session& session, Explored& explored) {
        ++explored.sessions;
        line_ = 0;
        if (!host_->loadPlugin(shape_.plugin)) {
            // A plug-in that loaded in an earlier session and fails now was most likely starved
            // by what an earlier session left in the process (descriptors, threads): that is the
            // fault, and the failed load only its sign.
            const std::string why = "the plug-in did not load: " + LastError(*host_);
            if (const std::string change = Difference(Baseline(), ProcessNow()); !change.empty()) {
                see(Invariant::Process, change + " since the first session; then " + why);
            } else {
                see(Invariant::NoThrow, why);
            }
            return found_;
        }
        noteLoaded();
        line_ = kAtLoad;
        afterLoad();
        afterLine();
        line_ = 0;
        for (; line_ < session.lines.size() && !found_; ++line_) {
            ++explored.steps;
            explored.line = line_;
            run(session.lines[line_], explored);
        }
        if (!found_) {
            end();
        }
        return found_;
    }

private:
    bool watching(Invariant invariant) const {
        return watched_.empty() || std::find(watched_.begin(), watched_.end(), invariant) != watched_.end();
    }

    void see(Invariant invariant, std::string what) {
        if (!found_ && watching(invariant)) {
            found_ = Violation{invariant, std::move(what), line_, invariant == Invariant::CallbackTime ? slowest_ : 0.0, waitPlayed_};
        }
    }

    std::optional<PluginId> id() const {
        for (const PluginInfo& plugin : host_->plugins()) {
            if (plugin.name == shape_.name) {
                return plugin.id;
            }
        }
        return std::nullopt;
    }

    bool companionLoaded() const {
        for (const PluginInfo& plugin : host_->plugins()) {
            if (plugin.name != shape_.name) {
                return true;
            }
        }
        return false;
    }

    // Which plug-ins are loaded changes only with a console line, so it is read after each.
    void noteLoaded() {
        const auto loaded = id();
        loaded_ = loaded.has_value();
        companion_ = companionLoaded();
        if (loaded && std::find(ids_.begin(), ids_.end(), *loaded) == ids_.end()) {
            ids_.push_back(*loaded); // each load of the plug-in has its own record of times
        }
    }

    void run(const std::string& line, Explored& explored) {
        const std::string word = FirstWord(line);
        if (word == "wait") {
            const auto seconds = ParseNumber(line.substr(std::min(line.size(), std::size_t{5})));
            if (seconds && *seconds >= 0.0 && *seconds <= kMaxRunSeconds) {
                frames(std::llround(*seconds * kFramesPerSecond), explored);
            }
            return;
        }
        const bool wasLoaded = id().has_value();
        // Until the plug-in's unload is done (see the listener), if this line unloads it.
        // The journal, which costs time on every SDK call, only records such a line.
        unloading_ = line.rfind("plugin unload", 0) == 0 || line.rfind("plugin reload", 0) == 0;
        host_->setJournalEnabled(unloading_);
        host_->execute(line, kOrigin);
        host_->setJournalEnabled(false);
        unloading_ = false;
        noteLoaded();
        afterLine();
        if (!wasLoaded || line.rfind("plugin reload", 0) == 0) {
            if (id()) {
                afterLoad();
            }
        }
        if (wasLoaded && !id()) {
            pending_.clear();
            registered_.clear();
        }
        if (word == "leave" || word == "freeplay" || word == "match") {
            cycle();
        }
    }

    // Frames one at a time, each checked.
    void frames(std::int64_t count, Explored& explored) {
        for (std::int64_t i = 0; i < count && !found_; ++i) {
            host_->step(1);
            waitPlayed_ = i + 1;
            ++explored.frames;
            frameChecks();
            if (host_->gameKind() != GameKind::None && ++gameFrames_ % kMemorySampleFrames == 0 && watching(Invariant::Memory)) {
                sampleMemory();
            }
        }
        waitPlayed_ = -1;
        afterLine();
    }

    void frameChecks() {
        if (!overrun_.empty()) {
            see(Invariant::InputBlock, overrun_);
        }
        if (!clamped_.empty()) {
            see(Invariant::Axes, clamped_);
            return;
        }
        for (int car = 0; car < host_->carCount(); ++car) {
            const VehicleInputParams got = host_->carInput(car);
            for (std::size_t axis = 0; axis < static_cast<std::size_t>(kAxisCount); ++axis) {
                const float value = AxisValue(got, axis);
                if (!std::isfinite(value) || value < -1.0f || value > 1.0f) {
                    see(Invariant::Axes, "frame " + std::to_string(host_->frame()) + ", car " + std::to_string(car) + ": " +
                                             kAxisNames[axis] + " " + FormatNumber(value));
                    return;
                }
            }
        }
        if (host_->gameKind() == GameKind::Match && loaded_ && !companion_) {
            const VehicleInputParams got = host_->carInput(0);
            const VehicleInputParams held = host_->playerInput();
            for (std::size_t axis = 0; axis < static_cast<std::size_t>(kAxisCount); ++axis) {
                const float a = AxisValue(held, axis);
                const float b = AxisValue(got, axis);
                if (std::memcmp(&a, &b, sizeof a) != 0) {
                    see(Invariant::FreeplayOnly, "frame " + std::to_string(host_->frame()) + " of a match: car 0 held " +
                                                     kAxisNames[axis] + " " + FormatNumber(a) + ", got " + FormatNumber(b));
                    return;
                }
            }
        }
    }

    void afterLine() {
        if (!threw_.empty()) {
            see(Invariant::NoThrow, threw_);
        }
        if (!clamped_.empty()) {
            see(Invariant::Axes, clamped_);
        }
        if (!overrun_.empty()) {
            see(Invariant::InputBlock, overrun_);
        }
        if (watching(Invariant::CallbackTime)) {
            checkCallbackTime();
        }
        if (!guarded_.empty() && watching(Invariant::Process)) {
            see(Invariant::Process, guarded_);
        }
        if (!scheduled_.empty()) {
            see(Invariant::AfterUnload, scheduled_);
        }
        if (host_->staleCalls() > 0) {
            see(Invariant::AfterUnload, Plural(host_->staleCalls(), "SDK call", "SDK calls") + " after unload");
        }
        // After a console line and a wait's last frame; frames between them are not looked at,
        // so that the state of the process is read only a few times a simulated second at most.
        if (!watching(Invariant::Process)) {
            return;
        }
        if (const std::string change = Difference(before_, ProcessNow(kWatchedState)); !change.empty()) {
            see(Invariant::Process, change);
        }
    }

    // The slowest callback of every load of the plug-in so far: the first line after which it is
    // far over the budget is the one whose callbacks took so long. The text names no measured time,
    // so that a replay of the session prints the same line.
    void checkCallbackTime() {
        const double limit = kOverBudgetFactor * shape_.callbackBudgetSeconds;
        for (const PluginId plugin : ids_) {
            const PluginConduct conduct = host_->conduct(plugin);
            if (conduct.worstCallbackSeconds > limit) {
                if (!found_ && watching(Invariant::CallbackTime)) {
                    slowest_ = conduct.worstCallbackSeconds;
                }
                see(Invariant::CallbackTime, conduct.worstCallback + " held the game thread for more than " + Fixed(limit * 1000.0, 1) +
                                                 " ms, " + Fixed(kOverBudgetFactor, 0) + " times the budget of " +
                                                 Fixed(shape_.callbackBudgetSeconds * 1000.0, 1) + " ms");
                return;
            }
        }
    }

    void afterLoad() {
        const auto loaded = id();
        if (!loaded) {
            return;
        }
        for (SettingInfo setting : SettingsOf(*host_, *loaded)) {
            setting.value = setting.defaultValue;
            std::string why;
            if (!WithinLimits(setting, why)) {
                see(Invariant::Defaults, "the default of " + why);
            }
        }
    }

    // After a game starts or ends: what is pending, for the growth per game cycle.
    void cycle() {
        const auto loaded = id();
        if (!loaded || host_->gameKind() != GameKind::None) {
            return;
        }
        const Registrations now = host_->registrations(*loaded);
        pending_.push_back(now.pendingActions);
        registered_.push_back(now.total() - now.pendingActions);
        if (GrowsEveryCycle(pending_)) {
            see(Invariant::Pending, std::to_string(pending_[pending_.size() - kPendingCycles - 1]) + " -> " +
                                        std::to_string(pending_.back()) + " pending actions over " + std::to_string(kPendingCycles) +
                                        " game cycles in a row, one more after each");
        }
        if (GrowsEveryCycle(registered_)) {
            // What grew, by kind, between the first and the last of those cycles.
            see(Invariant::Registrations, std::to_string(registered_[registered_.size() - kPendingCycles - 1]) + " -> " +
                                              std::to_string(registered_.back()) + " registrations (" + Kinds(now) +
                                              " now) with no game running, over " + std::to_string(kPendingCycles) +
                                              " game cycles in a row, more after each");
        }
    }

    // True when each of the last kPendingCycles counts is above the one before it.
    static bool GrowsEveryCycle(const std::vector<std::size_t>& counts) {
        if (counts.size() <= kPendingCycles) {
            return false;
        }
        for (std::size_t i = counts.size() - kPendingCycles - 1; i + 1 < counts.size(); ++i) {
            if (counts[i + 1] <= counts[i]) {
                return false;
            }
        }
        return true;
    }

    static std::string Kinds(const Registrations& now) {
        const auto count = [](std::size_t n, const char* one, const char* many) { return Plural(static_cast<long long>(n), one, many); };
        return count(now.valueHandlers, "value-changed handler", "value-changed handlers") + ", " +
               count(now.subscriptions, "event subscription", "event subscriptions") + ", " + count(now.bindings, "binding", "bindings") +
               ", " + count(now.commands, "command", "commands");
    }

    void sampleMemory() {
        memory_.emplace_back(gameFrames_, MemoryKiB());
        // The first window is warm-up; then each full window is judged, and a leak is only one
        // when the next window, a longer run, shows it again.
        if (memory_.size() % kMemoryWindow != 0 || memory_.size() < 2 * kMemoryWindow) {
            return;
        }
        const std::size_t from = memory_.size() - kMemoryWindow;
        const double slope = Slope(memory_, from, kMemoryWindow);
        const double grown = static_cast<double>(memory_.back().second - memory_[from].second);
        const bool growing = slope >= kLeakKiBPerMinute && grown >= kLeakWindowKiB;
        if (growing && suspected_) {
            see(Invariant::Memory, std::string(MemoryKind()) + " grew " + Fixed(slope / 1024.0, 1) +
                                       " MiB per simulated minute over two windows of " +
                                       std::to_string(kMemoryWindow * kMemorySampleFrames / kFramesPerSecond) + " s");
        }
        suspected_ = growing;
    }

    // The end of the session: the plug-in and everything beside it unloaded, and then nothing of
    // the process it had may be left.
    void end() {
        line_ = kAtEnd;
        host_->setJournalEnabled(true);
        for (const PluginInfo& plugin : host_->plugins()) {
            unloading_ = true;
            host_->unloadPlugin(plugin.name);
            unloading_ = false;
        }
        host_->setJournalEnabled(false);
        afterLine();
        if (!watching(Invariant::Process)) {
            return;
        }
        if (const std::string change = Difference(before_, Settled(before_)); !change.empty()) {
            see(Invariant::Process, change + " after unload");
        }
    }

    const Shape& shape_;
    const std::vector<Invariant>& watched_;
    std::unique_ptr<Host> host_;
    internal::ProcessSnapshot before_;
    std::optional<Violation> found_;
    std::size_t line_ = 0;
    std::string threw_;
    std::string clamped_; // the guard's line on an axis it clamped
    std::string overrun_; // the guard's line on bytes written outside an input block
    std::string guarded_; // the guard's line on process state it put back
    std::string scheduled_;
    bool unloading_ = false;
    std::vector<std::size_t> pending_;
    std::vector<std::size_t> registered_; // all but the pending actions, after each game cycle
    std::vector<std::pair<std::int64_t, long>> memory_;
    std::int64_t gameFrames_ = 0;
    bool suspected_ = false;
    bool loaded_ = false;
    bool companion_ = false;
    std::vector<PluginId> ids_; // every load of the plug-in in this session
    double slowest_ = 0.0;      // the slowest callback's seconds, once over the limit
    std::int64_t waitPlayed_ = -1; // frames of the wait being played, while one is
};

} // namespace

const char* InvariantName(Invariant invariant) {
    static const char* const names[] = {"no-throw", "axes",   "input-block", "freeplay-only", "unload",  "pending",
                                        "registrations", "memory", "process",     "defaults",      "no-stall"};
    static_assert(std::size(names) == kInvariantCount);
    return names[static_cast<std::size_t>(invariant)];
}

const char* InvariantPromise(Invariant invariant) {
    static const char* const promises[] = {
        "no exception out of any callback",
        "every axis of every car finite and within -1..1 on every frame",
        "no byte written outside a car's input block (guard bytes on both sides of it)",
        "outside freeplay, the player's car gets the input it holds",
        "no SDK call after unload and nothing scheduled in onUnload",
        "pending actions bounded across game cycles",
        "handlers, event subscriptions, bindings and commands bounded across game cycles",
        "memory bounded over simulated time after warm-up",
        ("the process's signal dispositions, signal mask, umask, working folder and environment unchanged, and no "
         "descriptor, thread or child process left after unload"),
        "every setting's default within its limits",
        "every callback within the callback budget",
    };
    static_assert(std::size(promises) == kInvariantCount);
    return promises[static_cast<std::size_t>(invariant)];
}

std::optional<Shape> ReadShape(const std::string& plugin, const std::string& companion, std::uint64_t seed, std::string& error) {
    auto host = QuietHost(seed, 64);
    const auto id = host->loadPlugin(plugin);
    if (!id) {
        error = LastError(*host);
        return std::nullopt;
    }
    Shape shape{plugin, companion, host->pluginName(*id), SettingsOf(*host, *id), {}, {}};
    for (const CommandInfo& command : host->commands()) {
        if (command.owner == *id) {
            shape.commands.push_back(command.name);
            shape.usages.push_back(command.description);
        }
    }
    host->unloadPlugin(shape.name);
    return shape;
}

std::optional<Violation> Play(const Shape& shape, const Session& session, std::uint64_t seed, Explored& explored,
                              const std::vector<Invariant>& watched) {
    Player player(shape, seed, watched);
    return player.play(session, explored);
}

} // namespace varnex::validate
