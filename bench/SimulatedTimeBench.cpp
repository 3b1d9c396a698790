// SPDX-License-Identifier: MIT
// Simulated time: one hour of freeplay (432,000 frames) with Aerilo enabled and every timer on
// (random mode 3, gravity randomizer on, the default range delays), the player holding no roll, so
// every car's input gets the auto air roll. With 1 car and with 8 cars. Each iteration runs the
// next hour of the same session; the counter sim_s_per_wall_s is simulated seconds per second of
// wall-clock time.
//
//   BM_SimulatedHour/cars:N  the training hour with N cars
//   BM_FloorHour             the same hour of frames with one car whose only handler is the
//                            benchmark plug-in's floor handler (BM_Tick_HostFloor's): 432,000 host
//                            cost floor ticks, run the way the hour runs its frames (one
//                            Host::runFor), without Aerilo's logic and without timers
// The summary pairs BM_SimulatedHour/cars:1 with BM_FloorHour (what the frame loop, the
// scheduler and the timers add over the ticks themselves) and cars:8 with cars:1.
#include <benchmark/benchmark.h>

#include "BenchStart.h"
#include "BenchSupport.h"

namespace {

constexpr double kHour = 3600.0;

void BM_SimulatedHour(benchmark::State& state) {
    const int cars = static_cast<int>(state.range(0));
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::StartTrainingSession(host, cars);
    const std::int64_t gravityBefore = host.stats().gravityChanges;
    double wall = 0.0;
    bench::MarkStart(state);
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        host.runFor(kHour);
        wall += bench::SecondsBetween(start, bench::Clock::now());
    }
    const double simulated = kHour * static_cast<double>(state.iterations());
    state.counters["sim_s_per_wall_s"] = simulated / wall;
    bench::Expect(host, host.stats().gravityChanges > gravityBefore, "the gravity timer never fired");
    std::size_t notices = 0;
    for (const auto& line : host.chat()) {
        notices += line.text.starts_with("Random Auto Air Roll:") ? 1 : 0;
    }
    bench::Expect(host, notices > 10, "the auto air roll timer hardly fired");
}
BENCHMARK(BM_SimulatedHour)->ArgName("cars")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorHour(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::StartFloorHost(host);
    const std::int64_t frameBefore = host.frame();
    bench::MarkStart(state);
    for (auto _ : state) {
        host.runFor(kHour);
    }
    bench::Expect(host, host.frame() - frameBefore == static_cast<std::int64_t>(state.iterations()) * 432000,
                  "the floor hour did not run 432,000 frames per iteration");
    bench::Expect(host, bench::CallsOfOneFrame(host) == bench::kInjectionTickCalls,
                  "the floor handler stopped making the injection tick's calls");
}
BENCHMARK(BM_FloorHour)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
