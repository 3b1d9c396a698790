// SPDX-License-Identifier: MIT
// Helpers shared by the benchmark files: building a host with the plug-ins loaded, and failing
// loudly when a set-up step does not do what a benchmark relies on.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "varnex/host/Host.h"

namespace bench {

// Every host of the suite draws from this seed, so that runs repeat.
inline constexpr std::uint64_t kSeed = 20261216;

// Frames of one fade: its last action falls due 0.65 s after it is planned.
inline constexpr std::int64_t kFadeFrames = 78;

using Clock = std::chrono::steady_clock;

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}


// Ends the run with exit status 1, printing why and the host's last console lines. A benchmark
// whose set-up went wrong would measure something else, which is worse than no figure.
[[noreturn]] inline void Fail(const varnex::Host& host, std::string_view what) {
    std::fprintf(stderr, "benchmark set-up failed: %.*s\n", static_cast<int>(what.size()), what.data());
    const auto& log = host.consoleLog();
    const std::size_t shown = log.size() < 10 ? log.size() : 10;
    for (std::size_t i = log.size() - shown; i < log.size(); ++i) {
        std::fprintf(stderr, "  console: %s\n", log[i].text.c_str());
    }
    std::exit(1);
}

inline void Expect(const varnex::Host& host, bool condition, std::string_view what) {
    if (!condition) {
        Fail(host, what);
    }
}

// Runs a console line that must succeed.
inline void Run(varnex::Host& host, const std::string& line) {
    if (!host.execute(line, "bench")) {
        Fail(host, "console line failed: " + line);
    }
}

inline void Load(varnex::Host& host, const char* path) {
    if (!host.loadPlugin(path).has_value()) {
        Fail(host, std::string("could not load ") + path);
    }
}

inline void LoadAerilo(varnex::Host& host) { Load(host, AERILO_PLUGIN_PATH); }

// The host calls of Aerilo's injection tick, as the journal names them.
inline const std::vector<std::string> kInjectionTickCalls = {
    "IsInFreeplay", "GetGameEventAsServer", "GetSecondsElapsed", "getCvar",     "getFloatValue",
    "getCvar",      "getFloatValue",        "getCvar",           "getBoolValue",
};

// The SDK calls that one frame makes, by operation; the journal is off again afterwards.
inline std::vector<std::string> CallsOfOneFrame(varnex::Host& host) {
    host.clearJournal();
    host.setJournalEnabled(true);
    host.step(1);
    host.setJournalEnabled(false);
    std::vector<std::string> calls;
    for (const auto& entry : host.journal()) {
        calls.push_back(entry.operation);
    }
    host.clearJournal();
    return calls;
}

#ifdef BENCH_PLUGIN_PATH
inline void LoadBenchPlugin(varnex::Host& host) { Load(host, BENCH_PLUGIN_PATH); }

// A host like the injection tick's, with Aerilo loaded but not enabled (so its settings exist
// and its handler is not subscribed), freeplay running with one car and the benchmark plug-in
// loaded.
inline void StartProbeHost(varnex::Host& host) {
    LoadAerilo(host);
    LoadBenchPlugin(host);
    host.startFreeplay(1);
}

// StartProbeHost with the floor handler subscribed: each frame then makes exactly the host calls
// of Aerilo's injection tick, and nothing else.
inline void StartFloorHost(varnex::Host& host) {
    StartProbeHost(host);
    Run(host, "bench_hook floor");
    Expect(host, CallsOfOneFrame(host) == kInjectionTickCalls, "the floor handler does not make the injection tick's calls");
}
#endif

// A host with Aerilo loaded and every timer on (random mode 3, gravity randomizer on, the default
// range delays), enabled in freeplay with `cars` cars; the player holds no roll. The fade that
// switching the mode on starts has run out.
inline void StartTrainingSession(varnex::Host& host, int cars) {
    LoadAerilo(host);
    Run(host, "aerilo_randomize_gravity_enabled 1");
    Run(host, "aerilo_enabled 1");
    host.startFreeplay(cars);
    Run(host, "aerilo_randomize_auto_air_roll_enabled 3");
    host.runFor(1.0);
    Expect(host, host.carCount() == cars, "freeplay did not start with the asked number of cars");
}

} // namespace bench
