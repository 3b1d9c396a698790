// SPDX-License-Identifier: MIT
// The host's own console commands that drive the game and the loader: plugin, freeplay, match,
// leave, wait and input.
#pragma once

#include <string>
#include <vector>

namespace varnex {

class HostCore;

namespace detail {

// Registers the commands with the core's console. [from the core's constructor]
void RegisterGameCommands(HostCore& core);
// Their names, in the order a list of them is shown.
std::vector<std::string> GameCommandNames();

} // namespace detail
} // namespace varnex
