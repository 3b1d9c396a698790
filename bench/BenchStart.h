// SPDX-License-Identifier: MIT
// When a case's timed run began, for the summary's pairing of repetitions (see BenchMain.cpp).
// Apart from BenchSupport.h, which the session memory program uses without Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// The counter that says when a case's timed run began, in seconds of the steady clock. The
// summary pairs each repetition of a ratio's case with the repetitions of the other case that ran
// just before and after it, so that a ratio is taken of cases timed side by side; the console
// output leaves the counter out.
inline constexpr const char* kStartCounter = "started_s";

// Call right before a case's timed loop.
inline void MarkStart(benchmark::State& state) {
    state.counters[kStartCounter] = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace bench
