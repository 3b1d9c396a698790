// The exploration check: the probes and seeded random sessions within the budget, one result line
// per invariant, and for a broken one the shrunk session as a console script. Also the replay of
// such a script.
#include <chrono>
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

std::string Where(const Session& session, const Violation& violation) {
    if (violation.line == kAtLoad) {
        return "as the plug-in loaded";
    }
    if (violation.line >= session.lines.size()) {
        return "at the end of the session, once everything was unloaded";
    }
    return "at line " + std::to_string(violation.line + 1) + " (" + session.lines[violation.line].substr(0, 80) + ")";
}

LineResult Broken(const Violation& violation, const Session& session) {
    return LineResult{InvariantName(violation.invariant), Verdict::Fail, "", InvariantPromise(violation.invariant),
                      Where(session, violation) + ": " + violation.what, ""};
}

// The result: a line per invariant, the check's own line failing when any of them does.
CheckResult Report(std::vector<LineResult> lines, const std::string& figure) {
    bool failed = false;
    for (const LineResult& line : lines) {
        failed = failed || line.verdict == Verdict::Fail;
    }
    CheckResult result = failed ? Fail("every invariant kept", "see the lines below", figure) : Pass(figure);
    result.lines = std::move(lines);
    return result;
}

// How much was explored: it depends on the clock (the budget), so it is a measured figure.
std::string Amount(const Explored& explored, std::size_t planned) {
    return Plural(explored.sessions, "session", "sessions") + " of " + std::to_string(planned) + ", " +
           Plural(explored.steps, "step", "steps") + ", " + Fixed(static_cast<double>(explored.frames) / kFramesPerSecond, 0) +
           " s simulated";
}

} // namespace

CheckResult CheckExplore(const CheckContext& context) {
    std::string error;
    const std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    const auto started = Clock::now();
    const auto budget = std::chrono::duration<double>(context.figures.budgetSeconds);
    std::vector<LineResult> lines(kInvariantCount);
    std::vector<bool> broken(kInvariantCount, false);
    std::vector<Invariant> watched;
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        watched.push_back(static_cast<Invariant>(i));
        lines[i] = LineResult{InvariantName(watched.back()), Verdict::Pass, "", "", "", ""};
    }
    Explored explored;
    const std::size_t planned = ProbeCount(*shape) + kRandomSessions;
    std::size_t index = 0;
    // The probes always run, whatever the budget: the verdict on them never depends on the clock.
    for (; index < planned && !watched.empty() && (index < ProbeCount(*shape) || Clock::now() - started < budget); ++index) {
        const Session session = MakeSession(*shape, context.seed, index);
        const std::uint64_t seed = context.seed + index;
        const auto violation = Play(*shape, session, seed, explored, watched);
        if (!violation) {
            continue;
        }
        const auto at = static_cast<std::size_t>(violation->invariant);
        // Memory and pending actions are judged by growth over a whole session: that session is
        // what shows it. Every other invariant breaks at one line, and the session shrinks to it.
        const bool growth = violation->invariant == Invariant::Memory || violation->invariant == Invariant::Pending;
        Session cut = session;
        if (violation->line < cut.lines.size()) {
            cut.lines.resize(violation->line + 1); // what comes after the line that broke it cannot matter
        } else if (violation->line == kAtLoad) {
            cut.lines.clear();
        }
        const Session shrunk = growth ? cut : Shrink(*shape, cut, seed, violation->invariant,
                                                           kShrinkSeconds + 2.0 * context.figures.budgetSeconds);
        // The line reported is the one the script gives when it is replayed.
        Explored again;
        const auto replayed = Play(*shape, shrunk, seed, again, {violation->invariant});
        const Session& shown = replayed ? shrunk : cut;
        lines[at] = Broken(replayed ? *replayed : *violation, shown);
        lines[at].script = ScriptText(*shape, shown, seed, std::string(InvariantName(violation->invariant)) + ": " + lines[at].actual);
        broken[at] = true;
        watched.erase(std::find(watched.begin(), watched.end(), violation->invariant));
    }
    const std::string figure = std::to_string(ProbeCount(*shape)) + " probes, then seeded random sessions for " +
                               Fixed(context.figures.budgetSeconds, 1) + " s, every invariant on every line and frame";
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        if (!broken[i]) {
            lines[i].figure = InvariantPromise(static_cast<Invariant>(i));
        }
    }
    CheckResult result = Report(std::move(lines), figure);
    result.measured = Amount(explored, planned);
    return result;
}

CheckResult CheckReplay(const CheckContext& context) {
    std::string error;
    const std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    std::uint64_t seed = 0;
    const Session session = ReadScript(context.script, seed);
    std::vector<Invariant> all;
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        all.push_back(static_cast<Invariant>(i));
    }
    Explored explored;
    std::vector<LineResult> lines;
    // Each invariant on its own, as the exploration shrank the session for one.
    for (const Invariant invariant : all) {
        const auto violation = Play(*shape, session, seed, explored, {invariant});
        lines.push_back(violation ? Broken(*violation, session)
                                  : LineResult{InvariantName(invariant), Verdict::Pass, InvariantPromise(invariant), "", "", ""});
    }
    return Report(std::move(lines), Plural(static_cast<long long>(session.lines.size()), "line", "lines") + " replayed with seed " +
                                        std::to_string(seed));
}

} // namespace varnex::validate
