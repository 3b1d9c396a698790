// SPDX-License-Identifier: MIT
// The table of the checks of varnex validate, in the order they run and are reported.
#include <string>

#include "Checks.h"
#include "varnex/PluginRegistrationRecord.h"
#include "varnex/host/RegistrationRecord.h"

namespace varnex::validate {

namespace {

// Builds the record check's description at run time, so the record size, kInterfaceBuild and
// kMaxRecordTextBytes it quotes come from the compiled constants and follow them when they change;
// every other description below is a fixed literal.
std::string RecordDescription() {
    return "loads with RTLD_NOW | RTLD_LOCAL; the " + std::to_string(sizeof(Varnex::Plugin::PluginRegistrationRecord)) +
           "-byte exports record: interface " + std::to_string(Varnex::Plugin::kInterfaceBuild) +
           ", plug-in type, zero padding, texts ended within " + std::to_string(kMaxRecordTextBytes) +
           " bytes, entries equal to the exported getPlugin and deleteMe; loading runs no SDK call";
}

} // namespace

// The table is built once, on the first call, as a function-local static, whose initialization C++
// makes thread-safe; each call then returns a reference to that same vector, valid until the
// program ends, so callers may keep references or iterators into it.
const std::vector<Check>& AllChecks() {
    // Each entry gives a name, a description and the function that runs the check; long-session,
    // tick-budget and memcheck also give trailing fields, and the others leave those to Check's
    // defaults. Long-session alone passes a merge function, which fits its description of being
    // split over the jobs by seed. Defaults quoted in the text, such as 500 cycles, 50 us or 16
    // ms, are plain strings that do not follow the figures the checks use, so a changed default
    // must be edited in both places.
    static const std::vector<Check> checks = {
        {"record", RecordDescription(), CheckRecord},
        {"instance", "getPlugin twice gives one address and one instance; deleteMe before getPlugin and twice is harmless; the host's share outlives deleteMe; getPlugin after deleteMe gives a fresh instance", CheckInstance},
        {"cycles", "load, onLoad, freeplay with 1 and 4 cars, a match and no game with commands run and actions pending, unload, dlclose, N times (default 500): after every unload nothing registered or mapped, no descriptor or child process more than before; memory grows at most 1 MiB from cycle 10", CheckCycles},
        {"after-unload", "after unload, 10 s of frames in every game situation with every event fired and every pending action due: no call from the plug-in, nothing left", CheckAfterUnload},
        {"settings", "each setting by its kind: numbers at and past their limits and hostile numbers, ranges also malformed and reversed ranges, texts any text kept exactly, plus 1,000 seeded values each, in every game situation: values stay within limits, each change calls each handler once", CheckSettings},
        {"long-session", "10 simulated minutes for each of 20 seeds through freeplay with 1 and 4 cars, a match and no game, with manual roll bursts and every timer on: every axis of every car finite within -1..1, actions on their due frame, pending actions bounded; split over the jobs by seed", CheckLongSession, false, MergeLongSession},
        {"tick-budget", "the per-frame cost with the plug-in's input handler, median and 99th percentile, against a budget (default 50 us), each of two windows judged on the game thread's CPU time, with no other check running; WARN when the build has sanitizers", CheckTickBudget, true},
        {"config", "random values saved, the plug-in reloaded, the file read into a fresh host: every value back exactly and the same bytes saved again; empty, truncated and random files do no harm; a value the plug-in sets as it loads is compared as it left it; the host's settings file written by none but the host", CheckConfig},
        {"saved-writes", "every saved setting of the plug-in watched on every frame of each game situation, everything switched on: WARN when one changes on most frames (the player's own value is lost)", CheckSavedWrites},
        {"ownership", "beside the companion plug-in: registering a name the host or another plug-in owns is refused and fails; after the plug-in ran and unloaded, the others' settings keep their default, limits, description and flags; WARN naming the host's settings whose values it left changed", CheckOwnership},
        {"threads", "load, every game situation, unload, 5 times, the plug-in's threads given time to run before each unload and to end after it: no SDK call from another thread than the game thread, and no thread more than before the first load after each unload", CheckThreads},
        {"callback-time", "onLoad, onUnload and every command, handler, event callback and deferred action timed on the game thread against a budget (default 16 ms)", CheckCallbackTime},
        {"explore", "probes (game cycles, a 40-minute game, every setting at its edges, every command with hostile arguments) and seeded random sessions of game situations, held input, setting changes, commands, unloads and reloads and the companion, within the budget (--budget): every invariant on every line and frame, each its own line; a broken one's session shrunk and printed as a console script", CheckExplore},
        {"multi", "the plug-in and the companion plug-in loaded and unloaded in random order for N rounds (default 100): one's unload leaves the other's settings, commands, handlers and pending actions alone", CheckMulti},
        {"memcheck", "the program plays the plug-in under valgrind's memcheck (every game situation with everything on, each command, a game ended with actions due, an unload): an invalid read or write, a use after free or a bad free fails, named with its file and line; SKIP without valgrind, or for a build with ASan", CheckMemcheck, false, nullptr, true},
    };
    // Callers get the entries in this order, so a check inserted in the middle moves every later
    // one in the run and in the report; nothing here rejects a duplicate name.
    return checks;
}

} // namespace varnex::validate
