// SPDX-License-Identifier: MIT
// The callback-time check: every callback of the plug-in timed on the game thread against a budget.
#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

namespace {

// How long this thread has waited for a processor while it could run, in seconds, as the kernel
// counts it; 0 where the kernel does not tell.
double RunQueueSeconds() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    return stat >> running >> waiting ? static_cast<double>(waiting) / 1e9 : 0.0;
}

// The longest the game thread waited for a processor during any one step of a session, each step
// one call (or one group of calls) into the host: a callback runs inside one, so no more than this
// of its time can be the machine's doing.
class WaitWatch {
public:
    template <typename Step>
    void step(Step&& run) {
        const double before = RunQueueSeconds();
        run();
        longest_ = std::max(longest_, RunQueueSeconds() - before);
    }
    double longest() const { return longest_; }

private:
    double longest_ = 0.0;
};

// One session with every callback timed: load, every setting set, every game situation with the
// commands run, unload. `waited` is the longest wait for a processor in one step of it.
PluginConduct TimedSession(const CheckContext& context, std::uint64_t seed, std::string& error, double& waited) {
    auto host = QuietHost(seed, 256);
    host->setCallbackTiming(true);
    WaitWatch watch;
    std::optional<PluginId> id;
    watch.step([&] { id = host->loadPlugin(context.plugin); });
    if (!id) {
        error = LastError(*host);
        return {};
    }
    watch.step([&] { SwitchEverythingOn(*host, *id); });
    std::mt19937_64 random(seed);
    for (const SettingInfo& setting : SettingsOf(*host, *id)) {
        const std::string value = RandomValueFor(setting, random);
        watch.step([&] { host->setSetting(setting.name, value, "validate"); });
    }
    watch.step([&] { PlayScenes(*host, *id, 1.0); });
    watch.step([&] { host->unloadPlugin(host->pluginName(*id)); });
    waited = watch.longest();
    return host->conduct(*id);
}

} // namespace

CheckResult CheckCallbackTime(const CheckContext& context) {
    std::string error;
    double waited = 0.0;
    const PluginConduct first = TimedSession(context, context.seed, error, waited);
    if (!error.empty()) {
        return Fail("the plug-in to load", error);
    }
    const double budget = context.figures.callbackBudgetMs;
    const auto over = [&](const PluginConduct& c) { return c.worstCallbackSeconds * 1000.0 > budget; };
    // A thread can lose the processor for a while on a busy machine: an over-budget callback
    // counts only when the same callback is over budget in the same session played three times.
    PluginConduct conduct = first;
    double conductWaited = waited;
    bool every = over(first);
    for (int again = 0; every && again < 2; ++again) {
        const PluginConduct next = TimedSession(context, context.seed, error, waited);
        if (!error.empty()) {
            return Fail("the plug-in to load again", error);
        }
        every = over(next) && next.worstCallback == conduct.worstCallback;
        if (next.worstCallbackSeconds < conduct.worstCallbackSeconds) {
            conduct = next;
            conductWaited = waited;
        }
    }
    const bool twice = every;
    const std::string figure = Plural(conduct.callbacks, "callback", "callbacks") + " timed, budget " + Fixed(budget, 1) + " ms each";
    const std::string measured = "worst " + Fixed(conduct.worstCallbackSeconds * 1000.0, 3) + " ms (" + conduct.worstCallback +
                                 "), all together " + Fixed(conduct.callbackSeconds * 1000.0, 1) + " ms";
    CheckResult result = Pass(figure);
    if (twice) {
        const std::string held = conduct.worstCallback + " held the game thread for " +
                                 Fixed(conduct.worstCallbackSeconds * 1000.0, 1) + " ms, in three sessions";
        if (const char* sanitizers = SanitizerBuild()) {
            // A sanitizer build runs callbacks several times slower than a normal one.
            result = Warn(figure, "every callback to return within " + Fixed(budget, 1) + " ms",
                          held + ", in a build with " + sanitizers + ", whose times say nothing of a normal build");
        } else if ((conduct.worstCallbackSeconds - conductWaited) * 1000.0 <= budget) {
            // Within the budget once the time the machine kept the thread waiting is taken off.
            result = Warn(figure, "every callback to return within " + Fixed(budget, 1) + " ms",
                          held + ", but in that session the game thread waited up to " + Fixed(conductWaited * 1000.0, 1) +
                              " ms for a processor: this machine is too busy to tell");
        } else {
            result = Fail("every callback to return within " + Fixed(budget, 1) + " ms", held, figure);
        }
    }
    result.measured = measured;
    return result;
}

} // namespace varnex::validate
