// SPDX-License-Identifier: MIT
// The guard around plug-in code, through the embedding API: a hostile plug-in changes the process
// (signals, mask, umask, working folder, descriptors), throws, or writes bad axes, and the host
// puts each back, says so once with the plug-in's name, and fails the line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "varnex/host/Host.h"
#include "varnex/testing.h"

namespace {

using testing_support::FixturePath;
using varnex::test::PluginCase;

volatile sig_atomic_t gotSignal = 0;
void RecordSignal(int signal) { gotSignal = signal; }

// The error reasons the host wrote, oldest first.
std::vector<std::string> Errors(const varnex::Host& host) {
    std::vector<std::string> errors;
    for (const auto& line : host.consoleLog()) {
        if (line.error) {
            errors.push_back(line.reason);
        }
    }
    return errors;
}

// The lines that hold `text` (and `also`, when given).
std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& text, const std::string& also = "") {
    std::size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos && line.find(also) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool SameFile(int fd, const struct stat& was) {
    struct stat now = {};
    return fstat(fd, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino;
}

// The test's own process state, set up before the host is built: the reference the host keeps.
// So this fixture is no PluginTest (which makes its host in its constructor, before any SetUp
// could set that state); each test makes its hosts as PluginCases, after SetUp.
class HostGuard : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction action = {};
        action.sa_handler = RecordSignal;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            sigaction(signal, &action, &saved_[signal]);
        }
        // SIGSEGV as the test found it: the default, or a sanitizer's own handler.
        sigaction(SIGSEGV, nullptr, &segvAtStart_);
        oldMask_ = umask(022);
        oldFolder_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "varnex-guard-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        std::filesystem::current_path(folder_);
        for (int fd = 0; fd < 3; ++fd) {
            fstat(fd, &descriptors_[fd]);
        }
        gotSignal = 0;
    }
    void TearDown() override {
        std::filesystem::current_path(oldFolder_);
        std::filesystem::remove_all(folder_);
        umask(oldMask_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            sigaction(signal, &saved_[signal], nullptr);
        }
    }

public:
    // Whether the process is as SetUp left it.
    bool SignalsAsBefore() const {
        sigset_t blocked;
        sigemptyset(&blocked);
        pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            struct sigaction now = {};
            sigaction(signal, nullptr, &now);
            if (now.sa_handler != RecordSignal || sigismember(&blocked, signal) == 1) {
                return false;
            }
        }
        struct sigaction segv = {};
        sigaction(SIGSEGV, nullptr, &segv);
        return segv.sa_handler == segvAtStart_.sa_handler;
    }
    bool UmaskAsBefore() const {
        const mode_t now = umask(022);
        return now == 022;
    }
    bool FolderAsBefore() const { return std::filesystem::current_path() == folder_; }
    bool DescriptorsAsBefore() const {
        return SameFile(0, descriptors_[0]) && SameFile(1, descriptors_[1]) && SameFile(2, descriptors_[2]);
    }

protected:
    std::string folder_;

private:
    struct sigaction saved_[NSIG] = {};
    struct sigaction segvAtStart_ = {};
    mode_t oldMask_ = 022;
    std::filesystem::path oldFolder_;
    struct stat descriptors_[3] = {};
};

struct ChangeCase {
    const char* act;
    const char* said; // in the error line, after "HostilePlugin: CALLBACK "
    std::function<bool(const HostGuard&)> restored;
};

const std::vector<ChangeCase>& ChangeCases() {
    static const std::vector<ChangeCase> cases = {
        {"mask", "blocked SIGHUP, SIGINT, SIGTERM in the game thread; restored",
         [](const HostGuard& g) { return g.SignalsAsBefore(); }},
        {"handler", "changed the handling of SIGINT, SIGTERM; restored",
         [](const HostGuard& g) { return g.SignalsAsBefore(); }},
        {"other_signals", "changed the handling of SIGUSR1, SIGSEGV; restored",
         [](const HostGuard& g) { return g.SignalsAsBefore(); }},
        {"umask", "changed the umask to 0777 (it was 0022); restored",
         [](const HostGuard& g) { return g.UmaskAsBefore(); }},
        {"chdir", "changed the working folder to / (it was ",
         [](const HostGuard& g) { return g.FolderAsBefore(); }},
        {"dup2", "replaced standard output (descriptor 1) with /dev/null; restored",
         [](const HostGuard& g) { return g.DescriptorsAsBefore(); }},
        {"close_stdin", "closed standard input (descriptor 0); restored",
         [](const HostGuard& g) { return g.DescriptorsAsBefore(); }},
    };
    return cases;
}

// Each change made inside a command: put back at once, one line naming the plug-in and the
// command, and the line fails. Then inside the car-input handler on every frame: put back once a
// second of game time and at the end of the line, told once per line with a count.
TEST_F(HostGuard, EveryChangeToTheProcessIsRestoredAndReported) {
    for (const ChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(c.act);
        {
            PluginCase run(FixturePath("HostilePlugin.so"));
            ASSERT_TRUE(run.Load());
            varnex::Host& host = run.host();
            const std::int64_t faults = host.pluginFaults();
            EXPECT_FALSE(host.execute(std::string("hostile_do ") + c.act, "test")) << "the line fails";
            EXPECT_TRUE(c.restored(*this)) << "put back at once";
            EXPECT_EQ(CountContaining(Errors(host), std::string("HostilePlugin: command hostile_do ") + c.said), 1u);
            EXPECT_GT(host.pluginFaults(), faults);
            EXPECT_TRUE(host.unloadPlugin("HostilePlugin"));
        }
        {
            PluginCase run(FixturePath("HostilePlugin.so"));
            ASSERT_TRUE(run.Load());
            varnex::Host& host = run.host();
            ASSERT_TRUE(host.execute(std::string("hostile_hook ") + c.act, "test"));
            ASSERT_TRUE(host.startFreeplay(1));
            EXPECT_FALSE(host.execute("wait 1", "test")) << "the line fails";
            EXPECT_TRUE(c.restored(*this)) << "put back before the step ended";
            const std::string said = std::string("HostilePlugin: ") + varnex::kEventSetVehicleInput + " " + c.said;
            EXPECT_EQ(CountContaining(Errors(host), said), 1u) << "one line: told once";
            EXPECT_FALSE(host.execute("wait 2.5", "test"));
            // Checks within the line come as wall time allows (at most one per 20 ms); the one at
            // the end of the line always comes, and tells the change again for the new line.
            const std::size_t told = CountContaining(Errors(host), said);
            EXPECT_GE(told, 2u) << "told once more for the new line";
            EXPECT_LE(told, 3u) << "and at most once more, with the count of the checks that found it again";
            EXPECT_TRUE(c.restored(*this));
            EXPECT_TRUE(host.unloadPlugin("HostilePlugin"));
            EXPECT_TRUE(c.restored(*this));
        }
    }
}

// A handler of the plug-in's own, put back at once: after unload, a signal reaches the program's
// handler, not the unmapped library. The same for a mask that blocked it.
TEST_F(HostGuard, AfterUnloadASignalReachesTheProgramsOwnHandler) {
    for (const char* act : {"handler", "mask"}) {
        SCOPED_TRACE(act);
        PluginCase run(FixturePath("HostilePlugin.so"));
        ASSERT_TRUE(run.Load());
        varnex::Host& host = run.host();
        EXPECT_FALSE(host.execute(std::string("hostile_do ") + act, "test"));
        EXPECT_TRUE(host.unloadPlugin("HostilePlugin"));
        gotSignal = 0;
        raise(SIGTERM);
        EXPECT_EQ(gotSignal, SIGTERM);
    }
}

// The umask put back before the host (or its embedder) creates a file: its mode is as asked.
TEST_F(HostGuard, AFileMadeAfterAPluginsUmaskHasItsMode) {
    PluginCase run(FixturePath("HostilePlugin.so"));
    ASSERT_TRUE(run.Load());
    varnex::Host& host = run.host();
    EXPECT_FALSE(host.execute("hostile_do umask", "test"));
    const int fd = open("made-after", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct stat info = {};
    fstat(fd, &info);
    close(fd);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// An exception on every frame: one line with the reason, then one count at the end of the line
// (or of the step), and the line fails. A command that throws fails its line too.
TEST_F(HostGuard, ExceptionsAreToldOnceAndCountedAndFailTheLine) {
    PluginCase run(FixturePath("HostilePlugin.so"));
    ASSERT_TRUE(run.Load());
    varnex::Host& host = run.host();
    EXPECT_FALSE(host.execute("hostile_do throw", "test"));
    EXPECT_EQ(Errors(host).back(), "HostilePlugin: command hostile_do threw: hostile throws");
    EXPECT_FALSE(host.execute("hostile_do throw; hostile_do throw", "test"));
    EXPECT_EQ(Errors(host).back(), "HostilePlugin: command hostile_do threw 1 more time after the error above");

    ASSERT_TRUE(host.execute("hostile_hook throw", "test"));
    ASSERT_TRUE(host.startFreeplay(1));
    host.clearConsoleLog();
    const std::int64_t faults = host.pluginFaults();
    EXPECT_FALSE(host.execute("wait 20", "test"));
    const std::string handler = std::string("HostilePlugin: ") + varnex::kEventSetVehicleInput;
    EXPECT_EQ(Errors(host), (std::vector<std::string>{handler + " threw: hostile throws",
                                                      handler + " threw 2399 more times after the error above"}));
    EXPECT_EQ(host.pluginFaults() - faults, 2400);
    // Through the embedding API alone: the count comes at the end of the step.
    host.clearConsoleLog();
    EXPECT_TRUE(host.step(240));
    EXPECT_EQ(Errors(host).size(), 2u);
    EXPECT_TRUE(host.execute("hostile_hook none", "test")) << "a plug-in that behaves again passes";
    EXPECT_TRUE(host.execute("wait 1", "test"));
}

// Axes out of -1..1: clamped (NaN to 0, infinities to the limit) in every frame, one line per
// plug-in and axis, and the first line that saw them fails.
TEST_F(HostGuard, AxesOutOfRangeAreClampedAndToldOncePerAxis) {
    PluginCase run(FixturePath("HostilePlugin.so"));
    ASSERT_TRUE(run.Load());
    varnex::Host& host = run.host();
    ASSERT_TRUE(host.execute("hostile_hook axes", "test"));
    ASSERT_TRUE(host.startFreeplay(2));
    EXPECT_FALSE(host.execute("wait 1", "test"));
    for (int car = 0; car < 2; ++car) {
        const VehicleInputParams got = host.carInput(car);
        EXPECT_EQ(testing_support::BitsOf(got.roll), testing_support::BitsOf(0.0f));
        EXPECT_EQ(got.pitch, 1.0f);
        EXPECT_EQ(got.steer, -1.0f);
    }
    const std::string handler = std::string("HostilePlugin: ") + varnex::kEventSetVehicleInput;
    EXPECT_EQ(Errors(host),
              (std::vector<std::string>{
                  handler + " wrote steer -inf into the input of car 0; the car gets -1 (said once for this plug-in and axis, clamped every time)",
                  handler + " wrote pitch 2.5 into the input of car 0; the car gets 1 (said once for this plug-in and axis, clamped every time)",
                  handler + " wrote roll nan into the input of car 0; the car gets 0 (said once for this plug-in and axis, clamped every time)"}));
    EXPECT_TRUE(host.execute("wait 1", "test")) << "told already: later lines pass, still clamped";
    EXPECT_EQ(host.carInput(1).pitch, 1.0f);
}

// A handler that writes outside the 24-byte block, after it or before it: the guard bytes are put
// back, the plug-in is told once with how far it wrote, every time after that is counted, and each
// line during which it happens fails. The car gets what the handler left in the block itself.
TEST_F(HostGuard, WritesOutsideTheInputBlockAreToldOnceCountedAndFailTheLine) {
    struct Case {
        const char* fixture;
        const char* where;
    };
    const Case cases[] = {
        {"Validate_OVERRUN_AFTER.so", "16 bytes after it"},
        {"Validate_OVERRUN_BEFORE.so", "8 bytes before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        PluginCase run(FixturePath(c.fixture));
        ASSERT_TRUE(run.Load());
        varnex::Host& host = run.host();
        ASSERT_TRUE(host.execute("overrun_enabled 1; overrun_gain 3", "test"));
        ASSERT_TRUE(host.startFreeplay(2));
        const std::int64_t faults = host.pluginFaults();
        EXPECT_FALSE(host.execute("wait 1", "test"));
        const std::string handler = std::string("ValidateInputOverrun: ") + varnex::kEventSetVehicleInput;
        EXPECT_EQ(Errors(host), (std::vector<std::string>{
                                    handler + " wrote outside the input block of car 0 (24 bytes): " + c.where +
                                        "; the host's bytes there were put back (said once for this plug-in, counted every time)",
                                    handler + " wrote outside the input block, and 239 more times after the error above"}));
        EXPECT_EQ(host.pluginFaults() - faults, 240) << "two cars for 120 frames";
        EXPECT_EQ(host.carInput(1).roll, 1.0f) << "the block itself is the plug-in's to write";
        host.clearConsoleLog();
        EXPECT_FALSE(host.execute("wait 0.5", "test")) << "told already, still a fault of every line";
        EXPECT_EQ(Errors(host), (std::vector<std::string>{handler + " wrote outside the input block, and 120 more times after the error above"}));
        ASSERT_TRUE(host.execute("overrun_gain 1", "test"));
        EXPECT_TRUE(host.execute("wait 1", "test")) << "within the block again, the line passes";
    }
}

} // namespace
