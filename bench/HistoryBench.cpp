// SPDX-License-Identifier: MIT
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
// Each repetition builds its host and plays the history untimed (the day takes about a second),
// then times the next ten simulated minutes (72,000 frames, the timers firing as they fall due)
// and reports the time per frame. The seed is the same every time, so every repetition of a case
// times the same ten minutes. The iteration count is fixed, so that Google Benchmark's search for
// one never plays a history.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchStart.h"
#include "BenchSupport.h"

namespace {

constexpr std::int64_t kTimedFrames = 72000; // ten simulated minutes

std::unique_ptr<varnex::Host> HostAfter(double minutes) {
    auto host = std::make_unique<varnex::Host>(varnex::HostOptions{bench::kSeed});
    bench::StartTrainingSession(*host, 1); // plays the first simulated second
    for (double left = minutes * 60.0 - 1.0; left > 0.0; left -= 3600.0) {
        host->runFor(left < 3600.0 ? left : 3600.0);
    }
    bench::Expect(*host, host->frame() == static_cast<std::int64_t>(minutes * 60.0 * 120.0),
                  "the history did not run for the asked time");
    return host;
}

void BM_Tick_AfterHistory(benchmark::State& state) {
    const double minutes = static_cast<double>(state.range(0));
    // One host at a time: a plug-in library is loaded by one host of a process only.
    const std::unique_ptr<varnex::Host> built = HostAfter(minutes);
    varnex::Host* host = built.get();
    const std::int64_t gravityBefore = host->stats().gravityChanges;
    const std::int64_t actionsBefore = host->stats().actionsRun;
    bench::MarkStart(state);
    for (auto _ : state) {
        host->step(1);
    }
    // The timed minutes are training minutes: the auto air roll went in and the timers fired.
    bench::Expect(*host, host->carInput(0).roll != 0.0f, "the auto air roll was not injected");
    bench::Expect(*host, host->stats().actionsRun > actionsBefore && host->stats().gravityChanges > gravityBefore,
                  "the timers did not fire in the timed minutes");
}
BENCHMARK(BM_Tick_AfterHistory)->ArgName("minutes")->Arg(1)->Arg(1440)->Iterations(kTimedFrames);

} // namespace
