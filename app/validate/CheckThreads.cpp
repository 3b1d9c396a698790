// The threads check: every SDK call comes from the game thread, and no thread of the plug-in is
// left running after unload.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

CheckResult CheckThreads(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    // A runtime may start a helper thread with the first thread of the process (the sanitizers
    // do): one thread started and joined here puts it in the count before the plug-in runs.
    std::thread([] {}).join();
    const int tasksBefore = Tasks();
    const int cycles = std::max(context.figures.threadCycles, 1);
    std::int64_t foreign = 0;
    std::string firstForeign;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::size_t lines = host->consoleLog().size();
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("every load to succeed", "cycle " + std::to_string(cycle) + ": " + LastError(*host));
        }
        SwitchEverythingOn(*host, *id);
        PlayScenes(*host, *id, 0.25);
        host->unloadPlugin(host->pluginName(*id));
        host->step(1); // the error lines of refused calls are written on the next frame
        foreign += host->conduct(*id).foreignThreadCalls;
        if (firstForeign.empty()) {
            firstForeign = FirstLineWith(*host, lines, "called from a thread other than the game thread");
        }
        if (const int tasks = Tasks(); tasks > tasksBefore) {
            return Fail("no thread of the plug-in left running after unload",
                        "cycle " + std::to_string(cycle) + ": " + Plural(tasks - tasksBefore, "thread", "threads") +
                            " more than before the first load");
        }
    }
    const std::string figure = std::to_string(cycles) + " cycles, no thread left, " + Plural(foreign, "SDK call", "SDK calls") +
                               " from another thread";
    if (foreign > 0) {
        return Fail("every SDK call made on the game thread",
                    Plural(foreign, "call", "calls") + " from another thread, refused; the first: " + firstForeign, figure);
    }
    return Pass(figure);
}

} // namespace varnex::validate
