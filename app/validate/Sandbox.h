// SPDX-License-Identifier: MIT
// The sandbox a check of varnex validate runs in: a scratch folder of its own made and removed by
// the validator, and in the check's process the user's home and temporary folder mapped onto it
// in a namespace of its own (else HOME, the XDG folders and TMPDIR pointing into it), Landlock
// (writes only in the scratch folder, reads only where the host needs them, no TCP, no signals
// outside the check) and a seccomp filter (no sockets, no ptrace, no mounts, no leaving the
// check's process group). It confines a plug-in during validation only.
#pragma once

#include <string>
#include <vector>

#include "WriteWatch.h"

namespace varnex::validate {

// The Landlock ABI the running kernel offers; 0 when it offers none (not built in, or switched
// off at boot).
int LandlockAbi();

// What the sandbox cannot confine on this kernel, as one line for the report's header; empty when
// every part of it applies.
std::string SandboxNote();

// Makes a fresh scratch folder, mode 0700, under the validator's own TMPDIR (else /tmp). Empty,
// errno set, when it cannot be made.
std::string MakeScratchFolder();

// The validator's temporary folder: TMPDIR when it is an absolute path, else /tmp.
std::string RealTempFolder();

// Removes `path` and everything in it without following any symbolic link and without leaving
// its file system: a link planted inside is removed, never what it points to. True when nothing
// is left.
bool RemoveScratchFolder(const std::string& path);

// Why a check's process cannot have a namespace of its own here (no user namespaces, or a home
// that is no folder), or empty when it can. Found once, by a probe process, the first time it is
// asked; ask it in the validator before any check starts, so that every check's process knows.
std::string NamespaceProblem();

// Confines the calling process, which must have one thread, to the sandbox before any plug-in
// code runs in it. With a namespace of its own (see NamespaceProblem): a user namespace mapping
// its ids onto themselves and a mount namespace in which the scratch folder's home, tmp and
// runtime folders are bound over the user's HOME, temporary folder and XDG_RUNTIME_DIR, the
// files of `readable` and the libraries loaded that lie in them bound back read-only, the
// environment's paths left as they were (an XDG folder outside those places unset), the working
// folder the home, and every capability dropped. Without: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR and TMPDIR inside `scratch` (made by
// MakeScratchFolder), and the working folder `scratch`. Then no new privileges, Landlock when
// the kernel offers it, and the seccomp filter. `readable` names files and folders beyond the
// system's (the plug-ins to load and their folders) that may be read and mapped. Descriptors
// already open keep working. `places` gets where the process may write, as it sees them. Empty
// on success, else what could not be applied; the process must then run no plug-in code.
std::string EnterSandbox(const std::string& scratch, const std::vector<std::string>& readable, WritePlaces& places);

} // namespace varnex::validate
