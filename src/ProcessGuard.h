// The process state the host relies on, as it was when the host was built: signal dispositions,
// the game thread's signal mask, the umask, the working folder and descriptors 0 to 2 (the facts
// of internal/ProcessSnapshot.h that the guard watches). Plug-in code shares the process with the
// host and can change any of them; after plug-in code ran, the host compares, puts back what
// differs and says what it was.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ProcessSnapshot.h"

namespace varnex::detail {

class ProcessGuard {
public:
    // Takes the reference on the calling thread (the game thread): what the program set up before
    // it built the host, its own signal handlers included. Keeps duplicates of descriptors 0 to 2
    // and a handle on the working folder, so that both can be put back. [game thread]
    ProcessGuard();
    ~ProcessGuard();
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

    // Compares the process with the reference and restores what differs; returns one text per kind
    // of change ("changed the umask to 0777 (it was 0022); restored"), empty when nothing changed.
    // [game thread]
    std::vector<std::string> restore();
    // Takes the process as it is now as the reference: what the embedder changed between plug-in
    // calls is its own doing. [game thread, outside plug-in code]
    void adopt();

    // What the guard watches and puts back. Not the environment: a plug-in may set variables for
    // the libraries it uses, and entries put back under it would pull strings from under pointers
    // it (or another thread) got from getenv. Not the other descriptors, threads and children: a
    // loaded plug-in may hold them (the validator looks for them once it is unloaded).
    static constexpr internal::Facts kWatched = internal::kSignals | internal::kSignalMask | internal::kUmask |
                                                internal::kFolder | internal::kStandardDescriptors;

private:
    // How putting back one change went: "; restored", "; could not restore ...".
    std::string putBack(const internal::Change& change);
    std::string putBackFolder();
    std::string putBackDescriptor(const internal::Change& change, const internal::ProcessSnapshot& now);

    internal::ProcessReader reader_;
    internal::ProcessSnapshot reference_; // with the folder's path, for messages only
    std::array<int, 3> duplicates_{-1, -1, -1}; // the host's own copies of descriptors 0 to 2
    int folderFd_ = -1;
};

} // namespace varnex::detail
