// SPDX-License-Identifier: MIT
// Peak memory of one simulated training session: Aerilo loaded through the loader and enabled in
// freeplay with every timer on (random mode 3, gravity randomizer on, the default range delays),
// the player holding no roll, run for SECONDS of simulated time with the host options the varnex
// program runs with (its console log, chat and journal capacities; the journal is off). Prints the
// process's peak resident set (VmHWM from /proc/self/status) after the set-up and at the end,
// and what the host still keeps, as key=value pairs on one line:
//
//   varnex_session_memory [--keep LINES] [--trace FILE] [--plot FILE] [--report FILE] [--watch NAME]...
//                         [--mark REGEX]... SECONDS [CARS]
//
// --trace, --plot, --report, --watch and --mark record the session as the varnex program does
// (the same code): a trace row per frame written to FILE (/dev/null measures the memory without
// the disk), the plot's series, drawn to FILE at the end, the report's change points and lines,
// written to FILE at the end. The line also gives the wall time of the whole session (set-up,
// play and writing: wall_s) and of the writing at the end alone (write_s), and what the report
// holds (report_points, report_lines, report_marks, and the memory that takes, report_kb).
// --keep sets the console log, chat and journal capacities to LINES instead of the program's, to
// tell memory that the kept lines take from memory that anything else would take. A peak is per
// process: compare two sessions by running the program twice (scripts/bench runs 60 s and
// 86,400 s).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "program/ProgramHost.h"
#include "record/SessionPlot.h"
#include "record/SessionReport.h"
#include "record/SessionTrace.h"

namespace {

// A "Vm...:   1234 kB" line of /proc/self/status, in kB; -1 when it cannot be read.
long StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    varnex::HostOptions options = varnex::app::WithProgramCapacities({});
    options.seed = bench::kSeed;
    long keep = -1;
    bool keepGiven = false;
    varnex::app::TraceOptions record;
    std::string plotPath;
    std::string reportPath;
    int first = 1;
    while (first + 1 < argc && std::string(argv[first]).rfind("--", 0) == 0) {
        const std::string option = argv[first];
        const std::string value = argv[first + 1];
        if (option == "--keep") {
            keep = std::strtol(value.c_str(), nullptr, 10);
            keepGiven = true;
        } else if (option == "--trace") {
            record.tracePath = value;
        } else if (option == "--plot") {
            plotPath = value;
            record.plot = true;
        } else if (option == "--report") {
            reportPath = value;
            record.plot = true; // the report draws the plot too, as the program's does
        } else if (option == "--watch") {
            record.watch.push_back(value);
        } else if (option == "--mark") {
            if (const std::string why = varnex::app::CheckMarkPattern(value); !why.empty()) {
                std::fprintf(stderr, "varnex_session_memory: --mark %s: %s\n", value.c_str(), why.c_str());
                return 2;
            }
            record.marks.push_back(value);
        } else {
            break;
        }
        first += 2;
    }
    const int positional = argc - first;
    if (positional < 1 || positional > 2) {
        std::fprintf(stderr, "usage: varnex_session_memory [--keep LINES] [--trace FILE] [--plot FILE] [--report FILE] "
                             "[--watch NAME]... [--mark REGEX]... SECONDS [CARS]\n");
        return 2;
    }
    char* end = nullptr;
    const double seconds = std::strtod(argv[first], &end);
    const long cars = positional == 2 ? std::strtol(argv[first + 1], nullptr, 10) : 1;
    if (end == argv[first] || *end != '\0' || !(seconds >= 0.0) || cars < 1 || cars > 64 || (keepGiven && keep < 0)) {
        std::fprintf(stderr, "varnex_session_memory: expected SECONDS >= 0, CARS in 1..64 and LINES >= 0\n");
        return 2;
    }
    if (keep >= 0) {
        options.logCapacity = static_cast<std::size_t>(keep);
        options.chatCapacity = static_cast<std::size_t>(keep);
        options.journalCapacity = static_cast<std::size_t>(keep);
    }

    const auto started = bench::Clock::now();
    varnex::Host host(options);
    const bool recording = !record.tracePath.empty() || record.plot;
    varnex::app::SessionTrace trace(host, record);
    if (!trace.open()) {
        bench::Fail(host, "cannot open the trace file");
    }
    std::unique_ptr<varnex::app::SessionReport> report;
    if (!reportPath.empty()) {
        report = std::make_unique<varnex::app::SessionReport>(host, trace);
        std::string error;
        if (!report->open(reportPath, error)) {
            bench::Fail(host, "cannot open the report file: " + error);
        }
    }
    bench::StartTrainingSession(host, static_cast<int>(cars));
    if (report) {
        for (const varnex::PluginInfo& plugin : host.plugins()) {
            report->notePluginLoaded(plugin);
        }
    }
    const long setupKb = StatusKb("VmHWM");

    // In minutes, so that a long session does not hold one huge call; the rest at the end.
    double left = seconds;
    while (left >= 60.0) {
        host.runFor(60.0);
        left -= 60.0;
    }
    host.runFor(left);
    const auto writing = bench::Clock::now();
    if (!trace.finish() || (!plotPath.empty() && !varnex::app::WritePlot(host, trace, plotPath, plotPath))) {
        bench::Fail(host, "cannot write the trace or the plot");
    }
    if (report) {
        varnex::app::ReportHeader header;
        header.commandLine = "varnex_session_memory";
        header.seed = host.seed();
        header.plugins = host.plugins();
        header.summary = trace.summary();
        std::string error;
        if (!report->write(header, [&trace](std::ostream& out) { varnex::app::RenderPlot(trace, out, false); }, error)) {
            bench::Fail(host, "cannot write the report: " + error);
        }
    }
    const auto ended = bench::Clock::now();

    std::printf("seconds=%.0f cars=%ld recording=%d log_capacity=%zu hwm_setup_kb=%ld hwm_kb=%ld rss_kb=%ld log_lines=%zu chat_lines=%zu "
                "journal_entries=%zu pending_actions=%zu gravity_changes=%lld wall_s=%.3f write_s=%.3f report_points=%zu "
                "report_lines=%zu report_marks=%zu report_kb=%zu\n",
                seconds, cars, recording ? 1 : 0, options.logCapacity, setupKb, StatusKb("VmHWM"), StatusKb("VmRSS"), host.consoleLog().size(),
                host.chat().size(), host.journal().size(), host.pendingActions(),
                static_cast<long long>(host.stats().gravityChanges), bench::SecondsBetween(started, ended),
                bench::SecondsBetween(writing, ended), report ? report->changePoints() : 0, report ? report->lineCount() : 0,
                report ? report->markCount() : 0, report ? report->heldBytes() / 1024 : 0);
    // Unloaded while the trace that listens to the host still exists.
    for (const varnex::PluginInfo& plugin : host.plugins()) {
        host.unloadPlugin(plugin.name);
    }
    return 0;
}
