// SPDX-License-Identifier: MIT
// The session a crashed or hung exploration was playing, found again: played on its own, shrunk
// while it still brings its process down (or keeps it running) the same way, and replayed, each
// play in a process forked for it from one that has the plug-in unloaded (PlayApart), so that a
// crash takes only that play with it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"
#include "Explore.h"

namespace varnex::validate {

namespace {

// Plays of the shrinking, and its wall time, at most: each is a process of its own.
constexpr int kShrinkPlays = 60;
constexpr double kShrinkSeconds = 20.0;
// A play that runs longer than this is ended and counts as not crashing.
constexpr double kPlaySeconds = 10.0;

// What is looked for: a crash, or for an exploration that timed out, a play that does not end.
struct Sought {
    bool hang = false;
    double playSeconds = kPlaySeconds; // each play at most
    double shrinkSeconds = kShrinkSeconds;
};

// How the play of `session` in a process of its own ended: "died of signal ...", "exited with
// status N", for a hang "ran longer than S s"; nothing when it ended normally (or, looking for a
// crash, ran too long and was ended).
// `line`, when given, gets the line the play was at when it ended.
std::optional<std::string> Death(const Shape& shape, const Session& session, std::uint64_t seed, const Sought& sought,
                                 std::size_t* line = nullptr) {
    const Outcome outcome = PlayApart(shape, session, seed, {Invariant::NoThrow}, sought.playSeconds);
    if (outcome.death.empty() || outcome.tooLong != sought.hang) {
        return std::nullopt;
    }
    if (line != nullptr) {
        *line = outcome.line;
    }
    return outcome.death;
}

} // namespace

CheckResult CheckExploreCrash(const CheckContext& context) {
    std::string error;
    std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    shape->callbackBudgetSeconds = context.figures.callbackBudgetMs / 1000.0;
    // The script holds the session's number, and " hang" when the exploration outran its timeout:
    // then each play gets a twelfth of the timeout and the shrinking a third, so that all of it
    // (at most 3 plays, the shrinking and the replays) ends within the timeout too.
    const std::size_t index = std::strtoull(context.script.c_str(), nullptr, 10);
    Sought sought;
    if (context.script.find(" hang") != std::string::npos) {
        sought.hang = true;
        sought.playSeconds = std::min(kPlaySeconds, context.figures.timeoutSeconds / 12.0);
        sought.shrinkSeconds = std::min(kShrinkSeconds, context.figures.timeoutSeconds / 3.0);
    }
    const std::uint64_t seed = context.seed + index;
    const Session whole = MakeSession(*shape, context.seed, index);
    const std::string figure = "session " + std::to_string(index + 1) + " played again on its own";
    std::optional<std::string> how;
    Session cut = whole;
    std::size_t line = SIZE_MAX;
    for (int i = 0; i < (sought.hang ? 1 : 3) && !how; ++i) {
        how = Death(*shape, whole, seed, sought, &line);
    }
    if (how && line < cut.lines.size()) {
        cut.lines.resize(line + 1);
    }
    const std::string what = sought.hang ? "the check's process to finish" : "the check's process died";
    if (!how) {
        CheckResult result = Pass(figure);
        result.actual = figure + ", in " + (sought.hang ? "a fresh process, ended" : "3 fresh processes, did not bring one down") +
                        ": an earlier session's doing, or the plug-in does not behave the same with the same seed";
        result.lines.push_back(LineResult{"crash", Verdict::Pass, "", "", "",
                                          ScriptText(*shape, whole, seed, "explore: the session that was playing when " + what)});
        return result;
    }
    // Shrunk as an invariant's session is, each form played in a process of its own.
    // A form that still ends so is cut after the line it ended at: what comes later cannot matter.
    const StillBreaks breaks = [&](Session& trial) {
        std::size_t at = SIZE_MAX;
        if (Death(*shape, trial, seed, sought, &at) != how) {
            return false;
        }
        if (at < trial.lines.size()) {
            trial.lines.resize(at + 1);
        }
        return true;
    };
    const Session shrunk = ShrinkWhile(cut, breaks, kShrinkPlays, sought.shrinkSeconds);
    int again = 0;
    for (int i = 0; i < kReplays; ++i) {
        again += Death(*shape, shrunk, seed, sought) == how ? 1 : 0;
    }
    const std::string replays = ReplaysText(again, kReplays);
    CheckResult result = Pass(figure);
    result.actual = figure + ": the process " + *how + "; shrunk from " + std::to_string(whole.lines.size()) + " to " +
                    Plural(static_cast<long long>(shrunk.lines.size()), "line", "lines") + ", " + replays;
    result.lines.push_back(
        LineResult{"crash", Verdict::Pass, "", "", "", ScriptText(*shape, shrunk, seed, "explore: the check's process " + *how + " (" + replays + ")")});
    return result;
}

} // namespace varnex::validate
