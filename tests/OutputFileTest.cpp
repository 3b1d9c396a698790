// SPDX-License-Identifier: MIT
// The program's writes under pressure: a stop signal while standard output is a full pipe, and
// output files (plot, trace, report) that cannot be written whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::StartVarnex;
using testing_support::TempDir;
using testing_support::WaitVarnex;
using testing_support::WriteFile;

using testing_support::DropRoot;

// The names in a folder, but for the program's standard input and outputs that the runner keeps.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != ".stdin" && name != ".stdout" && name != ".stderr") {
            names.insert(name);
        }
    }
    return names;
}

// SIGINT while the program is blocked writing to a pipe nobody reads yet: the write goes on once
// the reader reads, and the run ends the normal way, with the plug-in unloaded, the settings
// saved and the signal's status.
TEST(Writes, AStopSignalDuringABlockedWriteEndsTheRunTheNormalWay) {
    TempDir dir;
    std::string script = "aerilo_auto_air_roll 40\n";
    for (int line = 0; line < 3000; ++line) {
        script += "echo line " + std::to_string(line) + " of the output that fills the pipe before anyone reads it\n";
    }
    script += "wait 600\n";
    WriteFile(dir.file("fill.cfg"), script);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = StartVarnex({"--plugin", "AeriloPlugin", "--config", "c.cfg", "--seed", "1", "fill.cfg"}, "", dir,
                                    [&] { dup2(ends[1], STDOUT_FILENO); });
    close(ends[1]);
    // Full: the pipe holds what it can (a little less than its size, in pages), and stays so
    // while the program waits in its write.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const int capacity = fcntl(ends[0], F_GETPIPE_SZ);
    for (int queued = 0, before = -1; queued != before || queued < capacity / 2;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the pipe never filled";
        before = queued;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(ioctl(ends[0], FIONREAD, &queued), 0);
    }
    ASSERT_EQ(kill(child, SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(ends[0]);
    int signal = 0;
    const auto result = WaitVarnex(child, dir, &signal);
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(result.err.find("cannot write"), std::string::npos) << result.err;
    EXPECT_NE(out.find("AeriloPlugin::onUnload"), std::string::npos) << "the plug-in was not unloaded";
    EXPECT_EQ(out.find("line 2999 "), std::string::npos) << "the script went on after the signal";
    EXPECT_NE(ReadFile(dir.file("c.cfg")).find("aerilo_auto_air_roll \"40\""), std::string::npos)
        << "the settings were not saved:\n"
        << ReadFile(dir.file("c.cfg"));
}

// An output file that cannot be written whole: the error gives the system's reason, a file that
// was there stays as it was, and nothing else is left in the folder.
TEST(Writes, AnOutputFileThatCannotBeWrittenGivesTheReasonAndLeavesNoCutOffFile) {
    struct Case {
        const char* label;
        std::vector<std::string> option; // the output's option and path, relative to the folder
        std::string file;                // the path, relative to the folder
        bool existed;                    // a file of that name was there before the run
        rlim_t sizeLimit;                // RLIMIT_FSIZE in the program; 0: none
        bool readOnlyFolder;             // the file's folder is read-only, to a user who is not root
        std::string error;
    };
    const std::vector<Case> cases = {
        {"an SVG plot past the file size limit", {"--plot", "p.svg"}, "p.svg", false, 3000, false,
         "varnex: error: --plot p.svg: cannot write the file: File too large"},
        {"an SVG plot over an older one", {"--plot", "p.svg"}, "p.svg", true, 3000, false,
         "varnex: error: --plot p.svg: cannot write the file: File too large"},
        {"a PNG plot past the limit", {"--plot", "p.png"}, "p.png", true, 3000, false,
         "varnex: error: --plot p.png: cannot write the file: File too large"},
        {"a trace past the limit", {"--trace", "t.csv"}, "t.csv", true, 3000, false,
         "varnex: error: --trace t.csv: cannot write the trace: File too large"},
        {"a new trace past the limit", {"--trace", "t.csv"}, "t.csv", false, 3000, false,
         "varnex: error: --trace t.csv: cannot write the trace: File too large"},
        {"a report past the limit", {"--report", "r.html"}, "r.html", true, 3000, false,
         "varnex: error: --report r.html: cannot write the file: File too large"},
        {"a plot in a read-only folder", {"--plot", "ro/p.svg"}, "ro/p.svg", true, 0, true,
         "varnex: error: ro/p.svg: cannot write the plot: Permission denied"},
        {"a report in a read-only folder", {"--report", "ro/r.html"}, "ro/r.html", false, 0, true,
         "varnex: error: --report ro/r.html: cannot create the file: Permission denied"},
        {"a trace in a read-only folder", {"--trace", "ro/t.csv"}, "ro/t.csv", true, 0, true,
         "varnex: error: --trace ro/t.csv: cannot create the file: Permission denied"},
    };
    const std::string old = "what the file held before\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string folder = std::filesystem::path(dir.file(c.file)).parent_path().string();
        std::filesystem::create_directories(folder);
        if (c.existed) {
            WriteFile(dir.file(c.file), old);
        }
        const std::set<std::string> before = Names(folder);
        chmod(dir.path().c_str(), 0755);
        if (c.readOnlyFolder) {
            chmod(folder.c_str(), 0555);
        }
        std::vector<std::string> args = {"--plugin", "AeriloPlugin", "--no-config", "--seed", "1"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.insert(args.end(), {"-c", "freeplay; input roll 0.5; wait 2; leave"});
        const rlim_t limit = c.sizeLimit;
        const bool drop = c.readOnlyFolder;
        const auto result = WaitVarnex(StartVarnex(args, "", dir,
                                                   [limit, drop] {
                                                       if (limit != 0) {
                                                           const rlimit size{limit, limit};
                                                           setrlimit(RLIMIT_FSIZE, &size);
                                                       }
                                                       if (drop) {
                                                           DropRoot();
                                                       }
                                                   }),
                                       dir);
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(Names(folder), before) << "a file was left behind, or the old one went";
        if (c.existed) {
            EXPECT_EQ(ReadFile(dir.file(c.file)), old) << "the file that was there was cut or replaced";
        }
    }
}

// The same outputs written whole when they can be: the file is there, complete, with a mode
// that does not depend on the umask, and no temporary file is left.
TEST(Writes, AnOutputFileThatCanBeWrittenIsThereWholeAndAlone) {
    for (const std::string name : {"p.svg", "p.png", "t.csv", "r.html"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string option = name == "t.csv" ? "--trace" : name == "r.html" ? "--report" : "--plot";
        const auto result = WaitVarnex(StartVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", option, name, "-c",
                                                    "freeplay; input roll 0.5; wait 2; leave"},
                                                   "", dir, [] { umask(077); }),
                                       dir);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string text = ReadFile(dir.file(name));
        const std::string ending = name == "p.svg" ? "</svg>\n" : name == "r.html" ? "</html>\n" : "";
        EXPECT_FALSE(text.empty());
        if (!ending.empty()) {
            EXPECT_TRUE(text.ends_with(ending)) << text.substr(text.size() > 100 ? text.size() - 100 : 0);
        }
        struct stat info {};
        ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{name});
    }
}

// A link is written through, to the file it names, and stays a link; a path that is no regular
// file (a device) is written straight into and never replaced.
TEST(Writes, ALinkIsWrittenThroughAndADeviceIsNeverReplaced) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("real"));
    std::filesystem::create_symlink("real/p.svg", dir.file("p.svg"));
    const auto linked = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--plot", "p.svg", "-c",
                                   "freeplay; wait 1; leave"},
                                  "", dir);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("p.svg")));
    EXPECT_TRUE(ReadFile(dir.file("real/p.svg")).ends_with("</svg>\n"));
    EXPECT_EQ(Names(dir.file("real")), std::set<std::string>{"p.svg"});

    const auto device = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--trace", "/dev/null", "-c",
                                   "freeplay; wait 1; leave"},
                                  "", dir);
    EXPECT_EQ(device.status, 0) << device.err;
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null was replaced";
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".null.")) << entry.path();
    }
}

} // namespace
