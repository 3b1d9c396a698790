// The callback-time check: every callback of the plug-in timed on the game thread against a budget.
#include <random>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

namespace {

// One session with every callback timed: load, every setting set, every game situation with the
// commands run, unload.
PluginConduct TimedSession(const CheckContext& context, std::uint64_t seed, std::string& error) {
    auto host = QuietHost(seed, 256);
    host->setCallbackTiming(true);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        error = LastError(*host);
        return {};
    }
    SwitchEverythingOn(*host, *id);
    std::mt19937_64 random(seed);
    for (const SettingInfo& setting : SettingsOf(*host, *id)) {
        host->setSetting(setting.name, RandomValueFor(setting, random), "validate");
    }
    PlayScenes(*host, *id, 1.0);
    host->unloadPlugin(host->pluginName(*id));
    return host->conduct(*id);
}

} // namespace

CheckResult CheckCallbackTime(const CheckContext& context) {
    std::string error;
    const PluginConduct first = TimedSession(context, context.seed, error);
    if (!error.empty()) {
        return Fail("the plug-in to load", error);
    }
    const double budget = context.figures.callbackBudgetMs;
    const auto over = [&](const PluginConduct& c) { return c.worstCallbackSeconds * 1000.0 > budget; };
    // A thread can lose the processor for a while on a busy machine: an over-budget callback
    // counts only when the same callback is over budget in the same session played three times.
    PluginConduct conduct = first;
    bool every = over(first);
    for (int again = 0; every && again < 2; ++again) {
        const PluginConduct next = TimedSession(context, context.seed, error);
        if (!error.empty()) {
            return Fail("the plug-in to load again", error);
        }
        every = over(next) && next.worstCallback == conduct.worstCallback;
        if (next.worstCallbackSeconds < conduct.worstCallbackSeconds) {
            conduct = next;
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
        } else {
            result = Fail("every callback to return within " + Fixed(budget, 1) + " ms", held, figure);
        }
    }
    result.measured = measured;
    return result;
}

} // namespace varnex::validate
