// Peak memory of one simulated training session: Aerilo loaded through the loader and enabled in
// freeplay with every timer on (random mode 3, gravity randomizer on, the default range delays),
// the player holding no roll, run for SECONDS of simulated time with the host's default options
// (the console log, chat and journal capacities included; the journal is off). Prints the
// process's peak resident set (VmHWM from /proc/self/status) after the set-up and at the end,
// and what the host still keeps, as key=value pairs on one line:
//
//   varnex_session_memory [--keep LINES] SECONDS [CARS]
//
// --keep sets the console log, chat and journal capacities to LINES instead of the defaults, to
// tell memory that the kept lines take from memory that anything else would take. A peak is per
// process: compare two sessions by running the program twice (scripts/bench runs 60 s and
// 86,400 s).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BenchSupport.h"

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
    varnex::HostOptions options;
    options.seed = bench::kSeed;
    long keep = -1;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--keep") {
        keep = std::strtol(argv[2], nullptr, 10);
        first = 3;
    }
    const int positional = argc - first;
    if (positional < 1 || positional > 2) {
        std::fprintf(stderr, "usage: varnex_session_memory [--keep LINES] SECONDS [CARS]\n");
        return 2;
    }
    char* end = nullptr;
    const double seconds = std::strtod(argv[first], &end);
    const long cars = positional == 2 ? std::strtol(argv[first + 1], nullptr, 10) : 1;
    if (end == argv[first] || *end != '\0' || !(seconds >= 0.0) || cars < 1 || cars > 64 || (first == 3 && keep < 0)) {
        std::fprintf(stderr, "varnex_session_memory: expected SECONDS >= 0, CARS in 1..64 and LINES >= 0\n");
        return 2;
    }
    if (keep >= 0) {
        options.logCapacity = static_cast<std::size_t>(keep);
        options.chatCapacity = static_cast<std::size_t>(keep);
        options.journalCapacity = static_cast<std::size_t>(keep);
    }

    varnex::Host host(options);
    bench::StartTrainingSession(host, static_cast<int>(cars));
    const long setupKb = StatusKb("VmHWM");

    // In minutes, so that a long session does not hold one huge call; the rest at the end.
    double left = seconds;
    while (left >= 60.0) {
        host.runFor(60.0);
        left -= 60.0;
    }
    host.runFor(left);

    std::printf("seconds=%.0f cars=%ld log_capacity=%zu hwm_setup_kb=%ld hwm_kb=%ld rss_kb=%ld log_lines=%zu chat_lines=%zu "
                "journal_entries=%zu pending_actions=%zu gravity_changes=%lld\n",
                seconds, cars, options.logCapacity, setupKb, StatusKb("VmHWM"), StatusKb("VmRSS"), host.consoleLog().size(),
                host.chat().size(), host.journal().size(), host.pendingActions(),
                static_cast<long long>(host.stats().gravityChanges));
    return 0;
}
