// SPDX-License-Identifier: MIT
// One fade of the auto air roll, with Aerilo loaded, not enabled and no game running (so that
// no input tick runs in between).
//
//   BM_Fade_Plan  running the console command "aerilo_do_randomize_auto_air_roll": a target drawn,
//                 its notice written to the console and the chat, and fourteen deferred actions
//                 handed to SetTimeout
//   BM_Fade_Run   running those fourteen actions: stepping 0.65 s (78 frames), thirteen
//                 intermediate writes and the final one of "aerilo_auto_air_roll", each with its
//                 console line and the bound cell following
// Each case times only its own part with a steady clock (manual time); the other part runs
// untimed in the same iteration.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace {

constexpr const char* kCommand = "aerilo_do_randomize_auto_air_roll";

void BM_Fade_Plan(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::LoadAerilo(host);
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        host.execute(kCommand, "bench");
        const auto end = bench::Clock::now();
        state.SetIterationTime(bench::SecondsBetween(start, end));
        bench::Expect(host, host.pendingActions() == 14, "the command did not plan fourteen actions");
        host.step(bench::kFadeFrames);
    }
}
BENCHMARK(BM_Fade_Plan)->UseManualTime();

void BM_Fade_Run(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::LoadAerilo(host);
    for (auto _ : state) {
        bench::Run(host, kCommand);
        const auto start = bench::Clock::now();
        host.step(bench::kFadeFrames);
        const auto end = bench::Clock::now();
        state.SetIterationTime(bench::SecondsBetween(start, end));
        bench::Expect(host, host.pendingActions() == 0, "the fade had not run out after 0.65 s");
    }
}
BENCHMARK(BM_Fade_Run)->UseManualTime();

} // namespace
