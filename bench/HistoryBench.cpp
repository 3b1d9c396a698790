// Whether a frame costs more once the host has a long session behind it: the same training tick
// (Aerilo enabled in freeplay with one car and every timer on: random mode 3, gravity randomizer
// on, the default range delays; the player holds no roll) timed after 1 minute and after 24 hours
// of simulated play. Everything the host keeps as the session goes on (the console log and chat
// box at their capacities, the deferred actions, the statistics, the event slots) is then as a
// long session leaves it.
//
//   BM_Tick_AfterHistory/minutes:1     a host that has run 1 simulated minute
//   BM_Tick_AfterHistory/minutes:1440  a host that has run 24 simulated hours
//
// Each repetition builds its host and plays the history untimed, then times the next simulated
// minute (7,200 frames, the timers firing as they fall due) and reports the time per frame. The
// iteration count is fixed, so that the 24-hour history is played once per repetition and never
// for Google Benchmark's search for an iteration count.
#include <benchmark/benchmark.h>

#include "BenchStart.h"
#include "BenchSupport.h"

namespace {

constexpr std::int64_t kTimedFrames = 7200; // one simulated minute

void BM_Tick_AfterHistory(benchmark::State& state) {
    const double minutes = static_cast<double>(state.range(0));
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::StartTrainingSession(host, 1); // plays the first simulated second
    host.runFor(minutes * 60.0 - 1.0);
    bench::Expect(host, host.frame() == static_cast<std::int64_t>(minutes * 60.0 * 120.0),
                  "the history did not run for the asked time");
    const std::int64_t gravityBefore = host.stats().gravityChanges;
    const std::int64_t actionsBefore = host.stats().actionsRun;
    bench::MarkStart(state);
    for (auto _ : state) {
        host.step(1);
    }
    // The timed minute is a training minute: the auto air roll went in and the timers fired.
    bench::Expect(host, host.carInput(0).roll != 0.0f, "the auto air roll was not injected");
    bench::Expect(host, host.stats().actionsRun > actionsBefore || host.stats().gravityChanges > gravityBefore,
                  "no timer fired in the timed minute");
}
BENCHMARK(BM_Tick_AfterHistory)->ArgName("minutes")->Arg(1)->Arg(1440)->Iterations(kTimedFrames);

} // namespace
