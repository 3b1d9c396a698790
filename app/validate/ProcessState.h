// What a plug-in must leave as it found it in the process that hosts it: signal dispositions and
// the signal mask, the umask, the working folder, the environment, and (once it is unloaded) its
// descriptors, threads and children.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace varnex::validate {

struct ProcessState {
    std::vector<std::string> signals; // one entry per signal: its handler, flags and mask
    std::string mask;                 // the calling thread's blocked signals
    unsigned umask = 0;
    std::string folder;
    std::vector<std::string> environment; // sorted
    std::vector<std::string> descriptors; // "N -> TARGET", sorted by number
    int threads = 0;
    int children = 0;

    // Reads this process's state now; with `owned` false, without descriptors, threads and
    // children, which a loaded plug-in may hold (and which take longest to read).
    static ProcessState Now(bool owned = true);
    // Puts back what a plug-in may have changed: dispositions, mask, umask, folder, environment.
    // Why: the next session in this process must start from the state the first one found.
    void restore() const;

    // Now(), once the threads more than `before` have had up to 100 ms to go: the kernel may show
    // a thread the plug-in joined in onUnload for a moment after the join returned.
    static ProcessState Settled(const ProcessState& before);

private:
    std::vector<struct sigaction> actions_;
    sigset_t blocked_{};
};

// The first difference of `now` from `before`, as "umask 022 -> 777"; empty when there is none.
// `owned` also compares what a loaded plug-in may hold for a while: descriptors, threads, children.
std::string Difference(const ProcessState& before, const ProcessState& now, bool owned);

} // namespace varnex::validate
