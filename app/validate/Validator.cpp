// SPDX-License-Identifier: MIT
// Running the checks: each in its own process (CheckProcess.h), as many at once as the jobs
// allow, one verdict line each in the order of the checks, a summary, and the reports.
#include "Validator.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include <re2/re2.h>

#include "CheckProcess.h"
#include "Checks.h"
#include "Explore.h"
#include "Sandbox.h"
#include "output/TextOutput.h"
#include "ValidateFollowUps.h"
#include "ValidateReports.h"
#include "WriteWatch.h"

namespace varnex::validate {

namespace {

// The signal that asked the run to stop; 0 while none has.
volatile std::sig_atomic_t gStopSignal = 0;

// Which checks the --only and --skip patterns select; nothing, with an error line on standard
// error, when a pattern is malformed or they select no check.
std::optional<std::vector<bool>> Select(const ValidateOptions& options, const std::vector<Check>& checks) {
    re2::RE2::Options quiet;
    quiet.set_log_errors(false);
    const re2::RE2 only(options.only.empty() ? ".*" : options.only, quiet);
    const re2::RE2 skip(options.skip.empty() ? "$^" : options.skip, quiet);
    for (const re2::RE2* pattern : {&only, &skip}) {
        if (!pattern->ok()) {
            std::fprintf(stderr, "varnex validate: bad --only or --skip pattern: %s\n", pattern->error().c_str());
            return std::nullopt;
        }
    }
    std::vector<bool> selected(checks.size());
    bool any = false;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        selected[i] = re2::RE2::PartialMatch(checks[i].id, only) && !re2::RE2::PartialMatch(checks[i].id, skip);
        any = any || selected[i];
    }
    if (!any) {
        std::fprintf(stderr, "varnex validate: --only %s%s selects no check (see --list)\n",
                     options.only.empty() ? "(all)" : ("\"" + options.only + "\"").c_str(),
                     options.skip.empty() ? "" : (" with --skip \"" + options.skip + "\"").c_str());
        return std::nullopt;
    }
    return selected;
}

// "PASS    record        FIGURE", with what was expected and found for a failure or a warning,
// and what was measured last. The figures quote the plug-in's own texts: the line is escaped for
// the terminal, so that no text of a plug-in can start a line of its own.
std::string ReportLine(const std::string& checkId, const CheckResult& result) {
    std::string line = std::string(VerdictName(result.verdict));
    line.resize(8, ' ');
    std::string id = checkId;
    id.resize(13, ' ');
    line += id + " " + (result.verdict == Verdict::Skip ? result.actual : result.figure);
    if (Failed(result.verdict) || result.verdict == Verdict::Warn) {
        line += (result.figure.empty() ? "" : "; ") + std::string("expected ") + result.expected + "; got " + result.actual;
    }
    if (!result.measured.empty()) {
        line += " | measured: " + result.measured;
    }
    return app::TerminalText(line);
}

CheckResult AsResult(const LineResult& line) {
    return CheckResult{line.verdict, line.figure, line.expected, line.actual, "", 0, 0.0, {}};
}

// A failed line's script: printed, each of its lines escaped, and written into the repro folder
// when there is one. False when it could not be written there.
bool ShowScript(const ValidateOptions& options, const std::string& checkId, const LineResult& line) {
    std::string path;
    bool written = true;
    if (!options.reproDir.empty()) {
        path = options.reproDir + "/" + checkId + "-" + line.id + ".cfg";
        std::ofstream out(path, std::ios::trunc);
        out << line.script;
        out.flush();
        written = static_cast<bool>(out);
    }
    std::printf("    the shortest session found, as a console script%s:\n", path.empty() ? "" : (" (" + app::TerminalText(path) + ")").c_str());
    std::size_t start = 0;
    while (start < line.script.size()) {
        const std::size_t end = std::min(line.script.find('\n', start), line.script.size());
        std::printf("    %s\n", app::TerminalText(line.script.substr(start, end - start)).c_str());
        start = end + 1;
    }
    if (!written) {
        std::fprintf(stderr, "varnex validate: %s: cannot write the script\n", app::TerminalText(path).c_str());
    }
    return written;
}

// A failed check's standard error, printed under its line, each line indented; and for a failed
// check with no script, its line and that output written into the repro folder as
// CHECK-failure.txt, so that a failure always leaves something there. False when it could not
// be written.
bool ShowFailure(const ValidateOptions& options, const std::string& checkId, const CheckResult& result) {
    if (!result.errorOutput.empty()) {
        std::printf("    the check's standard error (at most %zu KiB, its head and its tail):\n", kErrorOutputBytes / 1024);
        std::size_t start = 0;
        while (start < result.errorOutput.size()) {
            const std::size_t end = std::min(result.errorOutput.find('\n', start), result.errorOutput.size());
            std::printf("    | %s\n", result.errorOutput.substr(start, end - start).c_str());
            start = end + 1;
        }
    }
    if (!Failed(result.verdict)) {
        return true;
    }
    // A fixed check plays no console session, so no script can replay it: what runs it again.
    const bool session = checkId == "explore" || checkId == "replay";
    const std::string why = checkId == "memcheck" ? " plays one fixed script under valgrind, not a shrunk session"
                                                  : " plays no console session";
    const std::string again = session ? "" : "no console script replays this: " + checkId + why + "; varnex validate " +
                                                 app::ShellQuote(options.plugin) + " --only '^" + checkId + "$' --seed " +
                                                 std::to_string(options.seed) + " with the same figures runs it again";
    if (!session) {
        std::printf("    %s\n", app::TerminalText(again).c_str());
    }
    if (options.reproDir.empty()) {
        return true;
    }
    const std::string path = options.reproDir + "/" + checkId + "-failure.txt";
    std::ofstream out(path, std::ios::trunc);
    out << ReportLine(checkId, result) << "\n" << (session ? "" : again + "\n");
    if (!result.errorOutput.empty()) {
        out << "\nthe check's standard error:\n" << result.errorOutput << "\n";
    }
    out.flush();
    if (!out) {
        std::fprintf(stderr, "varnex validate: %s: cannot write the failure\n", app::TerminalText(path).c_str());
        return false;
    }
    return true;
}

// The context of check `index`: each check gets a seed of its own, derived from the run's.
CheckContext ContextFor(const ValidateOptions& options, std::size_t index, int parts) {
    CheckContext context{options.plugin, options.companion, options.seed + index * 0x9E3779B97F4A7C15ull, options.figures,
                         options.script};
    context.parts = parts;
    return context;
}

// One run of the selected checks: starts them as the jobs allow (a check that measures time
// with nothing beside it), reaps them, and prints each result in the order of the checks as
// soon as every check before it is printed.
class CheckRun {
public:
    CheckRun(const ValidateOptions& options, const std::vector<Check>& checks, std::vector<bool> selected)
        : options_(options), checks_(checks), selected_(std::move(selected)), results_(checks_.size()),
          partResults_(checks_.size()), jobs_(static_cast<std::size_t>(std::max(options.jobs, 1))) {}

    // Runs every check to its end, or until a stop is asked for: then every check still running
    // is abandoned (its processes killed, its scratch folder removed) and nothing more starts.
    void run() {
        while (printed_ < checks_.size()) {
            if (gStopSignal != 0) {
                for (Running& running : running_) {
                    Abandon(running);
                }
                running_.clear();
                return;
            }
            startReady();
            printReady();
            if (running_.empty()) {
                continue;
            }
            std::vector<pollfd> fds;
            for (const Running& r : running_) {
                fds.push_back(pollfd{r.channel, POLLIN, 0});
            }
            poll(fds.data(), fds.size(), 20);
            reapFinished();
            printReady();
        }
        // The watch over the files every check's process wrote, as a line of its own.
        print("writes", WritesResult(watched_));
        std::fflush(stdout);
    }

    const std::vector<Ran>& ran() const { return ran_; }
    int passed() const { return passed_; }
    int failed() const { return failed_; }
    int skipped() const { return skipped_; }
    int warned() const { return warned_; }
    bool scriptsWritten() const { return scriptsWritten_; }

private:
    bool mayStart(std::size_t index) const {
        const bool aloneRunning = std::any_of(running_.begin(), running_.end(), [&](const Running& r) { return checks_[r.index].alone; });
        return running_.size() < jobs_ && !aloneRunning && (!checks_[index].alone || running_.empty());
    }

    void startReady() {
        if (!earlyStarted_) {
            earlyStarted_ = true;
            for (std::size_t i = 0; i < checks_.size(); ++i) {
                if (checks_[i].early && selected_[i] && mayStart(i)) {
                    startCheck(i);
                    started_.insert(i);
                }
            }
        }
        while (next_ < checks_.size()) {
            if (started_.count(next_) != 0) {
                ++next_;
                continue;
            }
            if (!selected_[next_]) {
                results_[next_] = CheckResult{Verdict::Skip, "", "", "not selected", "", 0, 0.0};
                ++next_;
                continue;
            }
            if (!mayStart(next_)) {
                return;
            }
            startCheck(next_++);
        }
    }

    // Starts a check, split into one part per job when it can be split.
    void startCheck(std::size_t index) {
        const int parts = checks_[index].merge != nullptr ? static_cast<int>(jobs_) : 1;
        partResults_[index].assign(static_cast<std::size_t>(parts), std::nullopt);
        CheckContext context = ContextFor(options_, index, parts);
        for (int part = 0; part < parts; ++part) {
            context.part = part;
            Running started;
            started.index = index;
            started.part = part;
            if (Start(checks_[index], context, started)) {
                running_.push_back(std::move(started));
            } else {
                partResults_[index][static_cast<std::size_t>(part)] =
                    CheckResult{Verdict::Crash, "", "a process for the check", std::strerror(errno), "", 0, 0.0};
            }
        }
        // A check none of whose parts could start is complete now.
        completeIfDone(index);
    }

    void reapFinished() {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Running> followUps;
        for (auto it = running_.begin(); it != running_.end();) {
            std::optional<CheckResult> result = Reap(*it, now, options_.figures);
            if (!result) {
                ++it;
                continue;
            }
            const std::size_t index = it->index;
            watched_.push_back(WatchedCheck{index, it->part, checks_[index].id, it->writes});
            const bool followUp = it->followUp;
            const int part = it->part;
            it = running_.erase(it);
            if (followUp) {
                awaited_.at(index).followUps[static_cast<std::size_t>(part)] = std::move(*result);
                completeAwaited(index);
            } else if (!startFollowUps(index, *result, followUps)) {
                partResults_[index][static_cast<std::size_t>(part)] = std::move(*result);
                completeIfDone(index);
            }
        }
        for (Running& followUp : followUps) {
            running_.push_back(std::move(followUp));
        }
    }

    // What a check's result waits for before it is complete: the processes started to play its
    // failure again (see startFollowUps), each one's result as it comes.
    struct Awaited {
        CheckResult result;
        std::vector<std::optional<CheckResult>> followUps;
    };


    // Every failure is played again before it is handed back, in check processes of their own:
    // a crashed or hung exploration's session is found again and shrunk (CheckExploreCrash); the
    // scripts of the invariants it found broken are replayed (CheckExploreReplays); a failed or
    // crashed fixed check runs again with its seed and with others. False when none applies (a
    // pass; a timeout of a fixed check, which would take as long again; a check split into
    // parts, one that measures time (tick-budget, callback-time: a busy machine changes what it
    // measures, and it judges three runs itself), or memcheck, which takes long; --replay, which
    // plays its script in fresh processes itself).
    bool startFollowUps(std::size_t index, CheckResult& result, std::vector<Running>& started) {
        static const Check kCrashFollowUp{"explore", "", CheckExploreCrash};
        static const Check kReplaysFollowUp{"explore", "", CheckExploreReplays};
        const Check& check = checks_[index];
        std::vector<std::pair<const Check*, CheckContext>> plays;
        if (std::string(check.id) == "explore") {
            if ((result.verdict == Verdict::Crash || result.verdict == Verdict::Timeout) && !result.session.empty()) {
                CheckContext context = ContextFor(options_, index, 1);
                context.script = result.session + (result.verdict == Verdict::Timeout ? " hang" : "");
                plays.emplace_back(&kCrashFollowUp, context);
            }
            std::vector<std::pair<std::string, std::string>> scripts;
            for (const LineResult& line : result.lines) {
                if (line.verdict == Verdict::Fail && !line.script.empty()) {
                    scripts.emplace_back(line.id, line.script);
                }
            }
            if (!scripts.empty()) {
                CheckContext context = ContextFor(options_, index, 1);
                context.script = PackScripts(scripts);
                plays.emplace_back(&kReplaysFollowUp, context);
            }
        } else if ((result.verdict == Verdict::Fail || result.verdict == Verdict::Crash) && !check.alone && check.merge == nullptr &&
                   !check.early && std::string(check.id) != "replay" && std::string(check.id) != "callback-time") {
            plays.emplace_back(&check, ContextFor(options_, index, 1));
            for (const std::uint64_t other : kOtherRunSeeds) {
                ValidateOptions seeded = options_;
                seeded.seed = options_.seed + other;
                plays.emplace_back(&check, ContextFor(seeded, index, 1));
            }
        }
        if (plays.empty()) {
            return false;
        }
        Awaited& awaited = awaited_[index];
        awaited = Awaited{std::move(result), std::vector<std::optional<CheckResult>>(plays.size())};
        for (std::size_t slot = 0; slot < plays.size(); ++slot) {
            Running followUp;
            followUp.index = index;
            followUp.part = static_cast<int>(slot);
            followUp.followUp = true;
            if (Start(*plays[slot].first, plays[slot].second, followUp)) {
                started.push_back(std::move(followUp));
            } else {
                awaited.followUps[slot] = CheckResult{Verdict::Crash, "", "a process for the check", std::strerror(errno), "", 0, 0.0};
            }
        }
        completeAwaited(index); // complete now when none could start
        return true;
    }

    // A check whose follow-ups all ended: its result with what they found.
    void completeAwaited(std::size_t index) {
        Awaited& awaited = awaited_.at(index);
        if (!std::all_of(awaited.followUps.begin(), awaited.followUps.end(), [](const auto& r) { return r.has_value(); })) {
            return;
        }
        CheckResult result = std::move(awaited.result);
        std::vector<CheckResult> followUps;
        for (auto& followUp : awaited.followUps) {
            followUps.push_back(std::move(*followUp));
        }
        awaited_.erase(index);
        if (std::string(checks_[index].id) != "explore") {
            result = WithReruns(std::move(result), followUps, options_.seed);
        } else {
            std::size_t next = 0;
            if (result.verdict == Verdict::Crash || result.verdict == Verdict::Timeout) {
                result = WithFollowUp(std::move(result), followUps[next++]);
            }
            if (next < followUps.size()) {
                result = WithReplays(std::move(result), followUps[next]);
            }
        }
        partResults_[index][0] = std::move(result);
        completeIfDone(index);
    }

    // The check's result once every part has one: the part's own, or the parts merged.
    void completeIfDone(std::size_t index) {
        const auto& parts = partResults_[index];
        if (results_[index] || !std::all_of(parts.begin(), parts.end(), [](const auto& r) { return r.has_value(); })) {
            return;
        }
        if (parts.size() == 1) {
            results_[index] = *parts[0];
            return;
        }
        std::vector<CheckResult> all;
        double longest = 0.0;
        for (const auto& r : parts) {
            all.push_back(*r);
            longest = std::max(longest, r->seconds);
        }
        results_[index] = checks_[index].merge(all, ContextFor(options_, index, static_cast<int>(parts.size())));
        results_[index]->seconds = longest;
    }

    void printReady() {
        while (printed_ < checks_.size() && results_[printed_]) {
            const Check& check = checks_[printed_];
            const CheckResult& result = *results_[printed_];
            print(check.id, result);
            const bool scripted = std::any_of(result.lines.begin(), result.lines.end(), [](const LineResult& line) { return !line.script.empty(); });
            if (!scripted) {
                scriptsWritten_ = ShowFailure(options_, check.id, result) && scriptsWritten_;
            }
            if (!result.script.empty()) {
                scriptsWritten_ = ShowScript(options_, check.id, LineResult{"crash", result.verdict, "", "", "", result.script}) && scriptsWritten_;
            }
            for (const LineResult& line : result.lines) {
                CheckResult lineResult = AsResult(line);
                lineResult.seconds = result.seconds;
                print(line.id, lineResult);
                if (!line.script.empty()) {
                    scriptsWritten_ = ShowScript(options_, check.id, line) && scriptsWritten_;
                }
            }
            std::fflush(stdout);
            ++printed_;
        }
    }

    void print(const std::string& id, const CheckResult& result) {
        std::printf("%s\n", ReportLine(id, result).c_str());
        if (Failed(result.verdict)) {
            ++failed_;
        } else if (result.verdict == Verdict::Skip) {
            ++skipped_;
        } else {
            ++passed_;
            warned_ += result.verdict == Verdict::Warn ? 1 : 0;
        }
        ran_.push_back(Ran{id, result});
    }

    const ValidateOptions& options_;
    const std::vector<Check>& checks_;
    const std::vector<bool> selected_;
    std::vector<std::optional<CheckResult>> results_;
    // A check split into parts: each part's result, as it comes.
    std::vector<std::vector<std::optional<CheckResult>>> partResults_;
    std::map<std::size_t, Awaited> awaited_; // a failed check's result, while its failure is played again
    const std::size_t jobs_;
    std::vector<Running> running_;
    std::vector<WatchedCheck> watched_; // what each check's process wrote, as each ends
    std::size_t next_ = 0;    // the next check to start
    bool earlyStarted_ = false;
    std::set<std::size_t> started_; // the early checks, started before their turn
    std::size_t printed_ = 0; // lines printed so far, in the order of the checks
    std::vector<Ran> ran_;
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
    int warned_ = 0;
    bool scriptsWritten_ = true;
};

// What --replay runs instead of the checks.
const std::vector<Check>& ReplayChecks() {
    static const std::vector<Check> checks = {
        {"replay", "the session of a console script, with every invariant of the exploration watched", CheckReplay},
    };
    return checks;
}

} // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Warn: return "WARN";
    case Verdict::Skip: return "SKIP";
    case Verdict::Crash: return "CRASH";
    case Verdict::Timeout: return "TIMEOUT";
    }
    return "?";
}

void RequestStop(int signal) noexcept { gStopSignal = signal; }

int RunValidate(const ValidateOptions& options) {
    const std::vector<Check>& checks = options.replayPath.empty() ? AllChecks() : ReplayChecks();
    if (options.list) {
        for (const Check& check : checks) {
            std::printf("%-13s %s\n", check.id, check.description.c_str());
        }
        std::printf("%-13s %s\n", "writes", kWritesDescription);
        return 0;
    }
    std::optional<std::vector<bool>> selected = Select(options, checks);
    if (!selected) {
        return 2;
    }
    std::printf("validating %s with seed %llu%s\n", app::TerminalText(options.plugin).c_str(), static_cast<unsigned long long>(options.seed),
                options.seedGiven ? "" : " (repeat with --seed)");
    // What the checks' sandbox cannot confine on this kernel, so that no report claims it.
    if (const std::string note = SandboxNote(); !note.empty()) {
        std::printf("%s\n", note.c_str());
    }
    std::fflush(stdout);

    CheckRun run(options, checks, std::move(*selected));
    run.run();
    if (const int signal = gStopSignal; signal != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "varnex validate: stopped by SIG%s before every check had run; no verdict\n", sigabbrev_np(signal));
        return 128 + signal;
    }
    if (run.warned() > 0) {
        std::printf("%d check%s passed with a warning\n", run.warned(), run.warned() == 1 ? "" : "s");
    }
    std::printf("%s: %d passed, %d failed, %d skipped\n", run.failed() == 0 ? "SUCCESS" : "FAILURE", run.passed(), run.failed(),
                run.skipped());
    std::fflush(stdout);
    bool written = run.scriptsWritten();
    if (!options.jsonPath.empty()) {
        written = WriteJson(options.jsonPath, options, run.ran(), run.passed(), run.failed(), run.skipped()) && written;
    }
    if (!options.junitPath.empty()) {
        written = WriteJunit(options.junitPath, run.ran(), run.failed(), run.skipped()) && written;
    }
    if (!written) {
        return 1;
    }
    return run.failed() == 0 ? 0 : 1;
}

} // namespace varnex::validate
