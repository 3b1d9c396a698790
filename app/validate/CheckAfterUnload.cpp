// SPDX-License-Identifier: MIT
// The after-unload check: after unload, seconds of frames in every game situation with every event
// fired and every pending action due; no call from the plug-in, nothing of it left.
#include <algorithm>
#include <cmath>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

CheckResult CheckAfterUnload(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    PlayScenes(*host, *id, 0.25);
    host->startFreeplay(4);
    RunCommands(*host, *id);
    host->step(1);
    const std::size_t pending = host->pendingActions();
    const std::int64_t staleBefore = host->staleCalls();
    const std::size_t linesBefore = host->consoleLog().size();
    host->unloadPlugin(host->pluginName(*id));

    // Every event the host fires, again and again, and every action that was pending falls due.
    const int seconds = std::max(1, static_cast<int>(std::lround(context.figures.afterUnloadSeconds)));
    int events = 0;
    for (int second = 0; second < seconds; ++second) {
        Enter(*host, kScenes[static_cast<std::size_t>(second) % kSceneCount]);
        host->fireEvent(kEventFreeplayInit);
        host->fireEvent(kEventSetVehicleInput);
        events += 3;
        host->runFor(1.0);
        events += kFramesPerSecond * host->carCount();
        host->fireEvent(kEventGameEventDestroyed);
        ++events;
        host->endGame();
        ++events;
    }
    const std::int64_t stale = host->staleCalls() - staleBefore;
    const std::string figure = std::to_string(seconds) + " s of frames after unload, " + std::to_string(events) + " events, " +
                               std::to_string(pending) + " actions were pending";
    if (stale != 0) {
        std::string first;
        for (std::size_t i = linesBefore; i < host->consoleLog().size(); ++i) {
            if (host->consoleLog()[i].text.find("called through a handle of an unloaded plug-in") != std::string::npos) {
                first = host->consoleLog()[i].text;
                break;
            }
        }
        return Fail("no call from the plug-in after unload", std::to_string(stale) + " calls, the first: " + first, figure);
    }
    if (host->registrations(*id).total() != 0) {
        return Fail("nothing of the plug-in registered after unload", Describe(host->registrations(*id)) + " left", figure);
    }
    if (host->pendingActions() != 0) {
        return Fail("no pending action left", std::to_string(host->pendingActions()) + " actions", figure);
    }
    return Pass(figure);
}

} // namespace varnex::validate
