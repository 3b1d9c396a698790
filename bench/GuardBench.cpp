// SPDX-License-Identifier: MIT
// What the guard around plug-in code costs per call, beside the calls it guards (BM_Tick_*):
//
//   BM_Guard_RuntimeCheck   the check after every call into a plug-in, frame calls included: the
//                           floating-point control state, the C locale of the process and of the
//                           thread, the C++ global locale, all as the reference has them
//   BM_Guard_FullCheck      the whole check, nothing changed: the snapshot's facts (one read of
//                           the thread's status file, each caught signal's action, the umask,
//                           the folder, descriptors 0 to 2), the interval timers and the resource
//                           limits, and the runtimes' state; after every call that is not a
//                           frame's, and for frames every fourth frame once 20 ms passed
//   BM_Guard_FrameCheck     the same without the runtimes' state, as the frames' check runs it
//
// The guard is built from its sources here (it is internal to libvarnex).
#include <benchmark/benchmark.h>

#include "ProcessGuard.h"

namespace {

void BM_Guard_RuntimeCheck(benchmark::State& state) {
    varnex::detail::ProcessGuard guard;
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard.runtimeChanged());
    }
}
BENCHMARK(BM_Guard_RuntimeCheck);

void BM_Guard_FullCheck(benchmark::State& state) {
    varnex::detail::ProcessGuard guard;
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard.restore());
    }
}
BENCHMARK(BM_Guard_FullCheck);

void BM_Guard_FrameCheck(benchmark::State& state) {
    varnex::detail::ProcessGuard guard;
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard.restore(false));
    }
}
BENCHMARK(BM_Guard_FrameCheck);

} // namespace
