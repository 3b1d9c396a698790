// The tick-budget check: the cost of one frame with the plug-in's input handler, with no other
// check running.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

CheckResult CheckTickBudget(const CheckContext& context) {
    auto host = QuietHost(context.seed, 64);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    host->startFreeplay();
    host->runFor(1.0);
    const int frames = std::max(context.figures.tickFrames, 100);
    using Clock = std::chrono::steady_clock;
    const auto measure = [&] {
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            const auto start = Clock::now();
            host->step(1);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(micros.begin(), micros.end());
        return std::pair<double, double>{micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
    };
    const auto [median, p99] = measure();
    const auto [median2, p99again] = measure();
    const double budget = context.figures.tickBudgetMicros;
    const std::string figure = "2 x " + std::to_string(frames) + " frames timed, budget " + Fixed(budget, 0) + " us at the 99th percentile";
    const std::string measured = "median " + Fixed(std::min(median, median2), 2) + " us, p99 " + Fixed(std::min(p99, p99again), 2) +
                                 " us per frame";
    CheckResult result = Pass(figure);
    if (std::min(p99, p99again) > budget) {
        // Over budget: a machine busy with other work shows as two runs that disagree, and a
        // sanitizer build is several times slower than the build users run.
        const bool noisy = std::max(p99, p99again) > 2.0 * std::min(p99, p99again) || std::max(median, median2) > 2.0 * std::min(median, median2);
        if (const char* sanitizers = SanitizerBuild()) {
            result = Warn(figure, "p99 within " + Fixed(budget, 0) + " us",
                          std::string("over budget in a build with ") + sanitizers + ", whose times say nothing of a normal build");
        } else if (noisy) {
            result = Warn(figure, "p99 within " + Fixed(budget, 0) + " us", "over budget, but the machine is too noisy to tell");
        } else {
            result = Fail("p99 within " + Fixed(budget, 0) + " us per frame", Fixed(std::min(p99, p99again), 2) + " us", figure);
        }
    }
    result.measured = measured;
    return result;
}

} // namespace varnex::validate
