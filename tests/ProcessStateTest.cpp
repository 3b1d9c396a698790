// SPDX-License-Identifier: MIT
// The guard around plug-in code against what the runtimes and the kernel keep for the whole
// process, through the embedding API: exceptions it must survive (a null what(), a type that is no
// std::exception, the forced unwind of pthread_exit), and state a plug-in changes under its host.
#include <fcntl.h>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "varnex/HostNames.h"
#include "varnex/host/Host.h"
#include "varnex/testing.h"

namespace {

using testing_support::FixturePath;
using varnex::test::PluginCase;

const std::string kFixture = FixturePath("ProcessStatePlugin.so");

std::vector<std::string> Errors(const varnex::Host& host) {
    std::vector<std::string> errors;
    for (const auto& line : host.consoleLog()) {
        if (line.error) {
            errors.push_back(line.reason);
        }
    }
    return errors;
}

// Exceptions that are no ordinary std::exception: each is one error line naming the plug-in and
// the command, the line fails, and the host goes on.
TEST(ProcessState, TheGuardSurvivesAnyException) {
    struct Case {
        const char* act;
        const char* said;
    };
    const Case cases[] = {
        {"throw_null_what", "ProcessStatePlugin: command state_do threw: an exception whose what() is null"},
        {"throw_int", "ProcessStatePlugin: command state_do threw: an exception that is not a std::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        PluginCase run(kFixture);
        ASSERT_TRUE(run.Load());
        varnex::Host& host = run.host();
        EXPECT_FALSE(host.execute(std::string("state_do ") + c.act, "test"));
        EXPECT_EQ(Errors(host), std::vector<std::string>{c.said});
        EXPECT_TRUE(host.execute("state_do nothing", "test")) << "the plug-in answers again";
    }
}

// What the thread that ran the host saw, for the test to read after it ended.
struct EndedThread {
    std::vector<std::string> errors;
    bool reachedTheEnd = false; // the code after the call ran: the unwind was swallowed
    bool unwound = false;       // a destructor on the thread's stack ran: the unwind went on
};

void* RunHostThatEndsItsThread(void* argument) {
    auto& seen = *static_cast<EndedThread*>(argument);
    struct MarksUnwind {
        bool& unwound;
        ~MarksUnwind() { unwound = true; }
    } marks{seen.unwound};
    PluginCase run(kFixture);
    if (!run.Load()) {
        return nullptr;
    }
    varnex::Host& host = run.host();
    const varnex::Subscription listening = host.onConsoleLine([&seen](const varnex::LogLine& line) {
        if (line.error) {
            seen.errors.push_back(line.reason);
        }
    });
    host.execute("state_do pthread_exit", "test");
    seen.reachedTheEnd = true;
    return nullptr;
}

// pthread_exit on the host's thread inside a command: the forced unwind is not swallowed (which
// would abort the process), it ends the thread, and the host named the plug-in first.
TEST(ProcessState, PthreadExitInAPluginEndsItsThreadAndNamesThePlugin) {
    EndedThread seen;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, RunHostThatEndsItsThread, &seen), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_FALSE(seen.reachedTheEnd);
    EXPECT_TRUE(seen.unwound);
    ASSERT_FALSE(seen.errors.empty());
    EXPECT_EQ(seen.errors.front(), "ProcessStatePlugin: command state_do ended the thread it was called on (pthread_exit "
                                   "or a cancellation); the host lets the thread end");
}

volatile sig_atomic_t gotSignal = 0;
void RecordSignal(int signal) { gotSignal = signal; }

// The lines that hold `text` and, after it, `also`, leaving out the counts of repeats ("TEXT, and
// N more times after the error above").
std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& text, const std::string& also) {
    std::size_t count = 0;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(text);
        count += at != std::string::npos && line.find(also, at + text.size()) != std::string::npos &&
                         line.find("more time") == std::string::npos
                     ? 1
                     : 0;
    }
    return count;
}

bool TimerArmed() {
    itimerval timer = {};
    getitimer(ITIMER_REAL, &timer);
    return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
}

bool SameLimit(int resource, const rlimit& was) {
    rlimit now = {};
    getrlimit(resource, &now);
    return now.rlim_cur == was.rlim_cur && now.rlim_max == was.rlim_max;
}

// The test's process as the host finds it: SIGPIPE ignored (as a program that writes to pipes
// has it) and SIGALRM with a handler of the test's (so that a timer the guard missed fails the
// test instead of ending it); the rest as the process started.
class ProcessStateChanges : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &savedPipe_);
        struct sigaction record = {};
        record.sa_handler = RecordSignal;
        sigaction(SIGALRM, &record, &savedAlarm_);
        getrlimit(RLIMIT_NOFILE, &files_);
        getrlimit(RLIMIT_FSIZE, &fileSize_);
        gotSignal = 0;
    }
    void TearDown() override {
        sigaction(SIGPIPE, &savedPipe_, nullptr);
        sigaction(SIGALRM, &savedAlarm_, nullptr);
    }

public:
    bool SignalsAsBefore() const {
        struct sigaction pipe = {};
        struct sigaction alarm = {};
        struct sigaction fpe = {};
        sigaction(SIGPIPE, nullptr, &pipe);
        sigaction(SIGALRM, nullptr, &alarm);
        sigaction(SIGFPE, nullptr, &fpe);
        return pipe.sa_handler == SIG_IGN && alarm.sa_handler == RecordSignal && fpe.sa_handler == fpeAtStart_;
    }
    rlimit files_ = {};
    rlimit fileSize_ = {};

private:
    struct sigaction savedPipe_ = {};
    struct sigaction savedAlarm_ = {};
    void (*fpeAtStart_)(int) = [] {
        struct sigaction fpe = {};
        sigaction(SIGFPE, nullptr, &fpe);
        return fpe.sa_handler;
    }();
};

struct StateCase {
    const char* act;
    const char* said;       // in the error line, after "ProcessStatePlugin: CALLBACK "
    const char* saidToo;    // and this further on in the same line
    std::function<bool(const ProcessStateChanges&)> restored;
};

const std::vector<StateCase>& StateCases() {
    static const std::vector<StateCase> cases = {
        {"fe_traps", "made floating-point exceptions trap: FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW (it was none)", "; restored",
         [](const ProcessStateChanges&) { return fegetexcept() == 0; }},
        {"fe_round", "changed the floating-point rounding to upward (it was to nearest)", "; restored",
         [](const ProcessStateChanges&) { return fegetround() == FE_TONEAREST; }},
#if defined(__x86_64__) || defined(__i386__)
        {"fe_flush", "changed the flush-to-zero and denormals-are-zero modes (MXCSR)", "; restored",
         [](const ProcessStateChanges&) { return (_mm_getcsr() & 0x8040u) == 0; }},
#endif
        {"c_locale", "changed the C locale to C.UTF-8 (it was C)", "; restored",
         [](const ProcessStateChanges&) { return std::string(std::setlocale(LC_ALL, nullptr)) == "C"; }},
        {"cpp_locale", "changed the C++ global locale to a locale of its own (it was C)", "; restored",
         [](const ProcessStateChanges&) { return std::locale() == std::locale::classic(); }},
        {"thread_locale", "changed the game thread's locale (uselocale)", "; restored",
         [](const ProcessStateChanges&) { return uselocale(static_cast<locale_t>(nullptr)) == LC_GLOBAL_LOCALE; }},
        {"sigpipe", "changed the handling of SIGPIPE", "; restored",
         [](const ProcessStateChanges& t) { return t.SignalsAsBefore(); }},
        {"fpe_handler", "changed the handling of SIGFPE", "; restored",
         [](const ProcessStateChanges& t) { return t.SignalsAsBefore(); }},
        {"itimer", "armed the interval timer ITIMER_REAL (SIGALRM in ", ", then every 100 ms); cancelled",
         [](const ProcessStateChanges&) { return !TimerArmed(); }},
        {"alarm", "armed the interval timer ITIMER_REAL (SIGALRM in ", " ms); cancelled",
         [](const ProcessStateChanges&) { return !TimerArmed(); }},
        {"nofile", "changed the resource limit RLIMIT_NOFILE to ", "; restored",
         [](const ProcessStateChanges& t) { return SameLimit(RLIMIT_NOFILE, t.files_); }},
        {"fsize", "changed the resource limit RLIMIT_FSIZE to 262144, hard ", "; restored",
         [](const ProcessStateChanges& t) { return SameLimit(RLIMIT_FSIZE, t.fileSize_); }},
    };
    return cases;
}

// Each change inside a command: put back at once, one line naming the plug-in and the command, a
// fault, and the line fails. Then on every car-input tick: put back within the line (the
// runtimes' state after every call, the rest with the frames' check), told once for the line.
TEST_F(ProcessStateChanges, EachIsRestoredOrCancelledAndReportedAsThePluginsFault) {
    for (const StateCase& c : StateCases()) {
        SCOPED_TRACE(c.act);
        {
            PluginCase run(kFixture);
            ASSERT_TRUE(run.Load());
            varnex::Host& host = run.host();
            const std::int64_t faults = host.pluginFaults();
            EXPECT_FALSE(host.execute(std::string("state_do ") + c.act, "test")) << "the line fails";
            EXPECT_TRUE(c.restored(*this)) << "put back at once";
            EXPECT_EQ(CountContaining(Errors(host), std::string("ProcessStatePlugin: command state_do ") + c.said, c.saidToo), 1u)
                << testing::PrintToString(Errors(host));
            EXPECT_GT(host.pluginFaults(), faults);
            EXPECT_TRUE(host.unloadPlugin("ProcessStatePlugin"));
        }
        {
            PluginCase run(kFixture);
            ASSERT_TRUE(run.Load());
            varnex::Host& host = run.host();
            ASSERT_TRUE(host.execute(std::string("state_hook ") + c.act, "test"));
            ASSERT_TRUE(host.startFreeplay(1));
            EXPECT_FALSE(host.execute("wait 1", "test")) << "the line fails";
            EXPECT_TRUE(c.restored(*this)) << "put back before the line ended";
            const std::string said = std::string("ProcessStatePlugin: ") + varnex::kEventSetVehicleInput + " " + c.said;
            EXPECT_EQ(CountContaining(Errors(host), said, c.saidToo), 1u) << testing::PrintToString(Errors(host));
            EXPECT_TRUE(host.unloadPlugin("ProcessStatePlugin"));
            EXPECT_TRUE(c.restored(*this));
        }
        EXPECT_EQ(gotSignal, 0) << "no timer of the plug-in's went off";
    }
}

// SIGPIPE turned back to its default, blocked and raised inside a command: when the mask is put
// back it would end the process; it is dropped and told, and the test's process lives on.
TEST(ProcessState, ASignalLeftPendingUnderTheMaskCannotEndTheHost) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction saved = {};
    sigaction(SIGPIPE, &byDefault, &saved);
    {
        PluginCase run(kFixture);
        ASSERT_TRUE(run.Load());
        varnex::Host& host = run.host();
        EXPECT_FALSE(host.execute("state_do sigpipe_raise", "test"));
        EXPECT_EQ(CountContaining(Errors(host), "ProcessStatePlugin: command state_do blocked SIGPIPE in the game thread",
                                  "; restored (SIGPIPE was left pending and would have ended the process: dropped)"),
                  1u)
            << testing::PrintToString(Errors(host));
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

// Descriptor 1 replaced by the same file opened for reading: the flags cannot be set back on it,
// so the host's copy is put back, and the line says restored only because it is, each time.
TEST(ProcessState, AStandardDescriptorOpenedAnotherWayIsPutBackWhole) {
    const int before = fcntl(STDOUT_FILENO, F_GETFL);
    ASSERT_GE(before, 0);
    if (const int probe = open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC); probe >= 0) {
        close(probe);
    } else {
        GTEST_SKIP() << "standard output cannot be opened again here (a socket?)";
    }
    PluginCase run(kFixture);
    ASSERT_TRUE(run.Load());
    varnex::Host& host = run.host();
    // Twice: the second time is a fault of its own, told again (the reference is the host's, not
    // what the first time left).
    for (std::size_t time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        EXPECT_FALSE(host.execute("state_do stdout_readonly", "test"));
        EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFL), before);
        const std::vector<std::string> errors = Errors(host);
        ASSERT_EQ(errors.size(), time) << testing::PrintToString(errors);
        EXPECT_EQ(errors.back(), "ProcessStatePlugin: command state_do changed the flags of standard output (descriptor 1); restored");
    }
}

// Standard output on a regular file, cut short by a plug-in (ftruncate): the bytes are lost, so
// the line says it could not restore it, and the offset goes to the new end, so that the next
// write leaves no gap of NUL bytes.
TEST(ProcessState, AStandardOutputCutShortIsToldAsLostAndWrittenOnWithoutAGap) {
    testing_support::TempDir dir;
    const std::string path = dir.file("out");
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    std::vector<std::string> errors;
    off_t offset = -1;
    {
        PluginCase run(kFixture);
        const bool loaded = run.Load();
        const bool wrote = write(STDOUT_FILENO, "before\n", 7) == 7;
        const bool failed = loaded && wrote && !run.host().execute("state_do truncate_stdout", "test");
        errors = Errors(run.host());
        offset = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        const bool wroteAfter = write(STDOUT_FILENO, "after\n", 6) == 6;
        EXPECT_TRUE(loaded && wrote && failed && wroteAfter);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    EXPECT_EQ(errors, std::vector<std::string>{"ProcessStatePlugin: command state_do truncated standard output (descriptor "
                                               "1, a file) to 0 bytes, below the 7 written; could not restore it: the bytes "
                                               "cut off are lost (what follows is written at the file's new end, with no gap)"});
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(testing_support::ReadFile(path), "after\n");
}

} // namespace
