// SPDX-License-Identifier: MIT
// The suite's entry: Google Benchmark's usual command line and console output, and after it a
// summary of the figures that have goals (see bench/README.md).
//
// A ratio is only worth something when its two cases were timed side by side: on a shared
// machine the same case moves by half its time between moments. So the summary takes a ratio
// per repetition: each repetition of the first case against the repetitions of the second case
// that ran right before and right after it (by the time each timed run began; run the two cases
// with --benchmark_enable_random_interleaving and several repetitions, as scripts/bench does).
// It reports the median of those ratios with their spread (first to third quartile), and says
// that the spread is too wide to judge when the goal lies inside it. A rate is shown the same
// way, over the repetitions of its case, for reading: it has no goal, since it measures the
// machine as much as the host. A figure whose cases were left out shows as "not run".
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BenchStart.h"
#include "BenchSupport.h"

namespace {

// One timed run of a case: one repetition.
struct Sample {
    double startedS = 0.0; // when its timed run began (steady clock)
    double cpuNs = 0.0;   // CPU time per iteration (see keep())
    std::map<std::string, double> counters;
};

// The median and quartiles of a set of values.
struct Spread {
    std::size_t count = 0;
    double median = 0.0;
    double low = 0.0;  // first quartile
    double high = 0.0; // third quartile
};

double Quantile(const std::vector<double>& sorted, double q) {
    const double position = q * static_cast<double>(sorted.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

std::optional<Spread> SpreadOf(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    return Spread{values.size(), Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75)};
}

// The verdict for a spread against a goal: "yes" when the whole interquartile range meets it,
// "NO" when none of it does, otherwise that it cannot be judged. One repetition has no spread,
// so it is a figure, never a verdict.
enum class Goal { AtMost, AtLeast, Within, None };

std::string Verdict(const Spread& spread, Goal kind, double goal) {
    if (kind == Goal::None) {
        return "-";
    }
    if (spread.count < 3) {
        return "too few repetitions to judge";
    }
    bool allMeet = false;
    bool noneMeets = false;
    switch (kind) {
    case Goal::AtMost:
        allMeet = spread.high <= goal;
        noneMeets = spread.low > goal;
        break;
    case Goal::AtLeast:
        allMeet = spread.low >= goal;
        noneMeets = spread.high < goal;
        break;
    case Goal::Within: // |x - 1| <= goal
        allMeet = spread.low >= 1.0 - goal && spread.high <= 1.0 + goal;
        noneMeets = spread.high < 1.0 - goal || spread.low > 1.0 + goal;
        break;
    case Goal::None:
        break;
    }
    if (allMeet) {
        return "yes";
    }
    return noneMeets ? "NO" : "spread too wide to judge";
}

std::string Format(const char* pattern, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

    // Every run is kept for the summary. With repetitions the console shows only the
    // aggregates, as --benchmark_display_aggregates_only would (which would hide the repetitions
    // from this reporter too).
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            keep(run);
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
                shown.push_back(run);
                shown.back().counters.erase(bench::kStartCounter);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printSummary(GetOutputStream());
    }

private:
    // Every repetition counts; the aggregates are computed here, over the paired repetitions. A
    // case's cost is its thread's CPU time per iteration: on a shared machine the wall time also
    // holds the time the process waited for a core, which belongs to no case and would only
    // spread the ratios.
    void keep(const Run& run) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration) {
            return;
        }
        std::string key = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
            key += "/" + run.run_name.args;
        }
        Sample sample;
        sample.cpuNs = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        for (const auto& [name, counter] : run.counters) {
            sample.counters[name] = counter.value;
        }
        const auto started = sample.counters.find(bench::kStartCounter);
        sample.startedS = started != sample.counters.end() ? started->second : 0.0;
        samples_[key].push_back(std::move(sample));
    }

    const std::vector<Sample>* find(const std::string& key) const {
        const auto it = samples_.find(key);
        return it == samples_.end() || it->second.empty() ? nullptr : &it->second;
    }

    // A case's cost per unit: per iteration, or per look-up for the cases that count them.
    static double cost(const Sample& sample, bool perLookup) {
        if (!perLookup) {
            return sample.cpuNs;
        }
        const auto it = sample.counters.find("lookups");
        return it == sample.counters.end() || it->second <= 0.0 ? 0.0 : sample.cpuNs / it->second;
    }

    // Ratios of `top` over `bottom`, one per repetition of `top`: against the mean of the
    // repetitions of `bottom` that began right before and right after it.
    static std::vector<double> pairedRatios(const std::vector<Sample>& top, const std::vector<Sample>& bottom,
                                            bool perLookup) {
        std::vector<Sample> others = bottom;
        std::sort(others.begin(), others.end(), [](const Sample& a, const Sample& b) { return a.startedS < b.startedS; });
        std::vector<double> ratios;
        for (const Sample& sample : top) {
            const auto after = std::lower_bound(others.begin(), others.end(), sample.startedS,
                                                [](const Sample& s, double t) { return s.startedS < t; });
            double sum = 0.0;
            int count = 0;
            if (after != others.end()) {
                sum += cost(*after, perLookup);
                ++count;
            }
            if (after != others.begin()) {
                sum += cost(*std::prev(after), perLookup);
                ++count;
            }
            const double below = count > 0 ? sum / count : 0.0;
            const double above = cost(sample, perLookup);
            if (below > 0.0 && above > 0.0) {
                ratios.push_back(above / below);
            }
        }
        return ratios;
    }

    static std::optional<Spread> medianCost(const std::vector<Sample>& samples, bool perLookup) {
        std::vector<double> values;
        for (const Sample& sample : samples) {
            values.push_back(cost(sample, perLookup));
        }
        return SpreadOf(values);
    }

    static void row(std::ostream& out, const std::string& what, const std::string& measured, const std::string& goal,
                    const std::string& verdict) {
        out << "| " << what << " | " << measured << " | " << goal << " | " << verdict << " |\n";
    }

    void ratioRow(std::ostream& out, const std::string& what, const std::string& top, const std::string& bottom,
                  bool perLookup, Goal kind, double goal, const std::string& goalText, const char* unit,
                  double nsPerUnit = 1.0) const {
        const std::vector<Sample>* a = find(top);
        const std::vector<Sample>* b = find(bottom);
        if (a == nullptr || b == nullptr) {
            row(out, what, "not run", goalText, "-");
            return;
        }
        const std::optional<Spread> ratio = SpreadOf(pairedRatios(*a, *b, perLookup));
        const std::optional<Spread> costA = medianCost(*a, perLookup);
        const std::optional<Spread> costB = medianCost(*b, perLookup);
        if (!ratio || !costA || !costB) {
            row(out, what, "no usable repetition", goalText, "-");
            return;
        }
        std::string measured = Format("%.3f (%.3f to %.3f; ", ratio->median, ratio->low, ratio->high) +
                               std::to_string(ratio->count) + " pairs; " +
                               Format(unit, costA->median / nsPerUnit, costB->median / nsPerUnit) + ")";
        row(out, what, measured, goalText, Verdict(*ratio, kind, goal));
    }

    // A rate is for reading: it says as much about the machine as about the host, so it has no goal.
    void rateRow(std::ostream& out, int cars) const {
        const std::string what = "simulated time, " + std::to_string(cars) + (cars == 1 ? " car" : " cars");
        const std::vector<Sample>* hour = find("BM_SimulatedHour/cars:" + std::to_string(cars));
        if (hour == nullptr) {
            row(out, what, "not run", "-", "-");
            return;
        }
        std::vector<double> rates;
        for (const Sample& sample : *hour) {
            const auto it = sample.counters.find("sim_s_per_wall_s");
            if (it != sample.counters.end()) {
                rates.push_back(it->second);
            }
        }
        const std::optional<Spread> rate = SpreadOf(rates);
        if (!rate) {
            row(out, what, "no usable repetition", "-", "-");
            return;
        }
        row(out, what,
            Format("%.0f simulated s per wall s (%.0f to %.0f; ", rate->median, rate->low, rate->high) +
                std::to_string(rate->count) + " repetitions)",
            "none (for reading)", "-");
    }

    void printSummary(std::ostream& out) const {
        out << "\nSummary: medians over repetitions, first to third quartile in brackets (memory: scripts/bench)\n\n"
            << "| figure | this run | goal | met |\n|---|---|---|---|\n";
        ratioRow(out, "full injection tick / host cost floor", "BM_Tick_Injection", "BM_Tick_HostFloor", false,
                 Goal::AtMost, 1.1, "at most 1.1", "%.1f ns / %.1f ns");
        ratioRow(out, "one setting look-up as Aerilo makes it (getCvar by std::string + read) / plain map look-up",
                 "BM_SettingLookupString", "BM_PlainMapLookup", true, Goal::AtMost, 1.15, "at most 1.15",
                 "%.2f ns / %.2f ns");
        ratioRow(out, "one simulated hour, every timer on, 1 car / 432,000 host cost floor ticks",
                 "BM_SimulatedHour/cars:1", "BM_FloorHour", false, Goal::AtMost, 1.15, "at most 1.15",
                 "%.1f ms / %.1f ms", 1e6);
        ratioRow(out, "the same hour, 8 cars / 1 car", "BM_SimulatedHour/cars:8", "BM_SimulatedHour/cars:1", false,
                 Goal::AtMost, 8.0, "at most 8.0", "%.1f ms / %.1f ms", 1e6);
        ratioRow(out, "training tick after 24 h / after 1 min", "BM_Tick_AfterHistory/minutes:1440",
                 "BM_Tick_AfterHistory/minutes:1", false, Goal::Within, 0.05, "1 within 0.05", "%.1f ns / %.1f ns");
        ratioRow(out, "one look-up by a C string (getCvar(const char*) + read) / plain map look-up", "BM_SettingLookup",
                 "BM_PlainMapLookup", true, Goal::None, 0.0, "none (for reading)", "%.2f ns / %.2f ns");
        rateRow(out, 8);
        rateRow(out, 1);
        out.flush();
    }

    std::map<std::string, std::vector<Sample>> samples_;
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
