// SPDX-License-Identifier: MIT
// The process state's one table (src/internal/ProcessSnapshot): each fact changed in this
// process is found, once, in the words of the guard and of the validator; what can be put back
// without a kept handle is put back; and only what both readings hold is compared.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "ProcessSnapshot.h"

namespace {

using namespace varnex::internal;

void Ignore(int) {}

// A change made to this process; `undo` is for the facts that Restore does not put back.
struct FactCase {
    const char* name;
    Facts facts;
    std::function<void()> act;
    std::function<void()> undo; // empty: Restore puts it back
    std::string guard;          // Describe's words; a prefix where the rest names a number
    std::string validator;
};

std::string Folder() { return std::filesystem::current_path().string(); }

class ProcessSnapshotTest : public testing::Test {
protected:
    void SetUp() override {
        mask_ = umask(022);
        folder_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "varnex-snapshot-XXXXXX").string();
        scratch_ = mkdtemp(pattern.data());
        std::filesystem::current_path(scratch_);
    }
    void TearDown() override {
        std::filesystem::current_path(folder_);
        std::filesystem::remove_all(scratch_);
        umask(mask_);
    }

    mode_t mask_ = 022;
    std::filesystem::path folder_;
    std::string scratch_;
};

TEST_F(ProcessSnapshotTest, EachFactIsFoundToldAndPutBack) {
    const std::string start = Folder();
    std::atomic<bool> stop{false};
    std::thread worker;
    pid_t child = -1;
    int opened = -1;
    struct sigaction handler = {};
    handler.sa_handler = Ignore;
    sigemptyset(&handler.sa_mask);
    struct sigaction noChildStop = {};
    noChildStop.sa_handler = SIG_DFL;
    noChildStop.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&noChildStop.sa_mask);
    const FactCase cases[] = {
        {"handler", kSignals, [&] { sigaction(SIGUSR1, &handler, nullptr); }, {}, "changed the handling of SIGUSR1",
         "the disposition of SIGUSR1 changed"},
        {"default flags", kSignals | kSignalActions, [&] { sigaction(SIGCHLD, &noChildStop, nullptr); }, {},
         "changed the handling of SIGCHLD", "the disposition of SIGCHLD changed"},
        {"mask", kSignalMask,
         [] {
             sigset_t set;
             sigemptyset(&set);
             sigaddset(&set, SIGUSR2);
             pthread_sigmask(SIG_BLOCK, &set, nullptr);
         },
         {}, "blocked SIGUSR2 in the game thread", "the signal mask changed"},
        {"umask", kUmask, [] { umask(0777); }, {}, "changed the umask to 0777 (it was 0022)", "umask 022 -> 777"},
        {"folder", kFolder | kFolderPath, [] { EXPECT_EQ(chdir("/"), 0); }, {},
         "changed the working folder to / (it was " + start + ")", "working folder " + start + " -> /"},
        {"environment", kEnvironment, [] { setenv("VARNEX_SNAPSHOT_TEST", "1", 1); }, {},
         "environment +VARNEX_SNAPSHOT_TEST=1", "environment +VARNEX_SNAPSHOT_TEST=1"},
        {"descriptor", kDescriptors, [&] { opened = open("/dev/null", O_RDONLY | O_CLOEXEC); }, [&] { close(opened); },
         "descriptor +", "descriptor +"},
        {"thread", kThreads,
         [&] {
             worker = std::thread([&] {
                 while (!stop) {
                     std::this_thread::yield();
                 }
             });
         },
         [&] {
             stop = true;
             worker.join();
         },
         "1 thread more than before", "1 thread more than before"},
        {"child", kChildren,
         [&] {
             child = fork();
             if (child == 0) {
                 pause();
                 _exit(0);
             }
         },
         [&] {
             kill(child, SIGKILL);
             waitpid(child, nullptr, 0);
         },
         "1 child process more than before", "1 child process more than before"},
    };
    struct sigaction usr1 = {};
    struct sigaction chld = {};
    sigaction(SIGUSR1, nullptr, &usr1);
    sigaction(SIGCHLD, nullptr, &chld);
    for (const FactCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessReader reader;
        const ProcessSnapshot before = reader.take(c.facts);
        c.act();
        const ProcessSnapshot now = reader.take(c.facts);
        const std::vector<Change> changes = Compare(before, now);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(Describe(changes[0], before, now, Voice::Guard).rfind(c.guard, 0), 0u)
            << Describe(changes[0], before, now, Voice::Guard);
        EXPECT_EQ(Describe(changes[0], before, now, Voice::Validator).rfind(c.validator, 0), 0u)
            << Describe(changes[0], before, now, Voice::Validator);
        EXPECT_EQ(FirstDifference(before, now, Voice::Validator), Describe(changes[0], before, now, Voice::Validator));
        if (c.undo) {
            c.undo();
        } else {
            Restore(before, changes);
        }
        EXPECT_TRUE(Compare(before, reader.take(c.facts)).empty()) << "put back";
    }
    EXPECT_EQ(getenv("VARNEX_SNAPSHOT_TEST"), nullptr);
    EXPECT_EQ(Folder(), start);
    sigaction(SIGUSR1, &usr1, nullptr);
    sigaction(SIGCHLD, &chld, nullptr);
}

// What a reading without kSignalActions, a folder's path or the descriptors does not hold is not
// compared: the guard's own readings hold less than its reference.
TEST_F(ProcessSnapshotTest, OnlyWhatBothReadingsHoldIsCompared) {
    const std::string start = Folder();
    ProcessReader reader;
    struct sigaction was = {};
    struct sigaction noChildStop = {};
    noChildStop.sa_handler = SIG_DFL;
    noChildStop.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &noChildStop, &was);
    const ProcessSnapshot before = reader.take(kSignals | kSignalActions | kUmask | kFolderPath | kDescriptors);
    sigaction(SIGCHLD, &was, nullptr);
    umask(0077);
    ASSERT_EQ(chdir("/"), 0);
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const ProcessSnapshot now = reader.take(kSignals | kUmask);
    const std::vector<Change> changes = Compare(before, now);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].fact, kUmask);
    close(fd);
    Restore(before, Compare(before, reader.take(kFolderPath)));
    EXPECT_EQ(Folder(), start);
}

// The reader's own descriptor (the thread's status file) is not among the descriptors it lists,
// so that one reading taken with a reader and the next with another are alike.
TEST_F(ProcessSnapshotTest, AReadersOwnDescriptorIsNotListed) {
    ProcessReader reader;
    for (const std::string& entry : reader.take(kDescriptors).descriptors) {
        EXPECT_EQ(entry.find("/status"), std::string::npos) << entry;
    }
}

#if defined(SYS_rt_sigaction) && (defined(__x86_64__) || defined(__aarch64__))
// The signals the C library keeps for itself are its own, whoever's code made it install their
// handlers: never found, never put back. The C library refuses them, so the kernel is asked.
TEST_F(ProcessSnapshotTest, TheCLibrarysOwnSignalsAreNotCompared) {
    struct KernelAction {
        void* handler;
        unsigned long flags;
        void* restorer;
        unsigned long mask;
    };
    const int signal = SIGRTMIN - 1;
    ASSERT_GT(signal, 31);
    KernelAction was = {};
    ASSERT_EQ(syscall(SYS_rt_sigaction, signal, nullptr, &was, sizeof(unsigned long)), 0);
    // The other of ignored and default from what it was: a build tool may have left it ignored.
    const bool wasIgnored = was.handler == reinterpret_cast<void*>(SIG_IGN);
    KernelAction other = {reinterpret_cast<void*>(wasIgnored ? SIG_DFL : SIG_IGN), 0, nullptr, 0};
    ProcessReader reader;
    const ProcessSnapshot before = reader.take(kSignals | kSignalActions);
    ASSERT_EQ(syscall(SYS_rt_sigaction, signal, &other, nullptr, sizeof(unsigned long)), 0);
    const ProcessSnapshot now = reader.take(kSignals | kSignalActions);
    ASSERT_EQ(syscall(SYS_rt_sigaction, signal, &was, nullptr, sizeof(unsigned long)), 0);
    EXPECT_NE(before.signals[static_cast<std::size_t>(signal)].handling, now.signals[static_cast<std::size_t>(signal)].handling)
        << "read";
    EXPECT_TRUE(Compare(before, now).empty()) << "not compared";
}
#endif

} // namespace
