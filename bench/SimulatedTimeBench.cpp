// Simulated time: one hour of freeplay (432,000 frames) with Aerilo enabled and every timer on
// (random mode 3, gravity randomizer on, the default range delays), the player holding no roll, so
// every car's input gets the auto air roll. With 1 car and with 8 cars. Each iteration runs the
// next hour of the same session; the counter sim_s_per_wall_s is simulated seconds per second of
// wall-clock time.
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

} // namespace
