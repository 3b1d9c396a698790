// SPDX-License-Identifier: MIT
// The guard around plug-in code in the varnex program: a hostile plug-in changes the process,
// throws, ends the run with exit(), or leaves a thread-local destructor behind, and the run still
// ends the way the program promises (its messages shown, its settings saved, its status true).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;

const std::string kHostile = std::string(VARNEX_FIXTURE_DIR) + "/HostilePlugin.so";

std::vector<std::string> WithPlugins(std::vector<std::string> args) {
    std::vector<std::string> all = {"--seed", "1", "--plugin", AERILO_PLUGIN_PATH, "--plugin", kHostile};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::string ConfigOf(const TempDir& dir) { return ReadFile(dir.path() + "/config-home/varnex/config.cfg"); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A signal's handler or a mask of the plug-in, then (after unload, or without it) SIGTERM while the
// program waits for input: the program's own handler ends the run, settings saved, status 143.
TEST(HostGuardProgram, AStopSignalEndsTheRunAfterAPluginChangedSignals) {
    struct Case {
        const char* act;
        bool unload;
    };
    for (const Case c : {Case{"mask", true}, Case{"mask", false}, Case{"handler", true}, Case{"handler", false}}) {
        SCOPED_TRACE(std::string(c.act) + (c.unload ? ", unloaded" : ""));
        TempDir dir;
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = testing_support::StartVarnex(WithPlugins({}), "", dir, [&] {
            dup2(pipeEnds[0], STDIN_FILENO);
            close(pipeEnds[1]);
        });
        close(pipeEnds[0]);
        const std::string lines = std::string("aerilo_auto_air_roll 40\nhostile_do ") + c.act + "\n" +
                                  (c.unload ? "plugin unload HostilePlugin\n" : "") + "echo ready\n";
        ASSERT_EQ(write(pipeEnds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        for (int i = 0; i < 200 && !Contains(ReadFile(dir.file(".stdout")), "ready"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(child, SIGTERM);
        int signal = 0;
        const ProgramResult result = testing_support::WaitVarnex(child, dir, &signal);
        close(pipeEnds[1]);
        EXPECT_EQ(signal, 0);
        EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
        EXPECT_TRUE(Contains(result.err, "HostilePlugin: command hostile_do ")) << result.err;
        EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\"")) << "the settings were saved";
    }
}

// What a plug-in changed is put back before the host uses it, and the run's status is 1.
TEST(HostGuardProgram, TheProgramWorksOnAfterAPluginChangedTheProcess) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool asNobody;
        std::function<void(const TempDir&, const ProgramResult&)> check;
    };
    const std::vector<Case> cases = {
        {"umask(0777), then the host makes its settings folder, as a user who is not root",
         {"-c", "hostile_do umask", "-c", "aerilo_auto_air_roll 40"},
         true,
         [](const TempDir& dir, const ProgramResult&) {
             struct stat folder = {};
             ASSERT_EQ(stat((dir.path() + "/config-home/varnex").c_str(), &folder), 0);
             EXPECT_EQ(folder.st_mode & 0700, 0700u);
             EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
         }},
        {"chdir, then a relative --config and --plot",
         {"--config", "rel.cfg", "--plot", "rel.svg", "-c", "hostile_do chdir", "-c", "aerilo_auto_air_roll 40",
          "-c", "freeplay", "-c", "wait 1"},
         false,
         [](const TempDir& dir, const ProgramResult&) {
             EXPECT_TRUE(Contains(ReadFile(dir.file("rel.cfg")), "aerilo_auto_air_roll \"40\""));
             EXPECT_TRUE(Contains(ReadFile(dir.file("rel.svg")), "<svg"));
         }},
        {"dup2 of /dev/null over 1 and 2, then a misspelt line",
         {"-c", "hostile_do dup2", "-c", "aerilo_enabledd 1"},
         false,
         [](const TempDir&, const ProgramResult& result) {
             EXPECT_TRUE(Contains(result.out, "hostile: said after the dup2")) << "said while /dev/null was over 1";
             EXPECT_TRUE(Contains(result.err, "-c:2: error: unknown command or setting \"aerilo_enabledd\"")) << result.err;
             EXPECT_TRUE(Contains(result.err, "replaced standard error (descriptor 2) with /dev/null; restored"));
         }},
        {"an exception from the input handler on every frame",
         {"-c", "hostile_hook throw", "-c", "freeplay", "-c", "wait 20"},
         false,
         [](const TempDir&, const ProgramResult& result) {
             EXPECT_EQ(testing_support::Lines(result.err),
                       (std::vector<std::string>{
                           "-c:3: error: HostilePlugin: Function TAGame.Car_TA.SetVehicleInput threw: hostile throws",
                           "-c:3: error: HostilePlugin: Function TAGame.Car_TA.SetVehicleInput threw 2399 more times after "
                           "the error above"}));
         }},
        {"NaN and out-of-range axes",
         {"-c", "hostile_hook axes", "-c", "freeplay", "-c", "wait 1"},
         false,
         [](const TempDir&, const ProgramResult& result) {
             EXPECT_EQ(testing_support::Lines(result.err).size(), 3u) << result.err;
             EXPECT_TRUE(Contains(result.err, "wrote roll nan into the input of car 0; the car gets 0"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        if (c.asNobody) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        }
        const ProgramResult result = RunVarnex(WithPlugins(c.args), "", dir, [&] {
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        EXPECT_EQ(result.status, 1) << result.err;
        c.check(dir, result);
        if (c.asNobody) {
            // The next run as the same user reads what this one saved.
            const ProgramResult next = RunVarnex({"--seed", "1", "--plugin", AERILO_PLUGIN_PATH, "-c", "aerilo_auto_air_roll"},
                                                 "", dir, testing_support::DropRoot);
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_TRUE(Contains(next.out, "aerilo_auto_air_roll \"40\"")) << next.out;
        }
    }
}

// exit(0) in a command: the settings are saved, the run says which plug-in ended it, status 1,
// and nothing after that line runs.
TEST(HostGuardProgram, APluginsExitEndsTheRunWithItsSettingsSaved) {
    TempDir dir;
    const ProgramResult result =
        RunVarnex(WithPlugins({"-c", "aerilo_auto_air_roll 40", "-c", "hostile_do exit", "-c", "echo not reached"}), "", dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "HostilePlugin called exit(); the run ends here with status 1, the settings saved"))
        << result.err;
    EXPECT_FALSE(Contains(result.out, "not reached"));
    EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
}

// A thread-local object whose destructor logs through the SDK: after a clean run it never runs,
// so it cannot crash a finished run.
TEST(HostGuardProgram, AThreadLocalDestructorCannotCrashAFinishedRun) {
    TempDir dir;
    int signal = 0;
    const ProgramResult result = testing_support::WaitVarnex(
        testing_support::StartVarnex(WithPlugins({"-c", "hostile_do thread_local", "-c", "echo done"}), "", dir), dir,
        &signal);
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "done"));
    EXPECT_FALSE(Contains(result.out + result.err, "thread_local destructor"));
}

} // namespace
