// SPDX-License-Identifier: MIT
// The write watch of a check of varnex validate: in the check's process, a seccomp filter hands
// every system call that can create, change or remove a file to a supervising thread, which
// resolves the path the call names and reports each one that lies outside the check's scratch
// folder to the validator, then lets the call go on (Landlock still decides whether it
// succeeds). The validator makes one result line of what every check's process reported.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Validator.h"

namespace varnex::validate {

// Starts the watch in the calling process, which must be in its sandbox already (EnterSandbox)
// and have one thread: the supervising thread is made first, so that it is as confined as the
// process but not filtered itself, then the filter is installed for this thread and every
// thread and child it makes. Reports go to `reports`, a pipe to the validator: "watching" once
// the watch runs, or "off" with the reason it cannot run; then one line per call outside
// `scratch`. Never fails the check: without a watch it runs unwatched and the report says so.
void StartWriteWatch(const std::string& scratch, int reports);

// Where a check's process may write, as its process sees them: inside any of `writable` (the
// scratch folder, or the places a namespace of its own maps onto it) but inside none of
// `readOnly` (what was mapped back into them read-only: the plug-in's folder, say).
struct WritePlaces {
    std::vector<std::string> writable;
    std::vector<std::string> readOnly;
};

// The same, for the places `places` (resolved here; one that cannot be is a watch that is off).
void StartWriteWatch(const WritePlaces& places, int reports);

// What the watch of one check's process reported.
struct WriteFindings {
    bool watched = false;  // the watch ran
    std::string off;       // why it did not, when it said so
    long long outside = 0; // calls outside the scratch folder
    std::string firstCall; // the first of them: the call, e.g. "openat(O_WRONLY|O_CREAT|O_TRUNC)"
    std::string firstPath; // and the path it named, resolved
    std::string pending;   // a line not yet complete
    bool discarding = false; // within a line too long to be a report, until its end
};

// Reads the report lines in `received` (a chunk of the pipe, possibly cut mid-line) into
// `findings`, keeping only the first call outside and a count of them all, whatever the amount.
void TakeWatchReports(const std::string& received, WriteFindings& findings);

// One check's findings, by the check's place in AllChecks() and its part.
struct WatchedCheck {
    std::size_t index = 0;
    int part = 0;
    std::string id;
    WriteFindings findings;
};

// The result line of the watch over every check's process that ran: FAIL naming the first call
// outside (in the order of the checks) and how many checks made one, with the number of calls as
// what was measured, else WARN when some check's
// process was not watched ("not checked"), else PASS. The same with the same seed whatever the
// jobs, as it depends on the order of the checks only.
CheckResult WritesResult(std::vector<WatchedCheck> checks);

// What the watch's result line checks, for --list.
extern const char* const kWritesDescription;

// How one call of the watch is named in a report, and whether it changes a file at all (an open
// only when it asks to write, create or truncate). For the open calls only `flags` matters.
std::string DescribeOpen(const char* call, unsigned long long flags, bool& writes);

// The absolute path that `path` names for a call made in the folder `base` (absolute): every
// link resolved, the last part of it too when `follow` (the call follows a final link). A
// descriptor's link to no path (a pipe, a socket) stays as it is, e.g. "pipe:[12]".
std::string ResolvePath(const std::string& base, const std::string& path, bool follow);

// Whether `resolved`, an absolute path with every link resolved, is a place the check may write:
// inside `scratch` (itself resolved) or /dev/null; or as `places` (resolved) allow.
bool MayWrite(const std::string& resolved, const std::string& scratch);
bool MayWrite(const std::string& resolved, const WritePlaces& places);

} // namespace varnex::validate
