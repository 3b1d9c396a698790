// The process state the host relies on, as it was when the host was built: signal dispositions,
// the game thread's signal mask, the umask, the working folder and descriptors 0 to 2. Plug-in
// code shares the process with the host and can change any of them; after plug-in code ran, the
// host compares, puts back what differs and says what it was.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

    // The number of signals looked at: 1 .. kSignals - 1.
    static constexpr int kSignals = 65;

private:
    enum class Kind : unsigned char { Default, Ignore, Handler };
    struct Disposition {
        Kind kind = Kind::Default;
        struct sigaction action = {};
    };
    struct Descriptor {
        bool open = false;
        dev_t device = 0;
        ino_t inode = 0;
        int flags = 0;
        int duplicate = -1; // the host's own copy, to put it back with
    };
    struct State {
        std::array<Disposition, kSignals> signals{};
        std::uint64_t blocked = 0; // bit N-1: signal N
        mode_t umask = 0;
        bool folderKnown = false;
        dev_t folderDevice = 0;
        ino_t folderInode = 0;
        std::array<Descriptor, 3> descriptors{};
    };

    // Reads the signal state, the mask and the umask: from the thread's status file when it can
    // be read (one read and a sigaction per caught signal), else by asking for each signal.
    void readSignals(State& state);
    bool readStatus(State& state);
    void readFolderAndDescriptors(State& state) const;

    void restoreSignals(const State& now, std::vector<std::string>& changes);
    void restoreUmask(const State& now, std::vector<std::string>& changes);
    void restoreFolder(const State& now, std::vector<std::string>& changes);
    void restoreDescriptors(const State& now, std::vector<std::string>& changes);

    State reference_;
    std::string folderPath_; // for messages only
    int folderFd_ = -1;
    int statusFd_ = -1;
};

} // namespace varnex::detail
