// One check of varnex validate in a child process of its own: its own session and process group,
// standard input and output on /dev/null, standard error kept in a file, the result sent back
// framed with a random token on a close-on-exec pipe at a random descriptor, and a watchdog.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "Validator.h"

namespace varnex::validate {

// A check's process while it runs. Owned by whoever started it; ended only through Reap.
struct Running {
    std::size_t index = 0; // of the check, in AllChecks()
    int part = 0;          // of a check split into parts
    pid_t child = -1;
    int channel = -1;
    std::string token;
    std::string errPath;
    std::string received;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point deadline;
};

// Starts `check` with `context` in a new process, its watchdog set to the context's timeout.
// False (errno says why, nothing is left running) when no process could be made.
bool Start(const Check& check, const CheckContext& context, Running& running);

// The result of a check's process once it is over: it exited, or it outran its deadline by `now`
// and its whole process group was killed. Nothing while it still runs. Whatever is left in its
// process group is counted into the result, then killed; its pipe is closed and its standard
// error file removed. Never blocks but on a process that was just killed.
std::optional<CheckResult> Reap(Running& running, std::chrono::steady_clock::time_point now, const Figures& figures);

} // namespace varnex::validate
