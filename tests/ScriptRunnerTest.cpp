// SPDX-License-Identifier: MIT
// Console lines and scripts run in-process, as a whole run of the program: each hostile script or
// line gets one clear error naming where it was, in bounded time and memory, and status 1.
// What needs the binary (standard input and output, the command line) is in ProgramTest.cpp.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "InProcessApp.h"

namespace {

using testing_support::ScratchDir;

// Each case runs a whole Application in-process, in its own folder and working directory, and must
// end with status 1, exactly the expected standard error, within ten seconds and under the memory
// bound.
TEST(ScriptRunner, HostileScriptsAndLinesGetOneClearErrorInBoundedTimeAndMemory) {
    struct Case {
        const char* label;
        std::vector<std::string> scripts;
        std::vector<std::string> commands; // -c
        std::function<void(const ScratchDir&)> setUp;
        // Compared for equality with everything captured, so one extra warning or repeated line
        // fails the case.
        std::string error; // the whole of standard error
    };
    // Builds a setUp that writes each named file with its text into the case's folder; the list is
    // captured by value, so it outlives the call to files.
    const auto files = [](std::vector<std::pair<std::string, std::string>> list) {
        return [list](const ScratchDir& dir) {
            for (const auto& [name, text] : list) {
                testing_support::Spill(dir.file(name), text);
            }
        };
    };
    // The FIFO never gets a writer, so anything that opened it for reading would block; the
    // expected errors require it to be refused by its type instead.
    const auto fifo = [](const ScratchDir& dir) { mkfifo(dir.file("fifo").c_str(), 0644); };
    // 200 execs of b.cfg, each running 100 execs of c.cfg, come to 200 + 200 × 100 = 20,200
    // scripts for one line. Counting a.cfg as one, 99 lines reach 1 + 99 × 101 = 10000, so the
    // 100th exec is the first refused, matching a.cfg:100.
    std::string manyExecs;
    for (int i = 0; i < 200; ++i) {
        manyExecs += "exec b.cfg\n";
    }
    std::string hundredExecs;
    for (int i = 0; i < 100; ++i) {
        hundredExecs += "exec c.cfg\n";
    }
    const Case cases[] = {
        // Regression: two lines that both exec their own script ran about 2^32 times.
        {"a script that runs itself twice", {"self.cfg"}, {}, files({{"self.cfg", "exec self.cfg\nexec self.cfg\necho last\n"}}),
         "self.cfg:1: error: exec \"self.cfg\": scripts nested more than 16 deep; refused, and the rest of that line is not run\n"
         "self.cfg:1: error: exec \"self.cfg\": scripts nested more than 16 deep; refused, and the rest of that line is not run\n"},
        {"a shallow nest of scripts that runs 20,200 of them", {}, {"exec a.cfg"},
         files({{"a.cfg", manyExecs}, {"b.cfg", hundredExecs}, {"c.cfg", ""}}),
         "a.cfg:100: error: exec \"b.cfg\": more than 10000 scripts run for one line; refused, and the rest of that line is not run\n"},
        {"exec of a device that never ends", {}, {"exec /dev/zero"}, {},
         "-c:1: error: exec \"/dev/zero\": cannot run the script: it is a character device, not a regular file\n"},
        {"exec of a FIFO", {}, {"exec fifo"}, fifo, "-c:1: error: exec \"fifo\": cannot run the script: it is a FIFO, not a regular file\n"},
        {"exec of a folder", {}, {"exec ."}, {}, "-c:1: error: exec \".\": cannot run the script: it is a folder, not a regular file\n"},
        {"exec of nothing", {}, {"exec \"\""}, {}, "-c:1: error: exec \"\": cannot run the script: No such file or directory\n"},
        {"plugin load of a FIFO", {}, {"plugin load ./fifo"}, fifo,
         "-c:1: error: plugin load \"./fifo\": cannot load the library: it is a FIFO, not a regular file\n"},
        {"a script given on the command line that is a FIFO", {"fifo"}, {}, fifo,
         "varnex: error: exec \"fifo\": cannot run the script: it is a FIFO, not a regular file\n"},
        {"a script line longer than the bound", {"long.cfg"}, {},
         files({{"long.cfg", "echo before\necho " + std::string(70000, 'x') + "\necho after\n"}}),
         "long.cfg:2: error: the line is longer than 65536 bytes; refused, and the rest of the script is not run\n"},
        {"a NUL byte in a line", {"nul.cfg"}, {}, files({{"nul.cfg", std::string("echo \"a\0b\"\n", 11)}}),
         "nul.cfg:1: error: the control byte \\x00 at column 8 is not allowed in a console line; refused\n"},
        {"plugin reload of a plug-in that is not loaded", {}, {"plugin reload Nope"}, {},
         "-c:1: error: plugin reload: no plug-in named \"Nope\" is loaded\n"},
        {"quit with a word that is no status", {}, {"quit now"}, {},
         "-c:1: error: quit: STATUS must be a whole number from 0 to 255, not \"now\"\n"},
        {"pause with an extra word", {}, {"pause 5"}, {}, "-c:1: error: usage: pause\n"},
        {"leave with an extra word", {}, {"leave now"}, {}, "-c:1: error: usage: leave\n"},
        {"help for a misspelt name", {}, {"help writeconfg"}, {},
         "-c:1: error: help: nothing is named \"writeconfg\"; did you mean \"writeconfig\"?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder per case keeps one case's FIFO and files from reaching another.
        ScratchDir dir;
        if (c.setUp) {
            c.setUp(dir);
        }
        // Relative names such as "fifo", "." and "self.cfg" resolve inside the case's folder.
        testing_support::WorkingDir inDir(dir.path());
        varnex::app::Options options = testing_support::QuietOptions();
        options.scripts = c.scripts;
        options.commands = c.commands;
        const auto started = std::chrono::steady_clock::now();
        // Capture starts before the Application is built, so messages printed while it is
        // constructed are compared too.
        testing_support::StderrCapture err;
        int status = -1;
        {
            varnex::app::Application app(std::move(options));
            status = app.run();
        }
        const std::string printed = err.text();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "bounded time";
        EXPECT_EQ(status, 1);
        EXPECT_EQ(printed, c.error);
        // ru_maxrss is the peak of the whole test process, in kilobytes on Linux, so 512 * 1024 is
        // 512 MiB, and it covers every case run so far, not only this one.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Far below the gigabytes a runaway reached, with room for a sanitizer's own memory.
        EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "bounded memory";
    }
}

} // namespace
