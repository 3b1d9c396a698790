// The suite's entry: Google Benchmark's usual command line, the usual console output, and after it
// a summary of the ratios and rates that have goals (see bench/README.md). A case left out by
// --benchmark_filter shows as "not run" there.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Figure {
    double realNs = 0.0; // real time per iteration
    std::map<std::string, double> counters;
};

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            keep(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printSummary(GetOutputStream());
    }

private:
    // With repetitions the median stands for the case; without, its one run.
    void keep(const Run& run) {
        if (run.error_occurred) {
            return;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) {
            return;
        }
        std::string key = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
            key += "/" + run.run_name.args;
        }
        if (run.run_type == Run::RT_Iteration && medians_.count(key) != 0) {
            return;
        }
        if (median) {
            medians_[key] = true;
        }
        Figure figure;
        figure.realNs = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        for (const auto& [name, counter] : run.counters) {
            figure.counters[name] = counter.value;
        }
        figures_[key] = figure;
    }

    const Figure* find(const std::string& key) const {
        const auto it = figures_.find(key);
        return it == figures_.end() ? nullptr : &it->second;
    }

    // Real time of one look-up: the case's time per iteration over its look-ups per iteration.
    static double perLookup(const Figure& figure) {
        const auto it = figure.counters.find("lookups");
        return it == figure.counters.end() || it->second <= 0.0 ? 0.0 : figure.realNs / it->second;
    }

    static std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
        char text[160];
        std::snprintf(text, sizeof text, pattern, a, b, c);
        return text;
    }

    void row(std::ostream& out, const std::string& what, const std::string& measured, const std::string& goal,
             bool measuredAtAll, bool met) const {
        out << "| " << what << " | " << (measuredAtAll ? measured : "not run") << " | " << goal << " | "
            << (measuredAtAll ? (met ? "yes" : "NO") : "-") << " |\n";
    }

    void printSummary(std::ostream& out) const {
        out << "\nSummary (real time per iteration; memory: scripts/bench runs varnex_session_memory)\n\n"
            << "| figure | this run | goal | met |\n|---|---|---|---|\n";
        {
            const Figure* full = find("BM_Tick_Injection");
            const Figure* floor = find("BM_Tick_HostFloor");
            const bool ran = full != nullptr && floor != nullptr;
            const double ratio = ran ? full->realNs / floor->realNs : 0.0;
            row(out, "full injection tick / host cost floor",
                ran ? format("%.2f (%.0f ns / %.0f ns)", ratio, full->realNs, floor->realNs) : "", "at most 1.3", ran,
                ratio <= 1.3);
        }
        {
            const Figure* setting = find("BM_SettingLookup");
            const Figure* map = find("BM_PlainMapLookup");
            const bool ran = setting != nullptr && map != nullptr && perLookup(*setting) > 0.0 && perLookup(*map) > 0.0;
            const double ratio = ran ? perLookup(*setting) / perLookup(*map) : 0.0;
            row(out, "one setting look-up (getCvar + read) / plain map look-up",
                ran ? format("%.2f (%.1f ns / %.1f ns)", ratio, perLookup(*setting), perLookup(*map)) : "", "at most 1.5",
                ran, ratio <= 1.5);
        }
        for (const auto& [cars, goal] : {std::pair<int, double>{8, 3600.0}, std::pair<int, double>{1, 25000.0}}) {
            const Figure* hour = find("BM_SimulatedHour/cars:" + std::to_string(cars));
            const auto counter = hour != nullptr ? hour->counters.find("sim_s_per_wall_s") : std::map<std::string, double>::const_iterator{};
            const bool ran = hour != nullptr && counter != hour->counters.end();
            const double rate = ran ? counter->second : 0.0;
            row(out, "simulated time, " + std::to_string(cars) + (cars == 1 ? " car" : " cars"),
                ran ? format("%.0f simulated s per wall s", rate) : "",
                "at least " + format("%.0f", goal), ran, rate >= goal);
        }
        out.flush();
    }

    std::map<std::string, Figure> figures_;
    std::map<std::string, bool> medians_;
};

} // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
    std::fprintf(stderr, "***WARNING*** varnex_bench was built without optimization (no NDEBUG): its figures "
                         "are not the release build's.\n");
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Color
                                                        : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
