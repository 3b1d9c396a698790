// SPDX-License-Identifier: MIT
// One frame of the game with one car, `host.step(1)`, reported per tick; and one setting look-up.
//
//   BM_Tick_GuardStop     Aerilo's handler left subscribed during a match (a freeplay-start event
//                         fired while the match runs): the freeplay guard stops it and it writes
//                         its console line. Past the first 200,000 ticks the console log is full
//                         and each new line drops the oldest; before, it takes fresh memory
//   BM_Tick_Injection     Aerilo enabled in freeplay, no roll held: the auto air roll is written
//                         into the roll axis; random mode off, gravity randomizer off, the time
//                         settings at their default ranges (every read is a draw)
//   BM_Tick_ManualRoll    as Injection, but the player holds a roll of -0.6, which is left alone
//   BM_Tick_BothTimers    a tick on which both timed randomizations fire (both time settings 0,
//                         so each timer fires every 0.65 s; random mode 3, gravity on): a fade
//                         planned, a gravity drawn and applied through a console command. Only
//                         the firing frame is timed; the frames between are run untimed
//   BM_Tick_HostFloor     the host's cost floor of an injection tick: a benchmark plug-in's
//                         handler, shaped like Aerilo's (the car handle copied into a member
//                         function), makes exactly the host calls of Aerilo's injection tick
//                         (IsInFreeplay, GetGameEventAsServer, GetSecondsElapsed, three getCvar
//                         by name with getFloatValue, getFloatValue, getBoolValue), nothing else
//   BM_Tick_EmptyHandler  the dispatch of an empty car-input handler of a benchmark plug-in
//   BM_Tick_NoHandler     the frame with freeplay running and no handler subscribed
//   BM_SettingLookup      one setting look-up as a plug-in makes it: getCvar by name (a literal,
//                         taken as a C string) and one typed read, through the benchmark plug-in;
//                         the tick's three settings hold plain numbers
//   BM_SettingLookupString the same with each name made into a std::string from the literal first,
//                         as plug-ins built against headers before getCvar(const char*) do
//   BM_SettingLookupRange the same as BM_SettingLookup with the time settings at their default
//                         ranges: each read draws
//   BM_PlainMapLookup     the same three keys in a plain std::unordered_map<std::string, double>,
//                         the std::string key made from a literal each time, one read each
// The look-up cases report per iteration; their `lookups` counter says how many look-ups one
// iteration makes, and the summary divides by it.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "BenchStart.h"
#include "BenchSupport.h"

namespace {

using bench::CallsOfOneFrame;
using bench::Expect;
using bench::kInjectionTickCalls;
using bench::Run;
using bench::StartProbeHost;

constexpr const char* kGuardLine = "not in freeplay but aerilo still hooked somehow";

void HoldRoll(varnex::Host& host, float roll) {
    VehicleInputParams input = host.playerInput();
    input.roll = roll;
    host.setPlayerInput(input);
}

void StepPerTick(benchmark::State& state, varnex::Host& host) {
    bench::MarkStart(state);
    for (auto _ : state) {
        host.step(1);
    }
}

void BM_Tick_GuardStop(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::LoadAerilo(host);
    Run(host, "aerilo_auto_air_roll 50");
    host.startMatch(1);
    Run(host, "aerilo_enabled 1");
    host.fireEvent(varnex::kEventFreeplayInit);
    Expect(host, CallsOfOneFrame(host) == std::vector<std::string>{"IsInFreeplay", "log"},
           "the guard-stop tick does not make the calls of a stopped tick");
    StepPerTick(state, host);
    Expect(host, host.consoleLog().back().text == kGuardLine, "the last tick was not stopped by the freeplay guard");
    Expect(host, host.carInput(0).roll == 0.0f, "a stopped tick changed the roll");
}
BENCHMARK(BM_Tick_GuardStop);

void BM_Tick_Injection(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::LoadAerilo(host);
    Run(host, "aerilo_auto_air_roll 50");
    Run(host, "aerilo_enabled 1");
    host.startFreeplay(1);
    Expect(host, CallsOfOneFrame(host) == kInjectionTickCalls, "the injection tick does not make the expected calls");
    StepPerTick(state, host);
    Expect(host, host.carInput(0).roll == 0.5f, "the auto air roll was not injected");
}
BENCHMARK(BM_Tick_Injection);

void BM_Tick_ManualRoll(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::LoadAerilo(host);
    Run(host, "aerilo_auto_air_roll 50");
    Run(host, "aerilo_enabled 1");
    host.startFreeplay(1);
    HoldRoll(host, -0.6f);
    Expect(host, CallsOfOneFrame(host) == kInjectionTickCalls, "the manual-roll tick does not make the expected calls");
    StepPerTick(state, host);
    Expect(host, host.carInput(0).roll == -0.6f, "the held roll was not left alone");
}
BENCHMARK(BM_Tick_ManualRoll);

void BM_Tick_BothTimers(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    std::int64_t rollFires = 0;
    std::int64_t gravityFires = 0;
    const auto listening = host.onConsoleLine([&](const varnex::LogLine& line) {
        if (line.text.starts_with("randomization timeout elapsed")) {
            ++rollFires;
        } else if (line.text.starts_with("Randomizing gravity")) {
            ++gravityFires;
        }
    });
    bench::LoadAerilo(host);
    Run(host, "aerilo_randomize_auto_air_roll_time 0");
    Run(host, "aerilo_randomize_gravity_time 0");
    Run(host, "aerilo_randomize_gravity_enabled 1");
    Run(host, "aerilo_enabled 1");
    host.startFreeplay(1);
    Run(host, "aerilo_randomize_auto_air_roll_enabled 3");

    bench::MarkStart(state);
    for (auto _ : state) {
        for (int frame = 0;; ++frame) {
            Expect(host, frame < 200, "no timer fired within 200 frames");
            const std::int64_t rollBefore = rollFires;
            const std::int64_t gravityBefore = gravityFires;
            const auto start = bench::Clock::now();
            host.step(1);
            const auto end = bench::Clock::now();
            if (rollFires != rollBefore || gravityFires != gravityBefore) {
                Expect(host, rollFires == rollBefore + 1 && gravityFires == gravityBefore + 1,
                       "a tick fired one timer without the other");
                state.SetIterationTime(bench::SecondsBetween(start, end));
                break;
            }
        }
    }
}
BENCHMARK(BM_Tick_BothTimers)->UseManualTime();

void BM_Tick_HostFloor(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::StartFloorHost(host);
    StepPerTick(state, host);
}
BENCHMARK(BM_Tick_HostFloor);

void BM_Tick_EmptyHandler(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    StartProbeHost(host);
    Run(host, "bench_hook empty");
    StepPerTick(state, host);
}
BENCHMARK(BM_Tick_EmptyHandler);

void BM_Tick_NoHandler(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    StartProbeHost(host);
    StepPerTick(state, host);
}
BENCHMARK(BM_Tick_NoHandler);

// Of three look-ups each, in one command: enough that the host's check of the process around the
// command (two reads of the process state, tens of microseconds here) is a few per cent of it.
constexpr int kLookupPasses = 100000;

void SettingLookups(benchmark::State& state, bool ranges, const char* command = "bench_lookups") {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    StartProbeHost(host);
    if (!ranges) {
        Run(host, "aerilo_randomize_auto_air_roll_time 12; aerilo_randomize_gravity_time 20");
    }
    const std::string line = std::string(command) + " " + std::to_string(kLookupPasses);
    host.clearConsoleLog();
    bench::MarkStart(state);
    for (auto _ : state) {
        host.execute(line, "bench");
    }
    state.counters["lookups"] = 3.0 * kLookupPasses;
    // A look-up that finds no setting writes an error line; a good pass writes nothing.
    Expect(host, host.consoleLog().empty(), "a setting look-up failed");
}

void BM_SettingLookup(benchmark::State& state) { SettingLookups(state, false); }
BENCHMARK(BM_SettingLookup);

void BM_SettingLookupString(benchmark::State& state) { SettingLookups(state, false, "bench_lookups_string"); }
BENCHMARK(BM_SettingLookupString);

void BM_SettingLookupRange(benchmark::State& state) { SettingLookups(state, true); }
BENCHMARK(BM_SettingLookupRange);

// The names as the plug-in holds them: literals behind constant pointers.
constexpr const char* kRandomTime = "aerilo_randomize_auto_air_roll_time";
constexpr const char* kGravityTime = "aerilo_randomize_gravity_time";
constexpr const char* kGravityEnabled = "aerilo_randomize_gravity_enabled";

void BM_PlainMapLookup(benchmark::State& state) {
    // The host store's entries, inserted in the order the host registers them (the game's gravity,
    // then Aerilo's eleven settings in the order of its onLoad), so that both tables have the same
    // layout.
    std::unordered_map<std::string, double> settings;
    for (const char* name : {"sv_soccar_gravity", "aerilo_enabled", "aerilo_log_direction_change",
                             "aerilo_log_gravity_change", "aerilo_auto_air_roll", "aerilo_randomize_auto_air_roll_enabled",
                             "aerilo_randomize_auto_air_roll_after_input", "aerilo_randomize_auto_air_roll_amount",
                             "aerilo_randomize_auto_air_roll_time", "aerilo_randomize_gravity_enabled",
                             "aerilo_randomize_gravity_amount", "aerilo_randomize_gravity_time"}) {
        settings.emplace(name, 0.0);
    }
    settings[kRandomTime] = 12.0;
    settings[kGravityTime] = 20.0;
    benchmark::DoNotOptimize(settings);
    bench::MarkStart(state);
    for (auto _ : state) {
        // find(const std::string&): each call makes its key from the literal, as getCvar's caller does.
        float a = static_cast<float>(settings.find(kRandomTime)->second);
        float b = static_cast<float>(settings.find(kGravityTime)->second);
        bool c = settings.find(kGravityEnabled)->second != 0.0;
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
        benchmark::ClobberMemory(); // the table may have changed: nothing is carried to the next pass
    }
    state.counters["lookups"] = 3.0;
}
BENCHMARK(BM_PlainMapLookup);

} // namespace
