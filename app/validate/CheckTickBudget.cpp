// SPDX-License-Identifier: MIT
// The tick-budget check: the cost of one frame with the plug-in's input handler, with no other
// check running, judged over every window of frames on the game thread's CPU time.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

namespace {

// How many windows of --tick-frames frames are timed; each is judged on its own, so that a
// handler slow in one of them only is over budget there.
constexpr int kWindows = 2;

double ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

struct Window {
    double median = 0.0; // CPU time of the game thread per frame, us
    double p99 = 0.0;
    double wallP99 = 0.0; // wall time per frame, us, for the report only
};

double Percentile(std::vector<double>& values, std::size_t per100) {
    std::sort(values.begin(), values.end());
    return values[values.size() * per100 / 100];
}

// One window of `frames` frames, each timed on the game thread's CPU clock (a busy machine
// delays a frame, which the wall clock counts and this clock does not) and on the wall clock.
Window Measure(Host& host, int frames) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> cpu;
    std::vector<double> wall;
    cpu.reserve(static_cast<std::size_t>(frames));
    wall.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMicros();
        host.step(1);
        cpu.push_back(ThreadCpuMicros() - cpuStart);
        wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Window window;
    window.p99 = Percentile(cpu, 99);
    window.median = cpu[cpu.size() / 2];
    window.wallP99 = Percentile(wall, 99);
    return window;
}

} // namespace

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
    std::vector<Window> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(Measure(*host, frames));
    }
    const auto worst = std::max_element(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.p99 < b.p99; });
    const int worstAt = static_cast<int>(worst - windows.begin()) + 1;
    const double budget = context.figures.tickBudgetMicros;
    const std::string figure = std::to_string(kWindows) + " windows of " + std::to_string(frames) +
                               " frames, each judged on the game thread's CPU time, budget " + Fixed(budget, 0) +
                               " us at the 99th percentile";
    std::string measured = "worst window " + std::to_string(worstAt) + ": median " + Fixed(worst->median, 2) + " us, p99 " +
                           Fixed(worst->p99, 2) + " us of CPU per frame; wall p99";
    for (const Window& window : windows) {
        measured += " " + Fixed(window.wallP99, 2);
    }
    measured += " us";
    CheckResult result = Pass(figure);
    if (worst->p99 > budget) {
        const std::string expected = "p99 within " + Fixed(budget, 0) + " us per frame in every window";
        const std::string got = "window " + std::to_string(worstAt) + " of " + std::to_string(kWindows) + ": p99 " +
                                Fixed(worst->p99, 2) + " us of CPU";
        if (const char* sanitizers = SanitizerBuild()) {
            // A sanitizer build is several times slower than the build users run.
            result = Warn(figure, expected, got + ", over budget in a build with " + sanitizers + ", whose times say nothing of a normal build");
        } else {
            result = Fail(expected, got, figure);
        }
    }
    result.measured = measured;
    return result;
}

} // namespace varnex::validate
