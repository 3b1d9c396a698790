// SPDX-License-Identifier: MIT
// The write watch of a check's process (see WriteWatch.h).
#include "WriteWatch.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "CheckSupport.h"
#include "output/FileOutput.h"

namespace varnex::validate {

const char* const kWritesDescription =
    "every check's process watched through seccomp: no file created, written, truncated, renamed, removed, linked or "
    "given other modes, owners or times outside the check's scratch folder (/dev/null and pipes aside); the first such "
    "call and its path named, with a count; WARN when the kernel offers no watch";

namespace {

// Where a call names a path: the argument of its folder's descriptor (-1: the working folder)
// and of the path itself (-1: none).
struct PathArg {
    int dir = -1;
    int path = -1;
};

// A system call that can change a file, and how to find what it changes.
struct WatchedCall {
    const char* name;
    PathArg first;
    PathArg second = {};     // a second path it changes (the new name of a rename)
    bool follow = false;     // it follows a final link
    int flagsArg = -1;       // an open: the argument holding its flags (for openat2 its open_how)
    int noFollowArg = -1;    // the argument whose AT_SYMLINK_NOFOLLOW keeps a final link
    int fdArg = -1;          // it changes the file of this descriptor
    bool how = false;        // flags in a struct open_how
    bool creates = false;    // it only makes a new name: on one that exists it fails, changing nothing
};

constexpr WatchedCall kCalls[] = {
    {"open", {-1, 0}, {}, true, 1},
    {"openat", {0, 1}, {}, true, 2},
    {"openat2", {0, 1}, {}, true, 2, -1, -1, true},
    {"creat", {-1, 0}, {}, true},
    {"rename", {-1, 0}, {-1, 1}},
    {"renameat", {0, 1}, {2, 3}},
    {"renameat2", {0, 1}, {2, 3}},
    {"unlink", {-1, 0}},
    {"unlinkat", {0, 1}},
    {"mkdir", {-1, 0}, {}, false, -1, -1, -1, false, true},
    {"mkdirat", {0, 1}, {}, false, -1, -1, -1, false, true},
    {"rmdir", {-1, 0}},
    {"link", {-1, 1}, {}, false, -1, -1, -1, false, true},
    {"linkat", {2, 3}, {}, false, -1, -1, -1, false, true},
    {"symlink", {-1, 1}, {}, false, -1, -1, -1, false, true},
    {"symlinkat", {1, 2}, {}, false, -1, -1, -1, false, true},
    {"mknod", {-1, 0}, {}, false, -1, -1, -1, false, true},
    {"mknodat", {0, 1}, {}, false, -1, -1, -1, false, true},
    {"truncate", {-1, 0}, {}, true},
    {"chmod", {-1, 0}, {}, true},
    {"fchmodat", {0, 1}, {}, true, -1, 3},
    {"fchmod", {}, {}, false, -1, -1, 0},
    {"chown", {-1, 0}, {}, true},
    {"lchown", {-1, 0}},
    {"fchownat", {0, 1}, {}, true, -1, 4},
    {"fchown", {}, {}, false, -1, -1, 0},
    {"utime", {-1, 0}, {}, true},
    {"utimes", {-1, 0}, {}, true},
    {"futimesat", {0, 1}, {}, true},
    {"utimensat", {0, 1}, {}, true, -1, 3},
};
constexpr std::size_t kCallCount = std::size(kCalls);

// The bits of an open's flags that make it change a file (O_TMPFILE needs a write mode too).
constexpr unsigned long long kWritingFlags[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC};

// The system call numbers of kCalls on this machine; -1 for one it lacks.
std::array<int, kCallCount> CallNumbers() {
    std::array<int, kCallCount> numbers{};
    for (std::size_t i = 0; i < kCallCount; ++i) {
        numbers[i] = seccomp_syscall_resolve_name(kCalls[i].name);
        numbers[i] = numbers[i] < 0 ? -1 : numbers[i];
    }
    return numbers;
}

// The filter: every call of kCalls notifies, an open only when its flags ask to write.
std::string InstallFilter(const std::array<int, kCallCount>& numbers, int& notifyFd) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "cannot make a seccomp filter";
    }
    int failed = 0;
    for (std::size_t i = 0; i < kCallCount; ++i) {
        const WatchedCall& call = kCalls[i];
        if (numbers[i] < 0) {
            continue;
        }
        if (call.flagsArg < 0 || call.how) {
            failed |= seccomp_rule_add(filter, SCMP_ACT_NOTIFY, numbers[i], 0);
            continue;
        }
        for (const unsigned long long bit : kWritingFlags) {
            const scmp_arg_cmp hasBit{static_cast<unsigned>(call.flagsArg), SCMP_CMP_MASKED_EQ, bit, bit};
            failed |= seccomp_rule_add_array(filter, SCMP_ACT_NOTIFY, numbers[i], 1, &hasBit);
        }
    }
    const int loaded = failed == 0 ? seccomp_load(filter) : failed;
    notifyFd = loaded == 0 ? seccomp_notify_fd(filter) : -1;
    seccomp_release(filter);
    if (loaded != 0) {
        return std::string("seccomp user notification unavailable: ") + std::strerror(-loaded);
    }
    return notifyFd >= 0 ? "" : "seccomp gave no notification descriptor";
}

// A task's memory, read through /proc (process_vm_readv is refused in the sandbox).
class TaskMemory {
public:
    explicit TaskMemory(pid_t task) : fd_(open(("/proc/" + std::to_string(task) + "/mem").c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TaskMemory() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TaskMemory(const TaskMemory&) = delete;
    TaskMemory& operator=(const TaskMemory&) = delete;

    bool read(std::uint64_t address, void* out, std::size_t size) const {
        return fd_ >= 0 && address <= static_cast<std::uint64_t>(LLONG_MAX) &&
               pread(fd_, out, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
    }

    // The text ended by a zero byte at `address`, read a page at a time up to PATH_MAX bytes.
    // False when it cannot be read.
    bool readText(std::uint64_t address, std::string& text) const {
        text.clear();
        constexpr std::uint64_t kPage = 4096;
        char chunk[kPage];
        while (text.size() < PATH_MAX) {
            const std::size_t size = static_cast<std::size_t>(kPage - address % kPage);
            const ssize_t got = fd_ >= 0 && address <= static_cast<std::uint64_t>(LLONG_MAX)
                                    ? pread(fd_, chunk, size, static_cast<off_t>(address))
                                    : -1;
            if (got <= 0) {
                return false;
            }
            const char* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(got)));
            text.append(chunk, end != nullptr ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got));
            if (end != nullptr) {
                return true;
            }
            address += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

std::string ReadLink(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "";
}

// The folder a call's relative path starts from: the task's working folder or the folder of
// the descriptor `dir`. Empty when it cannot be told (the call then fails on its own).
std::string BaseFolder(pid_t task, const seccomp_data& data, int dirArg) {
    const std::string proc = "/proc/" + std::to_string(task);
    const int dir = dirArg < 0 ? AT_FDCWD : static_cast<int>(data.args[dirArg]);
    return ReadLink(dir == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dir));
}

// `path` as the task itself sees it: /proc/self and /proc/thread-self are its own, not the watch's.
std::string OfTask(const std::string& path, pid_t task) {
    for (const char* self : {"/proc/self", "/proc/thread-self"}) {
        const std::size_t size = std::strlen(self);
        if (path.compare(0, size, self) == 0 && (path.size() == size || path[size] == '/')) {
            return "/proc/" + std::to_string(task) + path.substr(size);
        }
    }
    return path;
}

// A text for the report channel, where a tab and a newline end fields and lines.
std::string ReportField(const std::string& text) {
    std::string field;
    for (const char c : text) {
        field += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    return field;
}

// The paths a call changes, resolved; empty when it changes no file or cannot be read.
std::vector<std::string> ChangedPaths(const WatchedCall& call, const seccomp_notif& request, const TaskMemory& memory,
                                      std::string& described) {
    const seccomp_data& data = request.data;
    bool follow = call.follow;
    described = call.name;
    if (call.flagsArg >= 0) {
        std::uint64_t flags = data.args[call.flagsArg];
        if (call.how && !memory.read(data.args[call.flagsArg], &flags, sizeof flags)) {
            return {};
        }
        bool writes = false;
        described = DescribeOpen(call.name, flags, writes);
        if (!writes) {
            return {};
        }
        follow = (flags & O_NOFOLLOW) == 0;
    }
    if (call.noFollowArg >= 0 && (data.args[call.noFollowArg] & AT_SYMLINK_NOFOLLOW) != 0) {
        follow = false;
    }
    std::vector<std::string> paths;
    if (call.fdArg >= 0) {
        paths.push_back(ReadLink("/proc/" + std::to_string(request.pid) + "/fd/" + std::to_string(static_cast<int>(data.args[call.fdArg]))));
    }
    for (const PathArg& arg : {call.first, call.second}) {
        std::string text;
        if (arg.path < 0) {
            continue;
        }
        // No path (utimensat's) or an empty one with AT_EMPTY_PATH: the descriptor's own file.
        if (data.args[arg.path] != 0 && !memory.readText(data.args[arg.path], text)) {
            continue;
        }
        text = OfTask(text, request.pid);
        const std::string base = text.empty() || text[0] != '/' ? BaseFolder(request.pid, data, arg.dir) : "/";
        const std::string path = base.empty() ? "" : text.empty() ? base : ResolvePath(base, text, follow);
        struct stat existing {};
        if (!path.empty() && !(call.creates && lstat(path.c_str(), &existing) == 0)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Reports each call outside the scratch folder, then lets every call go on. Runs until the
// filter has no task left; the process's end ends it in any case.
void Supervise(int notifyFd, WritePlaces places, int reports, std::array<int, kCallCount> numbers) {
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0) {
        return;
    }
    while (true) {
        std::memset(request, 0, sizeof *request);
        if (seccomp_notify_receive(notifyFd, request) != 0) {
            pollfd ready{notifyFd, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                break;
            }
            continue;
        }
        bool refused = false;
        const auto found = std::find(numbers.begin(), numbers.end(), request->data.nr);
        if (found != numbers.end()) {
            const TaskMemory memory(static_cast<pid_t>(request->pid));
            std::string described;
            const std::vector<std::string> paths =
                ChangedPaths(kCalls[static_cast<std::size_t>(found - numbers.begin())], *request, memory, described);
            // The task may have gone since, and its number be another's: only a live call counts.
            if (seccomp_notify_id_valid(notifyFd, request->id) == 0) {
                for (const std::string& path : paths) {
                    if (!MayWrite(path, places)) {
                        // Sent before the call is answered, so that it is known even if the
                        // refusal ends the process; when the validator is gone there is nobody
                        // to tell.
                        (void)app::WriteAll(reports, "write\t" + ReportField(described) + "\t" + ReportField(path) + "\n");
                        refused = true;
                        break;
                    }
                }
            }
        }
        // A call reported is refused here as well: Landlock refuses the writes too, but not a
        // change of a file's mode, owner or times, and nothing at all on a kernel without it.
        response->id = request->id;
        response->val = 0;
        response->error = refused ? -EACCES : 0;
        response->flags = refused ? 0 : SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        // ENOENT when the task is gone: nothing left to answer.
        seccomp_notify_respond(notifyFd, response);
    }
    seccomp_notify_free(request, response);
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

} // namespace

std::string DescribeOpen(const char* call, unsigned long long flags, bool& writes) {
    if (std::strcmp(call, "creat") == 0) {
        writes = true;
        return call;
    }
    const unsigned long long mode = flags & O_ACCMODE;
    std::string text = mode == O_WRONLY ? "O_WRONLY" : mode == O_RDWR ? "O_RDWR" : "O_RDONLY";
    const bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
    for (const auto& [bit, name] : {std::pair<unsigned long long, const char*>{O_CREAT, "O_CREAT"}, {O_EXCL, "O_EXCL"},
                                    {O_TRUNC, "O_TRUNC"}, {O_APPEND, "O_APPEND"}}) {
        text += (flags & bit) != 0 ? std::string("|") + name : "";
    }
    text += temporary ? "|O_TMPFILE" : "";
    writes = mode != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0 || temporary;
    return std::string(call) + "(" + text + ")";
}

std::string ResolvePath(const std::string& base, const std::string& path, bool follow) {
    namespace fs = std::filesystem;
    const fs::path full = !path.empty() && path[0] == '/' ? fs::path(path) : fs::path(base) / path;
    std::error_code error;
    if (follow) {
        // A descriptor's link in /proc to a pipe or a socket names no file.
        if (const std::string target = ReadLink(full.string()); !target.empty() && target[0] != '/' &&
                                                                   full.lexically_normal().string().rfind("/proc/", 0) == 0) {
            return target;
        }
        const fs::path resolved = fs::weakly_canonical(full, error);
        return (error ? full.lexically_normal() : resolved).string();
    }
    const fs::path name = full.lexically_normal();
    const fs::path folder = fs::weakly_canonical(name.parent_path(), error);
    std::string resolved = ((error ? name.parent_path() : folder) / name.filename()).string();
    if (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    return resolved;
}

namespace {

bool Inside(const std::string& resolved, const std::string& folder) {
    return resolved == folder || (resolved.compare(0, folder.size(), folder) == 0 && resolved.size() > folder.size() &&
                                  (folder == "/" || resolved[folder.size()] == '/'));
}

} // namespace

bool MayWrite(const std::string& resolved, const WritePlaces& places) {
    if (resolved.empty() || resolved[0] != '/' || resolved == "/dev/null") {
        return true; // no file (a pipe, a socket), or the one every process may write
    }
    const auto inside = [&](const std::string& folder) { return Inside(resolved, folder); };
    return std::any_of(places.writable.begin(), places.writable.end(), inside) &&
           std::none_of(places.readOnly.begin(), places.readOnly.end(), inside);
}

bool MayWrite(const std::string& resolved, const std::string& scratch) { return MayWrite(resolved, WritePlaces{{scratch}, {}}); }

void StartWriteWatch(const std::string& scratch, int reports) { StartWriteWatch(WritePlaces{{scratch}, {}}, reports); }

void StartWriteWatch(const WritePlaces& given, int reports) {
    std::error_code error;
    WritePlaces resolved;
    for (const std::string& place : given.writable) {
        resolved.writable.push_back(std::filesystem::canonical(place, error).string());
        if (error) {
            break;
        }
    }
    for (const std::string& place : given.readOnly) {
        std::error_code ignored; // one that is gone cannot be written either
        const std::filesystem::path path = std::filesystem::weakly_canonical(place, ignored);
        resolved.readOnly.push_back(ignored ? place : path.string());
    }
    const std::array<int, kCallCount> numbers = CallNumbers();
    // The thread starts before the filter, so that its own calls are not held for itself.
    std::promise<int> handed;
    std::future<int> notify = handed.get_future();
    const int tasksBefore = Tasks();
    std::thread supervisor([future = std::move(notify), resolved, reports, numbers]() mutable {
        const int fd = future.get();
        if (fd >= 0) {
            Supervise(fd, resolved, reports, numbers);
        }
    });
    int notifyFd = -1;
    const std::string problem = error ? "the scratch folder: " + error.message() : InstallFilter(numbers, notifyFd);
    handed.set_value(problem.empty() ? notifyFd : -1);
    if (problem.empty()) {
        supervisor.detach(); // it watches for as long as the process lives
    } else {
        // Nothing to watch: the thread ends, and is gone from the process before the checks
        // count its threads (the kernel may show a joined thread for a moment after the join).
        supervisor.join();
        AwaitThreadsBackTo(tasksBefore, std::chrono::seconds(1));
    }
    (void)app::WriteAll(reports, problem.empty() ? std::string("watching\n") : "off\t" + ReportField(problem) + "\n");
}

void TakeWatchReports(const std::string& received, WriteFindings& findings) {
    findings.pending += received;
    std::size_t start = 0;
    if (findings.discarding) {
        const std::size_t end = findings.pending.find('\n');
        findings.discarding = end == std::string::npos;
        start = findings.discarding ? findings.pending.size() : end + 1;
    }
    for (std::size_t end = findings.pending.find('\n'); end != std::string::npos; end = findings.pending.find('\n', start)) {
        const std::vector<std::string> fields = SplitFields(findings.pending.substr(start, end - start));
        start = end + 1;
        if (fields.size() == 1 && fields[0] == "watching") {
            findings.watched = true;
        } else if (fields.size() == 2 && fields[0] == "off") {
            findings.off = fields[1];
        } else if (fields.size() == 3 && fields[0] == "write" && findings.outside++ == 0) {
            findings.firstCall = fields[1];
            findings.firstPath = fields[2];
        }
    }
    findings.pending.erase(0, start);
    // No report line is this long: whatever sent it is not the watch, and the rest of it is no
    // report either.
    if (findings.pending.size() > 3 * PATH_MAX) {
        findings.pending.clear();
        findings.discarding = true;
    }
}

CheckResult WritesResult(std::vector<WatchedCheck> checks) {
    std::sort(checks.begin(), checks.end(),
              [](const WatchedCheck& a, const WatchedCheck& b) { return a.index != b.index ? a.index < b.index : a.part < b.part; });
    std::set<std::size_t> all;
    std::set<std::size_t> unwatched;
    std::set<std::size_t> writing;
    long long outside = 0;
    const WatchedCheck* first = nullptr;
    std::string off;
    for (const WatchedCheck& check : checks) {
        all.insert(check.index);
        const WriteFindings& found = check.findings;
        if (!found.watched) {
            unwatched.insert(check.index);
            off = off.empty() ? (found.off.empty() ? "the check's process ended before its watch began" : found.off) : off;
        }
        if (found.outside > 0) {
            writing.insert(check.index);
            first = first == nullptr ? &check : first;
            outside += found.outside;
        }
    }
    const auto checksText = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " check" : " checks"); };
    const std::string watched = checksText(all.size() - unwatched.size()) + " watched";
    if (first != nullptr) {
        // How many calls is a measure: a check that plays within a budget of time makes more or fewer.
        const std::string more = writing.size() == 1 ? "" : ", and in " + std::to_string(writing.size() - 1) + " more";
        return CheckResult{Verdict::Fail, watched, "no file written outside the check's scratch folder",
                           first->findings.firstCall + " of " + first->findings.firstPath + " in check " + first->id + more,
                           std::to_string(outside) + (outside == 1 ? " call" : " calls") + " outside in all"};
    }
    if (all.empty()) {
        return CheckResult{Verdict::Warn, "not checked: no check's process ran", "a watch on every check's process", "none ran", ""};
    }
    if (!unwatched.empty()) {
        return CheckResult{Verdict::Warn, "not checked: " + off, "a watch on every check's process",
                           "none on " + checksText(unwatched.size()) + " of " + std::to_string(all.size()), ""};
    }
    return CheckResult{Verdict::Pass, watched + ": no file written outside their scratch folders", "", "", ""};
}

} // namespace varnex::validate
