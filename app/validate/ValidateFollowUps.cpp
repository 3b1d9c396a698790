// SPDX-License-Identifier: MIT
// What a failed check's result says once its failure was played again (see ValidateFollowUps.h).
#include "ValidateFollowUps.h"

#include <algorithm>
#include <string>

#include "Explore.h"
#include "ValidateReports.h"

namespace varnex::validate {

// A fixed check's failure with how it went when run again: with its seed, and with others.
CheckResult WithReruns(CheckResult result, const std::vector<CheckResult>& reruns, std::uint64_t seed) {
    const auto word = [](const CheckResult& r) { return std::string(VerdictName(r.verdict)); };
    result.actual += "; run again with the same seed in a fresh process: " + word(reruns[0]) +
                     (reruns[0].verdict == result.verdict ? " again" : ": the plug-in does not behave the same with the same seed");
    std::string differ;
    for (std::size_t i = 1; i < reruns.size(); ++i) {
        if (!Failed(reruns[i].verdict)) {
            differ += (differ.empty() ? "" : ", ") + std::string("--seed ") + std::to_string(seed + kOtherRunSeeds[i - 1]) +
                      ": " + word(reruns[i]);
        }
    }
    result.actual += differ.empty() ? "; with --seed " + std::to_string(seed + kOtherRunSeeds[0]) + " and " +
                                          std::to_string(seed + kOtherRunSeeds[1]) + " it fails too"
                                    : "; with " + differ + ": the verdict depends on the seed";
    return result;
}

// An exploration's broken invariants, each line as the replay of its script in fresh
// processes gives it, with how many of the replays broke it again.
CheckResult WithReplays(CheckResult result, const CheckResult& replays) {
    for (LineResult& line : result.lines) {
        if (line.verdict != Verdict::Fail || line.script.empty()) {
            continue;
        }
        const auto replayed = std::find_if(replays.lines.begin(), replays.lines.end(), [&](const LineResult& r) { return r.id == line.id; });
        if (replayed == replays.lines.end()) {
            line.actual += "; its script could not be replayed: " +
                           (replays.actual.empty() ? std::string(VerdictName(replays.verdict)) : replays.actual);
        } else if (replayed->verdict == Verdict::Fail || replayed->verdict == Verdict::Warn) {
            line.verdict = replayed->verdict;
            line.actual = replayed->actual;
            line.script = replayed->script;
        } else {
            line.actual += "; " + ReplaysText(0, kReplays) +
                           (replayed->verdict == Verdict::Crash ? " (its process " + replayed->actual + ")" : "");
        }
    }
    return result;
}

// The crash's result with what playing its session again found.
CheckResult WithFollowUp(CheckResult crash, const CheckResult& followUp) {
    if (followUp.lines.empty() || followUp.lines[0].script.empty()) {
        crash.actual += "; its session could not be played again: " + (followUp.actual.empty() ? VerdictName(followUp.verdict) : followUp.actual);
        return crash;
    }
    crash.actual += "; " + followUp.actual;
    crash.script = followUp.lines[0].script;
    return crash;
}

} // namespace varnex::validate
