// SPDX-License-Identifier: MIT
// Console lines.
//
//   BM_ConsoleLine_Execute  one line through the parser and the statement runner, as a script or a
//                           plug-in's executeCommand runs it: host.execute("aerilo_auto_air_roll
//                           40"), with Aerilo loaded. From the second run on the value is already
//                           40, so the write changes nothing and calls no handler
//   BM_ConsoleLine_Parse    the parser alone on the same line: varnex::ParseConsoleLine
#include <benchmark/benchmark.h>

#include <string_view>

#include "BenchSupport.h"
#include "varnex/host/ConsoleParser.h"

namespace {

constexpr std::string_view kLine = "aerilo_auto_air_roll 40";

void BM_ConsoleLine_Execute(benchmark::State& state) {
    varnex::Host host(varnex::HostOptions{bench::kSeed});
    bench::LoadAerilo(host);
    const std::string origin = "bench";
    bool ok = true;
    for (auto _ : state) {
        ok = host.execute(kLine, origin) && ok;
    }
    bench::Expect(host, ok, "the console line failed");
    bench::Expect(host, host.setting("aerilo_auto_air_roll")->value == "40", "the console line did not set the value");
}
BENCHMARK(BM_ConsoleLine_Execute);

void BM_ConsoleLine_Parse(benchmark::State& state) {
    for (auto _ : state) {
        varnex::ParsedLine parsed = varnex::ParseConsoleLine(kLine);
        benchmark::DoNotOptimize(parsed);
    }
    const varnex::ParsedLine parsed = varnex::ParseConsoleLine(kLine);
    if (parsed.statements.size() != 1 || parsed.statements[0].size() != 2) {
        state.SkipWithError("the line did not parse into one statement of two words");
    }
}
BENCHMARK(BM_ConsoleLine_Parse);

} // namespace
