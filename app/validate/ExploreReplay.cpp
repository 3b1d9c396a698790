// SPDX-License-Identifier: MIT
// Plays of a session each in a process forked for it, so that what one play does to the process
// (a crash, a hang, a one-time change) reaches no other: how a crash's session is found again
// and shrunk, and how every failure's script is replayed before it is handed back (see Explore.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "CheckSupport.h"
#include "Explore.h"

namespace varnex::validate {

namespace {

using Clock = std::chrono::steady_clock;

// The host seeds a failure's script is also replayed with, after its own: a failure that shows
// with one and not another depends on what the seed draws.
constexpr std::uint64_t kOtherSeeds[] = {1, 2};

// A violation as the child writes it on its pipe: numbers on the first line, the text after it.
std::string Encode(const Violation& violation, double waited) {
    std::ostringstream out;
    out.precision(17);
    out << static_cast<std::size_t>(violation.invariant) << ' ' << violation.line << ' ' << violation.frames << ' '
        << violation.seconds << ' ' << waited << '\n'
        << violation.what;
    return out.str();
}

bool Decode(const std::string& text, Outcome& outcome) {
    std::istringstream in(text);
    std::size_t invariant = 0;
    Violation violation;
    if (!(in >> invariant >> violation.line >> violation.frames >> violation.seconds >> outcome.waited) || invariant >= kInvariantCount) {
        return false;
    }
    violation.invariant = static_cast<Invariant>(invariant);
    const std::size_t newline = text.find('\n');
    violation.what = newline == std::string::npos ? "" : text.substr(newline + 1);
    outcome.violation = std::move(violation);
    return true;
}

// The child's side: the play, its first violation on the pipe, then the end of the process.
[[noreturn]] void PlayInChild(const Shape& shape, const Session& session, std::uint64_t seed, const std::vector<Invariant>& watched,
                              int pipe, Explored& explored) {
    const auto waitedBefore = RunQueueSeconds();
    const auto found = Play(shape, session, seed, explored, watched);
    const auto waitedAfter = RunQueueSeconds();
    if (found) {
        const std::string text = Encode(*found, waitedBefore && waitedAfter ? *waitedAfter - *waitedBefore : 0.0);
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(pipe, text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    std::fflush(nullptr);
    _exit(0);
}

// Whether a replay showed the same failure: the same invariant, and for a slow callback one
// still over the limit once the time its game thread waited for a processor is taken off.
bool Same(const Shape& shape, const Outcome& outcome, Invariant invariant) {
    if (!outcome.violation || outcome.violation->invariant != invariant) {
        return false;
    }
    return invariant != Invariant::CallbackTime ||
           outcome.violation->seconds - outcome.waited > kOverBudgetFactor * shape.callbackBudgetSeconds;
}

std::string SeedList(const std::vector<std::uint64_t>& seeds) {
    std::string text;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == seeds.size() ? " and " : ", ") + std::to_string(seeds[i]);
    }
    return text;
}

std::string Where(const Session& session, const Violation& violation) {
    if (violation.line == kAtLoad) {
        return "as the plug-in loaded";
    }
    if (violation.line >= session.lines.size()) {
        return "at the end of the session, once everything was unloaded";
    }
    return "at line " + std::to_string(violation.line + 1) + " (" + session.lines[violation.line].substr(0, 80) + ")";
}

} // namespace

LineResult Broken(const Violation& violation, const Session& session) {
    return LineResult{InvariantName(violation.invariant), Verdict::Fail, "", InvariantPromise(violation.invariant),
                      Where(session, violation) + ": " + violation.what, ""};
}

std::optional<double> RunQueueSeconds() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (!(stat >> running >> waiting)) {
        return std::nullopt;
    }
    return static_cast<double>(waiting) / 1e9;
}

Outcome PlayApart(const Shape& shape, const Session& session, std::uint64_t seed, const std::vector<Invariant>& watched, double seconds) {
    Outcome outcome;
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0) {
        outcome.death = std::string("could not be played: ") + std::strerror(errno);
        return outcome;
    }
    // How far the play got, in memory the child shares: the line a crash or a hang happened at.
    void* shared = mmap(nullptr, sizeof(Explored), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Explored local;
    Explored& explored = shared == MAP_FAILED ? local : *new (shared) Explored();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipes[0]);
        PlayInChild(shape, session, seed, watched, pipes[1], explored);
    }
    close(pipes[1]);
    struct Unmap {
        void* at;
        ~Unmap() {
            if (at != MAP_FAILED) {
                munmap(at, sizeof(Explored));
            }
        }
    } unmap{shared};
    if (child < 0) {
        close(pipes[0]);
        outcome.death = std::string("could not be played: ") + std::strerror(errno);
        return outcome;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string text;
    int status = 0;
    bool open = true;
    while (true) {
        if (open) {
            pollfd fd{pipes[0], POLLIN, 0};
            if (poll(&fd, 1, 2) > 0) {
                char buffer[4096];
                const ssize_t n = read(pipes[0], buffer, sizeof buffer);
                open = n > 0;
                text.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
        } else {
            usleep(2000);
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            break;
        }
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            outcome.line = explored.line;
            outcome.tooLong = true;
            outcome.death = "ran longer than " + Fixed(seconds, 1) + " s";
            close(pipes[0]);
            return outcome;
        }
    }
    for (char buffer[4096]; open;) {
        const ssize_t n = read(pipes[0], buffer, sizeof buffer);
        open = n > 0;
        text.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(pipes[0]);
    outcome.line = explored.line;
    if (WIFSIGNALED(status)) {
        outcome.death = std::string("died of signal ") + strsignal(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
        outcome.death = "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (!text.empty() && !Decode(text, outcome)) {
        outcome.violation.reset();
    }
    return outcome;
}

namespace {
// Starts each script of a pack, the invariant's name after it; no line of a script starts so, as
// a script's comment lines start "// " and its console lines never with "//".
constexpr const char* kScriptMark = "//--- ";
} // namespace

std::string PackScripts(const std::vector<std::pair<std::string, std::string>>& scripts) {
    std::string text;
    for (const auto& [invariant, script] : scripts) {
        text += kScriptMark + invariant + "\n" + script + (script.ends_with('\n') ? "" : "\n");
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> UnpackScripts(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> scripts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kScriptMark, 0) == 0) {
            scripts.emplace_back(line.substr(std::strlen(kScriptMark)), "");
        } else if (!scripts.empty()) {
            scripts.back().second += line + "\n";
        }
    }
    return scripts;
}

std::string ReplaysText(int again, int replays) {
    return "replays " + std::to_string(again) + " of " + std::to_string(replays) +
           (again < replays ? ": the plug-in does not behave the same with the same seed" : "");
}

Replayed ReplayApart(const Shape& shape, const Session& session, std::uint64_t seed, Invariant invariant, double seconds) {
    Replayed replayed;
    for (int i = 0; i < kReplays; ++i) {
        Outcome outcome = PlayApart(shape, session, seed, {invariant}, seconds);
        if (Same(shape, outcome, invariant)) {
            ++replayed.again;
            if (!replayed.first) {
                replayed.first = std::move(outcome.violation);
            }
        }
    }
    for (const std::uint64_t other : kOtherSeeds) {
        const std::uint64_t otherSeed = seed + other;
        (Same(shape, PlayApart(shape, session, otherSeed, {invariant}, seconds), invariant) ? replayed.failsWith : replayed.passesWith)
            .push_back(otherSeed);
    }
    return replayed;
}

std::string Replayed::text() const {
    std::string said = ReplaysText(again, kReplays);
    if (again < kReplays) {
        return said; // what other seeds do says nothing then
    }
    if (passesWith.empty()) {
        return said + "; with seed" + (failsWith.size() == 1 ? " " : "s ") + SeedList(failsWith) + " too";
    }
    return said + "; not with seed" + (passesWith.size() == 1 ? " " : "s ") + SeedList(passesWith) + ": the verdict depends on the seed";
}

} // namespace varnex::validate
