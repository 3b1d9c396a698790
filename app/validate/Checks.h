// SPDX-License-Identifier: MIT
// The checks of varnex validate, one file each. Each runs in its own child process (see
// CheckProcess.h) with fresh, silent hosts, and reports what it found; AllChecks() lists them.
#pragma once

#include <vector>

#include "Validator.h"

namespace varnex::validate {

// The exports record and the entries it names, read through the SDK's record reader.
CheckResult CheckRecord(const CheckContext& context);
// getPlugin and deleteMe called in every order, the instance's life followed.
CheckResult CheckInstance(const CheckContext& context);
// Load, play, unload and dlclose many times: nothing left, memory bounded.
CheckResult CheckCycles(const CheckContext& context);
// Every event fired and every pending action due after unload: no call from the plug-in.
CheckResult CheckAfterUnload(const CheckContext& context);
// Each setting by its kind, with hostile and random values.
CheckResult CheckSettings(const CheckContext& context);
// Long seeded sessions: every axis finite and in range, actions on time, bounded.
CheckResult CheckLongSession(const CheckContext& context);
// The long session's parts merged, in part order, into one process's result.
CheckResult MergeLongSession(const std::vector<CheckResult>& parts, const CheckContext& context);
// The cost of one frame against a budget.
CheckResult CheckTickBudget(const CheckContext& context);
// Saved settings read back exactly; damaged files harmless.
CheckResult CheckConfig(const CheckContext& context);
// No saved setting rewritten on most frames (a warning).
CheckResult CheckSavedWrites(const CheckContext& context);
// No name of the host or another plug-in taken; others' settings keep their shape.
CheckResult CheckOwnership(const CheckContext& context);
// Every SDK call on the game thread; no thread left after unload.
CheckResult CheckThreads(const CheckContext& context);
// Every callback timed against a budget.
CheckResult CheckCallbackTime(const CheckContext& context);
// Probes and seeded random sessions with every invariant watched, a line per invariant.
CheckResult CheckExplore(const CheckContext& context);
// The session a crashed exploration was playing (CheckContext::script holds its number), played
// again in fresh processes and shrunk; its result's actual says what it found, and its one line
// holds the script.
CheckResult CheckExploreCrash(const CheckContext& context);
// The scripts of an exploration's failures (CheckContext::script, PackScripts), each replayed in
// fresh processes for its invariant: one line each, as --replay gives it.
CheckResult CheckExploreReplays(const CheckContext& context);
// The session of a script (CheckContext::script) played with every invariant watched.
CheckResult CheckReplay(const CheckContext& context);
// The program played under valgrind's memcheck: no invalid access, use after free or bad free.
CheckResult CheckMemcheck(const CheckContext& context);
// Beside the companion plug-in, loaded and unloaded in random order: neither disturbs the other.
CheckResult CheckMulti(const CheckContext& context);

} // namespace varnex::validate
