// SPDX-License-Identifier: MIT
// The exploration check: the probes and seeded random sessions within the budget, one result line
// per invariant, and for a broken one the shrunk session as a console script. Also the replay of
// such a script.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"
#include "Explore.h"

namespace varnex::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Random sessions after the probes, when the budget allows them all.
constexpr std::size_t kRandomSessions = 200;
// The most wall time shrinking one broken invariant's session may take (see Shrink), besides
// twice the budget: a safety net for plug-ins whose sessions are slow to play.
constexpr double kShrinkSeconds = 2.0;
// A callback over its budget is the plug-in's doing only when the session that shows it, played
// again this many times, shows it every time: a busy machine does not stall the same callback in
// every play.
constexpr int kTimingPlays = 3;
// Sessions in which a callback was over the budget once and not in every play again, before the
// exploration stops looking and warns.
constexpr int kTimingSightings = 3;

// The result: a line per invariant, the check's own line failing when any of them does, and
// warning when one warns and none fails.
CheckResult Report(std::vector<LineResult> lines, const std::string& figure) {
    bool failed = false;
    bool warned = false;
    for (const LineResult& line : lines) {
        failed = failed || line.verdict == Verdict::Fail;
        warned = warned || line.verdict == Verdict::Warn;
    }
    CheckResult result = failed   ? Fail("every invariant kept", "see the lines below", figure)
                         : warned ? Warn(figure, "every invariant kept", "see the lines below")
                                  : Pass(figure);
    result.lines = std::move(lines);
    return result;
}

// How much was explored: it depends on the clock (the budget), so it is a measured figure.
std::string Amount(const Explored& explored, std::size_t planned) {
    return Plural(explored.sessions, "session", "sessions") + " of " + std::to_string(planned) + ", " +
           Plural(explored.steps, "step", "steps") + ", " + Fixed(static_cast<double>(explored.frames) / kFramesPerSecond, 0) +
           " s simulated";
}

// Whether the no-stall invariant breaks in each of kTimingPlays plays of `session`, by the
// plug-in's own doing: the slowest callback less all the time the game thread waited for a
// processor during the whole play is still over the limit. A busy machine stretches a callback by
// at most that wait, so the verdict does not depend on the load.
bool SlowEveryTime(const Shape& shape, const Session& session, std::uint64_t seed) {
    const double limit = kOverBudgetFactor * shape.callbackBudgetSeconds;
    for (int play = 0; play < kTimingPlays; ++play) {
        Explored ignored;
        const auto waitedBefore = RunQueueSeconds();
        const auto found = Play(shape, session, seed, ignored, {Invariant::CallbackTime});
        const auto waitedAfter = RunQueueSeconds();
        const double waited = waitedBefore && waitedAfter ? *waitedAfter - *waitedBefore : 0.0;
        if (!found || found->seconds - waited <= limit) {
            return false;
        }
    }
    return true;
}

// A callback far over its budget in every play: the plug-in's fault, but in a build with
// sanitizers, whose callbacks run several times slower than a normal build's, only a warning.
void JudgeTime(LineResult& line) {
    if (const char* sanitizers = SanitizerBuild()) {
        line.verdict = Verdict::Warn;
        line.actual += ", in a build with " + std::string(sanitizers) + ", whose times say nothing of a normal build";
    }
}

// What the exploration knows so far, one entry per invariant.
struct Findings {
    std::vector<LineResult> lines;
    std::vector<Invariant> watched;
    int slowSightings = 0; // sessions with a callback over its budget that replays did not confirm
};

// Shrinks the session that broke an invariant and reports the shrunk one; a callback over its
// budget only once it shows in every replay.
void Found(const Shape& shape, const Session& session, std::uint64_t seed, const Violation& violation, double shrinkSeconds,
           Findings& findings) {
    const auto at = static_cast<std::size_t>(violation.invariant);
    // Memory and pending actions are judged by growth over a whole session: that session is
    // what shows it. Every other invariant breaks at one line, and the session shrinks to it.
    const bool growth = violation.invariant == Invariant::Memory || violation.invariant == Invariant::Pending ||
                        violation.invariant == Invariant::Registrations;
    Session cut = session;
    if (violation.line < cut.lines.size()) {
        cut.lines.resize(violation.line + 1); // what comes after the line that broke it cannot matter
    } else if (violation.line == kAtLoad) {
        cut.lines.clear();
    }
    const bool timing = violation.invariant == Invariant::CallbackTime;
    if (timing && !SlowEveryTime(shape, cut, seed)) {
        if (++findings.slowSightings < kTimingSightings) {
            return; // still watched: the machine was busy, or the callback is slow only at times
        }
        findings.lines[at] = LineResult{InvariantName(violation.invariant), Verdict::Warn, "", InvariantPromise(violation.invariant),
                                        std::to_string(kTimingSightings) + " sessions had a callback over " +
                                            Fixed(kOverBudgetFactor, 0) + " times its budget, and none of them in every play of it "
                                            "again: a busy machine, or a callback that is slow only at times (the last: " +
                                            violation.what + ")",
                                        ""};
        std::erase(findings.watched, violation.invariant);
        return;
    }
    const Session shrunk = growth ? cut : Shrink(shape, cut, seed, violation.invariant, shrinkSeconds);
    // The line reported is the one the script gives when it is replayed.
    Explored again;
    auto replayed = Play(shape, shrunk, seed, again, {violation.invariant});
    if (timing && replayed && !SlowEveryTime(shape, shrunk, seed)) {
        replayed.reset(); // the shrunk session does not show it every time: the cut one does
    }
    const Session& shown = replayed ? shrunk : cut;
    LineResult& line = findings.lines[at];
    line = Broken(replayed ? *replayed : violation, shown);
    if (timing) {
        JudgeTime(line);
    }
    line.script = ScriptText(shape, shown, seed, std::string(InvariantName(violation.invariant)) + ": " + line.actual);
    std::erase(findings.watched, violation.invariant);
}

} // namespace

CheckResult CheckExplore(const CheckContext& context) {
    std::string error;
    std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    shape->callbackBudgetSeconds = context.figures.callbackBudgetMs / 1000.0;
    const auto started = Clock::now();
    const auto budget = std::chrono::duration<double>(context.figures.budgetSeconds);
    Findings findings;
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        findings.watched.push_back(static_cast<Invariant>(i));
        findings.lines.push_back(LineResult{InvariantName(findings.watched.back()), Verdict::Pass, "", "", "", ""});
    }
    Explored explored;
    const std::size_t planned = ProbeCount(*shape) + kRandomSessions;
    std::size_t index = 0;
    // The probes always run, whatever the budget: the verdict on them never depends on the clock.
    for (; index < planned && !findings.watched.empty() && (index < ProbeCount(*shape) || Clock::now() - started < budget);
         ++index) {
        const Session session = MakeSession(*shape, context.seed, index);
        const std::uint64_t seed = context.seed + index;
        std::fprintf(stderr, "%s%zu\n", kSessionMarker, index); // a crash's repro starts from it
        std::fflush(stderr);
        std::vector<Invariant> watched = findings.watched;
        while (const auto violation = Play(*shape, session, seed, explored, watched)) {
            Found(*shape, session, seed, *violation, kShrinkSeconds + 2.0 * context.figures.budgetSeconds, findings);
            if (violation->invariant != Invariant::CallbackTime) {
                break;
            }
            // A slow callback stopped the session early: the rest of it is still played for the others.
            std::erase(watched, Invariant::CallbackTime);
        }
    }
    const std::string figure = std::to_string(ProbeCount(*shape)) + " probes, then seeded random sessions for " +
                               Fixed(context.figures.budgetSeconds, 1) + " s, every invariant on every line and frame";
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        if (findings.lines[i].verdict == Verdict::Pass) {
            findings.lines[i].figure = InvariantPromise(static_cast<Invariant>(i));
        }
    }
    CheckResult result = Report(std::move(findings.lines), figure);
    result.measured = Amount(explored, planned);
    return result;
}

namespace {

// The longest one replay of a script may run: a quarter of the check's timeout, at most a minute.
double PlaySeconds(const Figures& figures) { return std::min(60.0, figures.timeoutSeconds / 4.0); }

// One invariant of a script, judged as the exploration hands a failure back: played in a fresh
// process; when it breaks there, replayed in fresh processes with its seed and others (Replayed),
// which the line says. A slow callback counts as in the exploration, less the time the play waited
// for a processor.
LineResult JudgeScript(const Shape& shape, const Session& session, std::uint64_t seed, Invariant invariant, double seconds) {
    const Outcome outcome = PlayApart(shape, session, seed, {invariant}, seconds);
    const bool broke = outcome.violation && outcome.violation->invariant == invariant &&
                       (invariant != Invariant::CallbackTime ||
                        outcome.violation->seconds - outcome.waited > kOverBudgetFactor * shape.callbackBudgetSeconds);
    if (!broke) {
        LineResult line{InvariantName(invariant), Verdict::Pass, InvariantPromise(invariant), "", "", ""};
        if (!outcome.death.empty()) {
            line.verdict = Verdict::Crash;
            line.expected = "the play to end";
            line.actual = "its process " + outcome.death;
        }
        return line;
    }
    const Replayed replayed = ReplayApart(shape, session, seed, invariant, seconds);
    LineResult line = Broken(*outcome.violation, session);
    line.actual += "; " + replayed.text();
    if (invariant == Invariant::CallbackTime) {
        JudgeTime(line);
    }
    return line;
}

std::optional<Shape> ShapeFor(const CheckContext& context, std::string& error) {
    std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (shape) {
        shape->callbackBudgetSeconds = context.figures.callbackBudgetMs / 1000.0;
    }
    return shape;
}

} // namespace

CheckResult CheckReplay(const CheckContext& context) {
    std::string error;
    const std::optional<Shape> shape = ShapeFor(context, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    std::uint64_t seed = 0;
    const Session session = ReadScript(context.script, seed);
    std::vector<LineResult> lines;
    // Each invariant on its own, as the exploration shrank the session for one, each play in a
    // process of its own: what one play changes in the process does not hide the next one's fault.
    std::string died;
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        lines.push_back(JudgeScript(*shape, session, seed, static_cast<Invariant>(i), PlaySeconds(context.figures)));
        if (lines.back().verdict == Verdict::Crash && died.empty()) {
            died = lines.back().actual;
        }
    }
    const std::string figure = Plural(static_cast<long long>(session.lines.size()), "line", "lines") + " replayed with seed " +
                               std::to_string(seed);
    if (!died.empty()) {
        // The script of a crash: the replay crashes as the exploration did, each play on its own.
        CheckResult result{Verdict::Crash, "", "the host to stay up", died + " (" + figure + ")", ""};
        result.lines = std::move(lines);
        return result;
    }
    return Report(std::move(lines), figure);
}

CheckResult CheckExploreReplays(const CheckContext& context) {
    std::string error;
    const std::optional<Shape> shape = ShapeFor(context, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    CheckResult result = Pass("the failures' scripts replayed in fresh processes");
    for (const auto& [invariant, script] : UnpackScripts(context.script)) {
        std::uint64_t seed = 0;
        const Session session = ReadScript(script, seed);
        for (std::size_t i = 0; i < kInvariantCount; ++i) {
            if (InvariantName(static_cast<Invariant>(i)) == invariant) {
                LineResult line = JudgeScript(*shape, session, seed, static_cast<Invariant>(i), PlaySeconds(context.figures));
                line.script = line.verdict == Verdict::Pass ? "" : ScriptText(*shape, session, seed, invariant + ": " + line.actual);
                result.lines.push_back(std::move(line));
            }
        }
    }
    return result;
}

} // namespace varnex::validate
