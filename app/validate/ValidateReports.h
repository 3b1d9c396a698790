// SPDX-License-Identifier: MIT
// The reports of varnex validate for CI: a JSON file and a JUnit XML file, each with one writer
// that escapes what its reader needs escaped.
#pragma once

#include <string>
#include <vector>

#include "Validator.h"

namespace varnex::validate {

// A check that was reported, with its result.
struct Ran {
    std::string id; // of the check, or of a line it reported besides its own
    CheckResult result;
};

// Whether a verdict fails the run: FAIL, CRASH and TIMEOUT.
bool Failed(Verdict verdict);

// Writes the report to `path`, replacing what is there. False, with one line on standard error
// naming the path and the system's reason, when it cannot be written.
bool WriteJson(const std::string& path, const ValidateOptions& options, const std::vector<Ran>& ran, int passed, int failed,
               int skipped);
bool WriteJunit(const std::string& path, const std::vector<Ran>& ran, int failed, int skipped);

} // namespace varnex::validate
