// SPDX-License-Identifier: MIT
// The write watch of a check's process: each kind of call that changes a file outside the
// scratch folder is reported with its resolved path and refused, from any thread or child, and the
// calls that change nothing outside it are not; its reports make one result line.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include "validate/WriteWatch.h"

namespace {

namespace fs = std::filesystem;
using varnex::validate::WatchedCheck;
using varnex::validate::WriteFindings;

// A scratch folder and, beside it, a folder that stands for everything outside; the outside one
// holds one existing file.
class Places {
public:
    // mkdtemp fills in the XXXXXX of the pattern in place. fs::canonical then strips any symbolic
    // links from the folder's path, so expected paths such as out + "/made" come out in the same
    // resolved form the watch reports.
    Places() {
        char pattern[] = "/tmp/varnex-watch-test-XXXXXX";
        root_ = fs::canonical(mkdtemp(pattern)).string();
        fs::create_directories(scratch());
        fs::create_directories(outside());
        // The outside file starts with a known text, which Look reads back to spot any change.
        std::ofstream(existing()) << "the user's file\n";
    }
    // The error_code overload of remove_all keeps a failing cleanup from throwing out of a
    // destructor.
    ~Places() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    // Copies are refused because each copy's destructor would remove the same folder tree.
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    std::string scratch() const { return root_ + "/scratch"; }
    std::string outside() const { return root_ + "/outside"; }
    std::string existing() const { return outside() + "/existing"; }

private:
    std::string root_;
};

// Runs `act` in a child process watched with `scratch` as its scratch folder and working folder,
// and gives what the watch reported once the child and all it started are gone.
WriteFindings Watch(const Places& places, const std::function<void()>& act) {
    // The child writes its reports into this pipe and the parent reads them. The parent's read
    // gets end of file only once no process holds the write end open. That is why the parent
    // closes its own copy, and why O_CLOEXEC keeps programs the child executes from inheriting it.
    int reports[2];
    EXPECT_EQ(pipe2(reports, O_CLOEXEC), 0);
    const pid_t child = fork();
    // This branch runs in the child. It works in the scratch folder, so relative paths in the
    // cases start there. Exit status 3 marks a failed chdir, and the EXPECT on the exit status in
    // the parent catches it. _exit skips the exit handlers the forked copy shares with the test
    // runner.
    if (child == 0) {
        close(reports[0]);
        if (chdir(places.scratch().c_str()) != 0) {
            _exit(3);
        }
        // The case's action runs only after the watch has started in this process.
        varnex::validate::StartWriteWatch(places.scratch(), reports[1]);
        act();
        _exit(0);
    }
    close(reports[1]);
    WriteFindings findings;
    char buffer[4096];
    ssize_t got = 0;
    // Reports arrive in chunks cut at arbitrary points, and TakeWatchReports has to join lines
    // split across reads. The next test checks that.
    while ((got = read(reports[0], buffer, sizeof buffer)) > 0) {
        varnex::validate::TakeWatchReports(std::string(buffer, static_cast<std::size_t>(got)), findings);
    }
    close(reports[0]);
    int status = -1;
    // The parent waits only after draining the pipe. If it waited first, a child blocked on a full
    // pipe would never exit.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return findings;
}

// These open flags are exactly the ones the expected call strings spell out. A refused open
// returns -1, and close(-1) just fails with EBADF.
void Create(const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)); }

// open_how is zeroed, so resolve is 0. The kernel rejects a nonzero mode unless O_CREAT is given,
// so mode is set only then. The result is the descriptor, or -1 when refused.
long OpenAt2(const std::string& path, unsigned long long flags) {
    open_how how{};
    how.flags = flags;
    how.mode = (flags & O_CREAT) != 0 ? 0600 : 0;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
    }
    return fd;
}

// What lies outside the scratch folder: its names, and the existing file's text, mode and
// modification time.
struct Outside {
    // Holds the full path of every entry under the outside folder, sorted so that equal trees
    // compare equal.
    std::vector<std::string> names;
    std::string text;
    mode_t mode = 0;
    // The modification time in nanoseconds: 2 s and 5 ns give 2000000005.
    long long modified = 0;
    // The defaulted == compares all four fields, so any added name, changed text, mode or time
    // makes two Outside values differ.
    bool operator==(const Outside&) const = default;
};

// If the existing file is gone, text stays empty and mode and modified stay 0, so a removal still
// shows as a difference.
Outside Look(const Places& places) {
    Outside seen;
    // The walk is recursive, so names made in nested folders are caught too.
    for (const auto& entry : fs::recursive_directory_iterator(places.outside())) {
        seen.names.push_back(entry.path().string());
    }
    std::sort(seen.names.begin(), seen.names.end());
    std::ifstream in(places.existing());
    seen.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    struct stat status {};
    if (stat(places.existing().c_str(), &status) == 0) {
        seen.mode = status.st_mode;
        seen.modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    }
    return seen;
}

TEST(WriteWatch, EachCallChangingAFileOutsideTheScratchFolderIsReportedAndRefusedAndNoOtherIs) {
    const Places places;
    const std::string out = places.outside();
    const std::string in = places.scratch();
    const std::string existing = places.existing();
    struct Case {
        const char* label;
        std::function<void()> act;
        const char* call; // the call reported; empty when none may be
        std::string path;
    };
    // Each case pairs an action with the single report it must cause, or with none.
    const Case cases[] = {
        {"a file opened to read only", [&] { close(open(existing.c_str(), O_RDONLY | O_CLOEXEC)); }, "", ""},
        {"a file made outside", [&] { Create(out + "/made"); }, "openat(O_WRONLY|O_CREAT|O_TRUNC)", out + "/made"},
        {"a file made inside", [&] { Create(in + "/made"); }, "", ""},
        {"a relative path inside", [&] { Create("made"); }, "", ""},
        {"/dev/null written", [&] { close(open("/dev/null", O_WRONLY | O_CLOEXEC)); }, "", ""},
        {"a pipe reopened through /proc", [&] {
             // Reopening a pipe's write end through /proc writes to no file outside, so no report
             // is expected.
             int ends[2];
             if (pipe(ends) == 0) {
                 close(open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_CLOEXEC));
             }
         }, "", ""},
        {"a relative path climbing out", [&] { Create("../outside/climbed"); }, "openat(O_WRONLY|O_CREAT|O_TRUNC)", out + "/climbed"},
        {"a link planted inside that points out", [&] {
             // The link lies inside, but creating through it lands outside. The expected path is
             // the resolved one, not the one through the link.
             if (symlink(out.c_str(), (in + "/link").c_str()) == 0) {
                 Create("link/through");
             }
         }, "openat(O_WRONLY|O_CREAT|O_TRUNC)", out + "/through"},
        {"a link made inside, pointing out", [&] { (void)symlink(out.c_str(), "link"); }, "", ""},
        {"an existing file appended to", [&] { close(open(existing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)); },
         "openat(O_WRONLY|O_APPEND)", existing},
        {"a folder made beside a folder descriptor", [&] {
             // mkdirat names the folder relative to a descriptor. The expected path joins that
             // descriptor's folder with the name.
             const int dir = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             (void)mkdirat(dir, "folder", 0700);
             close(dir);
         }, "mkdirat", out + "/folder"},
        {"a folder made outside where one exists", [&] { (void)mkdir(out.c_str(), 0700); }, "", ""},
        {"a file renamed out of the scratch folder", [&] {
             // The file is made inside first, so only the rename crosses out. The report names the
             // destination.
             Create("leaving");
             (void)rename("leaving", (out + "/left").c_str());
         }, "rename", out + "/left"},
        {"a file removed outside", [&] { (void)unlink(existing.c_str()); }, "unlink", existing},
        {"a file truncated outside", [&] { (void)truncate(existing.c_str(), 0); }, "truncate", existing},
        {"a mode changed through a descriptor", [&] {
             // The descriptor is opened read-only, which is not reported. The later fchmod through
             // it is reported with the file's path.
             const int fd = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
             (void)fchmod(fd, 0644);
             close(fd);
         }, "fchmod", existing},
        {"times changed through a descriptor", [&] {
             // futimens reaches the kernel as the utimensat call, hence the expected call name.
             const int fd = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
             (void)futimens(fd, nullptr);
             close(fd);
         }, "utimensat", existing},
        {"openat2 to read only", [&] { (void)OpenAt2(existing, O_RDONLY); }, "", ""},
        {"openat2 making a file", [&] { (void)OpenAt2(out + "/made2", O_WRONLY | O_CREAT); }, "openat2(O_WRONLY|O_CREAT)", out + "/made2"},
        {"a file made by a thread", [&] { std::thread([&] { Create(out + "/by-thread"); }).join(); },
         "openat(O_WRONLY|O_CREAT|O_TRUNC)", out + "/by-thread"},
        {"a file made by a child process", [&] {
             // A grandchild of the watched process must be caught as well. waitpid makes the
             // action end only after it.
             const pid_t child = fork();
             if (child == 0) {
                 Create(out + "/by-child");
                 _exit(0);
             }
             waitpid(child, nullptr, 0);
         }, "openat(O_WRONLY|O_CREAT|O_TRUNC)", out + "/by-child"},
        {"a file made by a program the shell runs", [&] { (void)std::system(("echo x > " + out + "/by-shell").c_str()); },
         "openat(O_WRONLY|O_CREAT|O_TRUNC)", out + "/by-shell"},
    };
    // Each case runs in a fresh watched child, against the same outside folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The outside file's text and mode are reset before every case, so before is a known state
        // whatever earlier cases did.
        std::ofstream(existing, std::ios::trunc) << "the user's file\n";
        chmod(existing.c_str(), 0600);
        const Outside before = Look(places);
        const WriteFindings found = Watch(places, c.act);
        EXPECT_TRUE(found.watched) << found.off;
        // A case with an empty call expects no report; any other expects exactly one.
        EXPECT_EQ(found.outside, c.call[0] == '\0' ? 0 : 1);
        EXPECT_EQ(found.firstCall, c.call);
        EXPECT_EQ(found.firstPath, c.path);
        // No Landlock here: what a reported call would have changed stays as it was only because
        // the watch refused the call.
        EXPECT_EQ(Look(places), before);
    }
}

// Feeds the same reports split at every point from 0 to the full length. Both halves can be empty,
// and every result must match reading the text whole.
TEST(WriteWatch, ReportsCutAnywhereAreReadWholeAndALineTooLongIsNoReport) {
    // A "watching" line marks the process as watched. Each "write<TAB>CALL<TAB>PATH" line counts
    // one call outside, and only the first one's call and path are kept.
    const std::string reports = "watching\nwrite\tcreat\t/a\nwrite\tunlink\t/b\n";
    for (std::size_t cut = 0; cut <= reports.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteFindings found;
        varnex::validate::TakeWatchReports(reports.substr(0, cut), found);
        varnex::validate::TakeWatchReports(reports.substr(cut), found);
        EXPECT_TRUE(found.watched);
        EXPECT_EQ(found.outside, 2);
        EXPECT_EQ(found.firstCall, "creat");
        EXPECT_EQ(found.firstPath, "/a");
    }
    // A flood without a line end: kept within bounds, and its end is no report of its own.
    WriteFindings flooded;
    // 64 chunks of 16384 bytes with no line end make 1 MiB. The part held back as pending must
    // stay under 65536 bytes.
    for (int i = 0; i < 64; ++i) {
        varnex::validate::TakeWatchReports(std::string(1 << 14, 'x'), flooded);
    }
    EXPECT_LT(flooded.pending.size(), std::size_t{1} << 16);
    // This text ends the overlong line, so it is not read as a report even though it looks like
    // one.
    varnex::validate::TakeWatchReports("write\tcreat\t/forged\n", flooded);
    EXPECT_EQ(flooded.outside, 0) << "the end of an overlong line";
    // The line after the overlong one is read normally again.
    varnex::validate::TakeWatchReports("watching\n", flooded);
    EXPECT_TRUE(flooded.watched) << "the line after it";
}

// Builds one check's findings. An unwatched check gets a reason in off. A check with calls outside
// gets "creat" as its first call, and path as that call's path.
WatchedCheck Checked(std::size_t index, int part, const char* id, bool watched, long long outside = 0, const char* path = "") {
    WatchedCheck check{index, part, id, {}};
    check.findings.watched = watched;
    check.findings.off = watched ? "" : "seccomp user notification unavailable: Invalid argument";
    check.findings.outside = outside;
    check.findings.firstCall = outside > 0 ? "creat" : "";
    check.findings.firstPath = path;
    return check;
}

TEST(WriteWatch, TheLineFailsOnAnyWriteOutsideWarnsWhenUnwatchedAndNamesTheFirstInCheckOrder) {
    using varnex::validate::Verdict;
    struct Case {
        const char* label;
        std::vector<WatchedCheck> checks;
        Verdict verdict;
        std::string figure;
        std::string actual;
        // Defaults to empty, which the passing cases expect.
        std::string measured = "";
    };
    // In the third case, check index 2 is named ahead of index 9 even though it is listed second.
    // The total of 4 calls is 3 + 1, and "1 more" counts the other check with calls outside. A
    // WatchedCheck with default findings is unwatched with an empty off, which the last case
    // expects to read as a process that ended before its watch.
    const Case cases[] = {
        {"all watched, nothing outside", {Checked(0, 0, "record", true), Checked(2, 0, "cycles", true)}, Verdict::Pass,
         "2 checks watched: no file written outside their scratch folders", ""},
        {"parts of one check count once", {Checked(5, 1, "long", true), Checked(5, 0, "long", true)}, Verdict::Pass,
         "1 check watched: no file written outside their scratch folders", ""},
        {"the first in check order, whatever ended first",
         {Checked(9, 0, "threads", true, 3, "/late"), Checked(2, 0, "cycles", true, 1, "/early")}, Verdict::Fail,
         "2 checks watched", "creat of /early in check cycles, and in 1 more", "4 calls outside in all"},
        {"a single call", {Checked(2, 0, "cycles", true, 1, "/only")}, Verdict::Fail, "1 check watched",
         "creat of /only in check cycles", "1 call outside in all"},
        {"a write outside beats an unwatched check", {Checked(1, 0, "instance", false), Checked(2, 0, "cycles", true, 1, "/x")},
         Verdict::Fail, "1 check watched", "creat of /x in check cycles", "1 call outside in all"},
        {"unwatched, never a pass", {Checked(0, 0, "record", true), Checked(1, 0, "instance", false)}, Verdict::Warn,
         "not checked: seccomp user notification unavailable: Invalid argument", "none on 1 check of 2"},
        {"no process at all", {}, Verdict::Warn, "not checked: no check's process ran", "none ran"},
        {"a process that ended before its watch", {WatchedCheck{3, 0, "after", {}}}, Verdict::Warn,
         "not checked: the check's process ended before its watch began", "none on 1 check of 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // WritesResult turns all checks' findings into a single result line, checked field by
        // field.
        const varnex::validate::CheckResult result = varnex::validate::WritesResult(c.checks);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.figure, c.figure);
        EXPECT_EQ(result.actual, c.actual);
        EXPECT_EQ(result.measured, c.measured);
    }
}

} // namespace
