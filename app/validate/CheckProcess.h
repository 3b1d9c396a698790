// SPDX-License-Identifier: MIT
// One check of varnex validate in a child process of its own: its own session and process group,
// in the sandbox (Sandbox.h) with a scratch folder of its own, no descriptor inherited but the
// ones it is given, standard input and output on /dev/null, standard error kept in a file, the
// result sent back framed with a random token (CheckChannel.h) on a close-on-exec pipe at a
// random descriptor, a watch on the files it writes, and a watchdog.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "CheckChannel.h"
#include "Validator.h"
#include "WriteWatch.h"

namespace varnex::validate {

// A check's process while it runs. Owned by whoever started it; ended only through Reap.
struct Running {
    std::size_t index = 0; // of the check, in AllChecks()
    int part = 0;          // of a check split into parts
    bool followUp = false; // plays again the session a crashed exploration was playing
    pid_t child = -1;
    int channel = -1;
    Token token{}; // random; in the check's process only masked, this copy wiped (CheckProcess.cpp)
    std::string errPath;
    std::string scratch; // the check's scratch folder, removed once it is over
    std::string received;
    int watch = -1;        // the write watch's reports (WriteWatch.h)
    WriteFindings writes;  // what they said so far; complete once Reap gave the result
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point deadline;
};

// Starts `check` with `context` in a new process in the sandbox, with a fresh scratch folder, its
// watchdog set to the context's timeout. False (errno says why, nothing is left running or on
// disk) when no process or folder could be made. The calling process becomes the reaper of the
// check's orphaned descendants (PR_SET_CHILD_SUBREAPER), so that Reap can wait for them.
bool Start(const Check& check, const CheckContext& context, Running& running);

// The result of a check's process once it is over: it exited, or it outran its deadline by `now`
// and its whole process group was killed. Nothing while it still runs. Whatever is left in its
// process group is counted into the result, then killed and waited for; its pipe is closed, and
// its standard error file and scratch folder removed (a folder that cannot be is a FAIL). Never
// blocks but on processes that were just killed (for a few seconds at most).
std::optional<CheckResult> Reap(Running& running, std::chrono::steady_clock::time_point now, const Figures& figures);

// Ends a check's process before its result: the run was stopped. Its whole process group is
// killed and waited for, its pipe closed, and its standard error file and scratch folder removed,
// whatever state the process was in. Blocks for a few seconds at most.
void Abandon(Running& running);

} // namespace varnex::validate
