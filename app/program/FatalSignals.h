// SPDX-License-Identifier: MIT
// The program's last words on a fatal signal (a plug-in's segfault, a division trap, an abort):
// one line naming the plug-in and the callback that was running, then the signal's own end.
#pragma once

#include "varnex/host/Host.h"

namespace varnex::app {

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGSYS, on an alternate
// stack of their own (a stack overflow still gets its line), in front of whatever handled them
// before (a sanitizer's), which each hands the signal back to. Lines go to `errorFd`. Before any
// plug-in loads. [game thread]
void InstallFatalSignalHandlers(int errorFd);
// The host whose running call a fatal signal names; null when none runs. [game thread]
void SetFatalSignalHost(const Host* host);

} // namespace varnex::app
