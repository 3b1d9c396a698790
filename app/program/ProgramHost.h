// SPDX-License-Identifier: MIT
// The host options the varnex program runs with, shared with the benchmark that measures a
// session as the program records it.
#pragma once

#include <cstddef>

#include "varnex/host/Host.h"

namespace varnex::app {

// Lines the program's host keeps of its console log, chat box and journal. The program shows and
// records every line through listeners as it comes and never reads one back, so the host keeps
// only a short tail: a day-long session's memory does not grow by the lines already shown.
inline constexpr std::size_t kProgramKeptLines = 64;

// `options` with the program's capacities.
inline HostOptions WithProgramCapacities(HostOptions options) {
    options.logCapacity = kProgramKeptLines;
    options.chatCapacity = kProgramKeptLines;
    options.journalCapacity = kProgramKeptLines;
    return options;
}

} // namespace varnex::app
