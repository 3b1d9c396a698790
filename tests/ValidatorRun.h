// SPDX-License-Identifier: MIT
// varnex validate run as a child process with small figures, and its report read back by line:
// what the validator's tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace validator_support {

using testing_support::Lines;
using testing_support::RunVarnex;
using testing_support::TempDir;

inline const std::vector<std::string> kQuick = {"--seed", "7", "--cycles", "40", "--long-seeds", "2", "--long-minutes", "0.5",
                                         "--random-values", "100", "--tick-budget-us", "100000", "--timeout", "20",
                                         "--multi-cycles", "20", "--budget", "0.1", "-j", "2"};

inline const std::vector<std::string> kChecks = {"record", "instance",  "cycles",  "after-unload", "settings",      "long-session",
                                          "tick-budget", "config", "saved-writes", "ownership", "threads", "callback-time", "explore",
                                          "multi", "memcheck"};
// The lines the exploration reports besides its own, one per invariant.
inline const std::vector<std::string> kInvariants = {"no-throw", "axes",    "input-block", "freeplay-only", "unload",
                                              "pending",  "registrations", "memory", "process", "defaults", "no-stall"};

// The line after the checks': the watch over the files every check's process wrote.
inline const std::string kWrites = "writes";

// Every result line of a full run: the checks', the invariants' and the watch's.
inline std::vector<std::string> AllLines() {
    std::vector<std::string> lines = kChecks;
    lines.insert(lines.end(), kInvariants.begin(), kInvariants.end());
    lines.push_back(kWrites);
    return lines;
}

// The summary line of a run in which `passed` lines passed (the memcheck line among them), `failed`
// failed and `skipped` were skipped: in a sanitized build, the memcheck line is skipped instead.
inline std::string Summary(const char* word, int passed, int failed, int skipped) {
    const int memcheck = VARNEX_PROGRAM_SANITIZED ? 1 : 0;
    return std::string(word) + ": " + std::to_string(passed - memcheck) + " passed, " + std::to_string(failed) + " failed, " +
           std::to_string(skipped + memcheck) + " skipped";
}

struct Report {
    int status = -1;
    std::map<std::string, std::string> verdicts; // check id -> verdict word
    std::string out;
    std::string err;
};

// `inChild` runs in the program's process before it starts (see StartVarnex).
inline Report Validate(const std::string& plugin, std::vector<std::string> extra = {}, const std::function<void()>& inChild = {}) {
    TempDir dir;
    // Each option of `extra` replaces the quick figure of the same name, or is added.
    std::vector<std::string> quick = kQuick;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        const auto same = std::find(quick.begin(), quick.end(), extra[i]);
        if (same != quick.end() && i + 1 < extra.size() && extra[i].rfind("-", 0) == 0) {
            *(same + 1) = extra[++i];
        } else {
            quick.push_back(extra[i]);
        }
    }
    std::vector<std::string> args = {"validate", plugin};
    args.insert(args.end(), quick.begin(), quick.end());
    const auto result = RunVarnex(args, "", dir, inChild);
    Report report{result.status, {}, result.out, result.err};
    for (const std::string& line : Lines(result.out)) {
        for (const char* verdict : {"PASS", "FAIL", "WARN", "SKIP", "CRASH", "TIMEOUT"}) {
            const std::string word = verdict;
            if (line.rfind(word + " ", 0) == 0) {
                const std::size_t start = line.find_first_not_of(' ', word.size());
                report.verdicts[line.substr(start, line.find(' ', start) - start)] = word;
            }
        }
    }
    return report;
}

inline std::string Fixture(const std::string& fault) { return std::string(VARNEX_FIXTURE_DIR) + "/Faulty_" + fault + ".so"; }

// The checks that load the plug-in and run its onLoad: all but record and instance.
inline std::set<std::string> Loading() {
    std::set<std::string> checks(kChecks.begin(), kChecks.end());
    checks.erase("record");
    checks.erase("instance");
    return checks;
}

// `failing` get `verdict`, the lines in `others` their own verdict, every other line PASS.
inline void ExpectVerdicts(const Report& report, const std::set<std::string>& failing, const std::string& verdict,
                    const std::map<std::string, std::string>& others = {}) {
    // An exploration whose process died reports no invariant: nothing of them is known.
    const bool explored = !(failing.count("explore") != 0 && (verdict == "CRASH" || verdict == "TIMEOUT"));
    std::vector<std::string> lines = kChecks;
    lines.push_back(kWrites);
    lines = explored ? AllLines() : lines;
    ASSERT_EQ(report.verdicts.size(), lines.size()) << report.out << report.err;
    bool anyFailed = !failing.empty() && verdict != "WARN";
    for (const std::string& check : lines) {
        const auto other = others.find(check);
        const std::string expected = other != others.end() ? other->second : failing.count(check) ? verdict : "PASS";
        anyFailed = anyFailed || (expected != "PASS" && expected != "WARN");
        // A sanitized build's callbacks run several times slower, and there the validator only
        // warns of a slow one (its times say nothing of a normal build): a callback-time or
        // no-stall line expected to pass may warn, and never fail. The explore line sums up the
        // invariants, no-stall among them, so it may warn when no-stall did.
        const bool stallWarned = report.verdicts.count("no-stall") != 0 && report.verdicts.at("no-stall") == "WARN";
        const bool timed = check == "callback-time" || check == "no-stall" || (check == "explore" && stallWarned);
        // Valgrind cannot run a sanitized program: there the memcheck line is skipped.
        if (VARNEX_PROGRAM_SANITIZED && check == "memcheck") {
            EXPECT_EQ(report.verdicts.at(check), "SKIP") << report.out;
            continue;
        }
        if (VARNEX_PROGRAM_SANITIZED && timed && expected == "PASS" && report.verdicts.at(check) == "WARN") {
            continue;
        }
        EXPECT_EQ(report.verdicts.at(check), expected) << check << "\n" << report.out;
    }
    EXPECT_EQ(report.status, anyFailed ? 1 : 0) << report.out;
}

} // namespace validator_support
