// SPDX-License-Identifier: MIT
// The cycles check: load, onLoad, every game situation with its commands run and actions pending,
// unload and dlclose, many times; after every unload nothing stays registered or mapped, no
// descriptor or child process is left, and memory grows little from cycle 10.
#include <algorithm>
#include <optional>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

namespace {

// One cycle: load, play, unload; the first thing left behind, if any.
std::optional<CheckResult> Cycle(Host& host, const CheckContext& context, int cycle, int filesBefore) {
    const std::string at = "cycle " + std::to_string(cycle) + ": ";
    const auto id = host.loadPlugin(context.plugin);
    if (!id) {
        return Fail("every load to succeed", at + LastError(host));
    }
    SwitchEverythingOn(host, *id);
    PlayScenes(host, *id, 0.25, false);
    host.startFreeplay();
    RunCommands(host, *id, false);
    host.step(1);
    host.unloadPlugin(host.pluginName(*id));
    const Registrations left = host.registrations(*id);
    if (left.total() != 0) {
        return Fail("nothing of the plug-in registered after unload", at + Describe(left) + " left");
    }
    if (StillMapped(context.plugin)) {
        return Fail("RTLD_NOLOAD to find no library after unload", at + "the library stays loaded");
    }
    if (const int files = OpenFiles(); files > filesBefore) {
        return Fail("no open descriptor left after unload",
                    at + Plural(files - filesBefore, "descriptor", "descriptors") + " more open than before the first load");
    }
    if (const int children = ChildProcesses(); children > 0) {
        return Fail("no child process left after unload", at + Plural(children, "child process", "child processes") + " running");
    }
    host.endGame();
    host.clearConsoleLog();
    host.clearChat();
    return std::nullopt;
}

} // namespace

CheckResult CheckCycles(const CheckContext& context) {
    auto owned = QuietHost(context.seed, 64);
    Host& host = *owned;
    const int cycles = std::max(context.figures.cycles, 20);
    constexpr int kBaselineCycle = 10;
    // What this process holds before the plug-in ever loaded; after every unload it must hold
    // no more.
    const int filesBefore = OpenFiles();
    long baselineKiB = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (auto left = Cycle(host, context, cycle, filesBefore)) {
            return *left;
        }
        if (cycle == kBaselineCycle) {
            baselineKiB = MemoryKiB();
        }
    }
    const long endKiB = MemoryKiB();
    const double growthMiB = static_cast<double>(endKiB - baselineKiB) / 1024.0;
    // Growth over the threshold is only a leak when a longer run confirms it: as many cycles
    // again must grow at least half as much again. Allocator noise (a large text copied at each
    // load, say) levels off; a leak per load does not.
    bool confirmed = growthMiB > context.figures.memoryGrowthMiB;
    if (confirmed) {
        for (int cycle = cycles + 1; cycle <= 2 * cycles - kBaselineCycle; ++cycle) {
            if (auto left = Cycle(host, context, cycle, filesBefore)) {
                return *left;
            }
        }
        confirmed = static_cast<double>(MemoryKiB() - endKiB) / 1024.0 >= growthMiB / 2.0;
    }
    const std::string figure = std::to_string(cycles) + " cycles through " + std::to_string(kSceneCount) +
                               " game situations, no descriptor, process or registration left";
    const std::string measured = std::string(MemoryKind()) + " " + (growthMiB >= 0 ? "+" : "") + Fixed(growthMiB, 2) +
                                 " MiB from cycle " + std::to_string(kBaselineCycle);
    if (confirmed) {
        CheckResult result = Fail(std::string(MemoryKind()) + " to grow by at most " + Fixed(context.figures.memoryGrowthMiB, 2) +
                                      " MiB from cycle " + std::to_string(kBaselineCycle),
                                  Fixed(growthMiB, 2) + " MiB, and as much again over as many cycles more", figure);
        result.measured = measured;
        return result;
    }
    CheckResult result = Pass(figure);
    result.measured = measured;
    return result;
}

} // namespace varnex::validate
