// SPDX-License-Identifier: MIT
// The threads check: every SDK call comes from the game thread, and no thread of the plug-in is
// left running after unload. A thread the plug-in starts runs when the scheduler lets it, so the
// check does not judge at a moment of its own choosing: before each unload it waits until every
// thread the plug-in started has ended or sits still, and after the unload until the process is
// back to the threads it had, both bounded. What a worker did is then counted whenever it did it.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

namespace {

using Clock = std::chrono::steady_clock;

// How long every thread of the plug-in must sit still (asleep, its context switches unchanged)
// to count as waiting rather than working.
constexpr auto kStillFor = std::chrono::milliseconds(50);
// The longest wait for the plug-in's threads before an unload, and for them to end after it.
constexpr double kMostWaitSeconds = 2.0;
constexpr auto kPoll = std::chrono::milliseconds(1);

// The ids of this process's threads.
std::set<long> ThreadIds() {
    std::set<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
                ids.insert(std::atol(entry->d_name));
            }
        }
        closedir(dir);
    }
    return ids;
}

// What a thread is doing, as far as the kernel tells: its state letter and how often it was
// switched out. A thread that has ended reads as state 0.
struct Activity {
    char state = 0;
    long long switches = 0;
    bool operator==(const Activity&) const = default;
};

Activity ActivityOf(long id) {
    std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
    Activity activity;
    std::string key;
    while (status >> key) {
        if (key == "State:") {
            status >> activity.state;
        } else if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            long long count = 0;
            status >> count;
            activity.switches += count;
        }
        status.ignore(1 << 12, '\n');
    }
    return activity;
}

// Each thread of this process that is not in `before`, with what it is doing.
std::map<long, Activity> Others(const std::set<long>& before) {
    std::map<long, Activity> others;
    for (const long id : ThreadIds()) {
        if (before.count(id) == 0) {
            if (const Activity activity = ActivityOf(id); activity.state != 0) {
                others[id] = activity;
            }
        }
    }
    return others;
}

// Waits until every thread not in `before` has ended or has sat still, neither running nor
// switched, for kStillFor; at most `most`. False when they were still at work then.
bool AwaitStillness(const std::set<long>& before, Clock::duration most) {
    const Clock::time_point end = Clock::now() + most;
    std::map<long, Activity> seen = Others(before);
    Clock::time_point stillSince = Clock::now();
    while (true) {
        if (seen.empty()) {
            return true;
        }
        const bool asleep = std::none_of(seen.begin(), seen.end(), [](const auto& t) { return t.second.state == 'R'; });
        if (asleep && Clock::now() - stillSince >= kStillFor) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
        std::map<long, Activity> now = Others(before);
        if (now != seen) {
            stillSince = Clock::now();
            seen = std::move(now);
        }
    }
}

// The first (in text order) of the refused calls' error lines from line `from` on, without the
// count of calls at its end: how a worker's calls fall between frames is up to the scheduler.
std::string FirstRefusal(const Host& host, std::size_t from) {
    constexpr const char* kRefused = "called from a thread other than the game thread; refused";
    std::string first;
    for (std::size_t i = from; i < host.consoleLog().size(); ++i) {
        const std::string& text = host.consoleLog()[i].text;
        if (const std::size_t at = text.find(kRefused); at != std::string::npos) {
            const std::string line = text.substr(0, at + std::char_traits<char>::length(kRefused));
            first = first.empty() ? line : std::min(first, line);
        }
    }
    return first;
}

} // namespace

CheckResult CheckThreads(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    // A runtime may start a helper thread with the first thread of the process (the sanitizers
    // do): one thread started and joined here puts it in the count before the plug-in runs.
    std::thread([] {}).join();
    const std::set<long> threadsBefore = ThreadIds();
    const int tasksBefore = Tasks();
    const auto most = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(kMostWaitSeconds, context.figures.timeoutSeconds / 8.0)));
    const int cycles = std::max(context.figures.threadCycles, 1);
    std::int64_t foreign = 0;
    std::string firstForeign;
    std::string endedLate;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::size_t lines = host->consoleLog().size();
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("every load to succeed", "cycle " + std::to_string(cycle) + ": " + LastError(*host));
        }
        SwitchEverythingOn(*host, *id);
        PlayScenes(*host, *id, 0.25);
        // The plug-in's threads get their turn before it goes, whenever the scheduler gives it.
        AwaitStillness(threadsBefore, most);
        host->unloadPlugin(host->pluginName(*id));
        host->step(1); // the error lines of refused calls are written on the next frame
        // A thread still there now outlived the plug-in's onUnload: it gets time to end, and
        // what it did meanwhile is counted.
        int tasks = Tasks();
        const bool outlived = tasks > tasksBefore;
        if (outlived) {
            tasks = AwaitThreadsBackTo(tasksBefore, most);
            host->step(1);
        }
        foreign += host->conduct(*id).foreignThreadCalls;
        if (firstForeign.empty()) {
            firstForeign = FirstRefusal(*host, lines);
        }
        if (tasks > tasksBefore) {
            return Fail("no thread of the plug-in left running after unload",
                        "cycle " + std::to_string(cycle) + ": " + Plural(tasks - tasksBefore, "thread", "threads") +
                            " more than before the first load" +
                            (foreign > 0 ? "; and " + Plural(foreign, "SDK call", "SDK calls") + " from another thread" : ""));
        }
        if (outlived && endedLate.empty()) {
            endedLate = "cycle " + std::to_string(cycle) + ": a thread of the plug-in was still there after unload and ended later";
        }
    }
    const std::string figure = std::to_string(cycles) + " cycles, no thread left, " + Plural(foreign, "SDK call", "SDK calls") +
                               " from another thread";
    if (foreign > 0) {
        return Fail("every SDK call made on the game thread",
                    Plural(foreign, "call", "calls") + " from another thread, refused; the first: " + firstForeign, figure);
    }
    if (!endedLate.empty()) {
        // Either a thread joined in onUnload whose end the kernel had not yet shown, or a thread
        // nobody waited for that ended by luck before its code was unloaded: it cannot be told.
        return Warn(figure, "every thread of the plug-in ended or joined by the end of its onUnload", endedLate);
    }
    return Pass(figure);
}

} // namespace varnex::validate
