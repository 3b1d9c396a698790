// SPDX-License-Identifier: MIT
// What a failed check's result says once its failure was played again in check processes of its
// own (see the follow-ups in Validator.cpp): a crashed or hung exploration's session found again
// and shrunk, its broken invariants' scripts replayed, a fixed check run again with its seed and
// with others.
#pragma once

#include <cstdint>
#include <vector>

#include "Validator.h"

namespace varnex::validate {

// The run seeds a failed fixed check is run again with, after its own, as offsets from it: a
// failure found with one seed and not another says so.
inline constexpr std::uint64_t kOtherRunSeeds[] = {1, 2};

// A fixed check's failure with how it went when run again: reruns[0] with its run seed `seed`,
// then one per kOtherRunSeeds.
CheckResult WithReruns(CheckResult result, const std::vector<CheckResult>& reruns, std::uint64_t seed);

// An exploration's broken invariants, each line as the replay of its script in fresh processes
// gave it (CheckExploreReplays), with how many of the replays broke it again.
CheckResult WithReplays(CheckResult result, const CheckResult& replays);

// A crashed or hung exploration with what playing its session again found (CheckExploreCrash).
CheckResult WithFollowUp(CheckResult crash, const CheckResult& followUp);

} // namespace varnex::validate
