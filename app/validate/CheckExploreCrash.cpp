// SPDX-License-Identifier: MIT
// The session a crashed exploration was playing, found again: played on its own, shrunk while it
// still brings its process down the same way, and replayed, each play in a process forked for it
// from one that has the plug-in unloaded, so that a crash takes only that play with it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "CheckSupport.h"
#include "Checks.h"
#include "Explore.h"

namespace varnex::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Plays of the shrinking, and its wall time, at most; replays of the shrunk session.
constexpr int kShrinkPlays = 60;
constexpr double kShrinkSeconds = 20.0;
constexpr int kReplays = 5;
// A play that runs longer than this is ended and counts as not crashing.
constexpr double kPlaySeconds = 10.0;

// How the play of `session` in a process of its own ended: "died of signal ..." or "exited with
// status N"; nothing when it ended normally (or ran too long and was ended).
std::optional<std::string> Death(const Shape& shape, const Session& session, std::uint64_t seed) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        Explored explored;
        Play(shape, session, seed, explored, {Invariant::NoThrow});
        std::fflush(nullptr);
        _exit(0);
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(kPlaySeconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status)) {
        return std::string("died of signal ") + strsignal(WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return std::nullopt;
}

// Chunks of lines dropped, halving their size, while the play still ends as `how`.
Session Shrink(const Shape& shape, Session session, std::uint64_t seed, const std::string& how) {
    const auto started = Clock::now();
    int plays = 0;
    const auto within = [&] {
        return plays < kShrinkPlays && std::chrono::duration<double>(Clock::now() - started).count() < kShrinkSeconds;
    };
    for (std::size_t chunk = std::max<std::size_t>(session.lines.size() / 2, 1); chunk >= 1 && within(); chunk /= 2) {
        for (std::size_t at = 0; at < session.lines.size() && within();) {
            Session fewer = session;
            fewer.lines.erase(fewer.lines.begin() + static_cast<std::ptrdiff_t>(at),
                              fewer.lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, fewer.lines.size())));
            ++plays;
            if (Death(shape, fewer, seed) == how) {
                session = std::move(fewer);
            } else {
                at += chunk;
            }
        }
        if (chunk == 1) {
            break;
        }
    }
    return session;
}

} // namespace

CheckResult CheckExploreCrash(const CheckContext& context) {
    std::string error;
    std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    shape->callbackBudgetSeconds = context.figures.callbackBudgetMs / 1000.0;
    const std::size_t index = std::strtoull(context.script.c_str(), nullptr, 10);
    const std::uint64_t seed = context.seed + index;
    const Session whole = MakeSession(*shape, context.seed, index);
    const std::string figure = "session " + std::to_string(index + 1) + " played again on its own";
    std::optional<std::string> how;
    for (int i = 0; i < 3 && !how; ++i) {
        how = Death(*shape, whole, seed);
    }
    if (!how) {
        CheckResult result = Pass(figure);
        result.actual = figure + ", in 3 fresh processes, did not bring one down: an earlier session's doing, or the plug-in "
                                 "does not behave the same with the same seed";
        result.lines.push_back(LineResult{"crash", Verdict::Pass, "", "", "",
                                          ScriptText(*shape, whole, seed, "explore: the session that was playing when the check's process died")});
        return result;
    }
    const Session shrunk = Shrink(*shape, whole, seed, *how);
    int again = 0;
    for (int i = 0; i < kReplays; ++i) {
        again += Death(*shape, shrunk, seed) == how ? 1 : 0;
    }
    const std::string replays = "replays " + std::to_string(again) + " of " + std::to_string(kReplays) +
                                (again < kReplays ? ": the plug-in does not behave the same with the same seed" : "");
    CheckResult result = Pass(figure);
    result.actual = figure + ": the process " + *how + "; shrunk from " + std::to_string(whole.lines.size()) + " to " +
                    Plural(static_cast<long long>(shrunk.lines.size()), "line", "lines") + ", " + replays;
    result.lines.push_back(
        LineResult{"crash", Verdict::Pass, "", "", "", ScriptText(*shape, shrunk, seed, "explore: the check's process " + *how + " (" + replays + ")")});
    return result;
}

} // namespace varnex::validate
