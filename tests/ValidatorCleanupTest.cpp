// SPDX-License-Identifier: MIT
// varnex validate leaves nothing behind, however a check's process ends: its scratch folder and
// standard error file go from the validator's TMPDIR, and no process of the plug-in stays in the
// process table; also when the validator itself is stopped by a signal while checks run.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTable.h"
#include "ProgramRunner.h"

namespace {

using testing_support::CopyOfLibrary;
using testing_support::LingeringProcesses;
using testing_support::RunVarnex;
using testing_support::StartVarnex;
using testing_support::TempDir;
using testing_support::WaitVarnex;

using Clock = std::chrono::steady_clock;

std::string Fixture(const std::string& fault) { return std::string(VARNEX_FIXTURE_DIR) + "/Faulty_" + fault + ".so"; }

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A TMPDIR of the validator's own, so that what it leaves there is seen.
class ValidatorTmp {
public:
    ValidatorTmp() { std::filesystem::create_directories(path()); }
    std::string path() const { return dir_.file("tmp"); }
    // For StartVarnex's child: the validator's TMPDIR.
    std::function<void()> enter() const {
        const std::string tmp = path();
        return [tmp] { setenv("TMPDIR", tmp.c_str(), 1); };
    }

private:
    TempDir dir_;
};

TEST(ValidatorCleanup, ACheckThatEndsEarlyLeavesNoFolderAndNoProcess) {
    struct Case {
        const char* label;
        const char* fault;
        std::vector<std::string> options;
        const char* line; // the start of the check's report line
    };
    const Case cases[] = {
        {"its process crashes", "CRASH_IN_COMMAND", {"--only", "^cycles$"}, "CRASH   cycles "},
        {"it hangs until the watchdog kills it", "HANG_IN_HANDLER", {"--only", "^settings$", "--timeout", "3"}, "TIMEOUT settings "},
        {"the plug-in leaves a child process in its group", "FORK_ON_LOAD", {"--only", "^config$"}, "FAIL    config "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ValidatorTmp tmp;
        TempDir dir;
        const std::string plugin = CopyOfLibrary(Fixture(c.fault), dir.path());
        std::vector<std::string> args = {"validate", plugin, "--seed", "3", "--random-values", "100"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = RunVarnex(args, "", dir, tmp.enter());
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find("\n" + std::string(c.line)), std::string::npos) << result.out;
        EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{}) << "the scratch folder and standard error file are removed";
        EXPECT_EQ(LingeringProcesses(plugin), 0);
    }
}

// The first scratch folder the validator made in `tmp`, within `most`; false when none came.
bool AwaitScratch(const std::string& tmp, std::chrono::seconds most) {
    const Clock::time_point end = Clock::now() + most;
    while (Clock::now() < end) {
        for (const std::string& name : Entries(tmp)) {
            if (name.rfind("varnex-check-", 0) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ValidatorCleanup, AStopSignalEndsTheRunAndLeavesNoFolderAndNoProcess) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        const ValidatorTmp tmp;
        TempDir dir;
        const std::string plugin = CopyOfLibrary(Fixture("HANG_IN_HANDLER"), dir.path());
        // The settings check hangs for the whole of its (long) watchdog; the others run beside it.
        const pid_t validator = StartVarnex({"validate", plugin, "--seed", "3", "--timeout", "120", "-j", "2",
                                             "--only", "settings|cycles|after-unload"},
                                            "", dir, tmp.enter());
        ASSERT_TRUE(AwaitScratch(tmp.path(), std::chrono::seconds(30))) << "no check started";
        // Long enough for the plug-in to be loaded and the hang to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Clock::time_point stopped = Clock::now();
        ASSERT_EQ(kill(validator, signal), 0);
        const auto result = WaitVarnex(validator, dir);
        EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(20)) << "the run stopped, not the watchdog";
        EXPECT_EQ(result.status, 128 + signal) << result.out << result.err;
        EXPECT_NE(result.err.find("varnex validate: stopped by SIG" + std::string(sigabbrev_np(signal))), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("SUCCESS"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("FAILURE"), std::string::npos) << result.out;
        EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{}) << "the scratch folders and standard error files are removed";
        EXPECT_EQ(LingeringProcesses(plugin), 0);
    }
}

} // namespace
