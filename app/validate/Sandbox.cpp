// SPDX-License-Identifier: MIT
// The sandbox of a check of varnex validate (see Sandbox.h).
#include "Sandbox.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <link.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace varnex::validate {

namespace {

// The rights of Landlock by the ABI that brought them. The system's header may be older than the
// running kernel, so the later ones are named here.
constexpr std::uint64_t kFsExecute = 1ull << 0;
constexpr std::uint64_t kFsWriteFile = 1ull << 1;
constexpr std::uint64_t kFsReadFile = 1ull << 2;
constexpr std::uint64_t kFsReadDir = 1ull << 3;
constexpr std::uint64_t kFsAbi1 = (1ull << 13) - 1; // execute ... make symbolic link
constexpr std::uint64_t kFsRefer = 1ull << 13;      // ABI 2
constexpr std::uint64_t kFsTruncate = 1ull << 14;   // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ull << 15;   // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ull << 0;    // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ull << 1; // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0; // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;             // ABI 6
// Rights that make sense on a file (the others only on a folder).
constexpr std::uint64_t kFsFileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

// The ruleset's attributes as the current kernel knows them; an older kernel gets the part it
// knows (see RulesetSize).
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

std::uint64_t HandledFs(int abi) {
    std::uint64_t rights = kFsAbi1;
    rights |= abi >= 2 ? kFsRefer : 0;
    rights |= abi >= 3 ? kFsTruncate : 0;
    rights |= abi >= 5 ? kFsIoctlDev : 0;
    return rights;
}

std::size_t RulesetSize(int abi) {
    return abi >= 6 ? sizeof(RulesetAttr) : abi >= 4 ? offsetof(RulesetAttr, scoped) : offsetof(RulesetAttr, handledAccessNet);
}

constexpr std::uint64_t kRead = kFsReadFile | kFsReadDir;
constexpr std::uint64_t kReadExecute = kFsReadFile | kFsReadDir | kFsExecute;

// Where the host reads beyond the plug-ins and the libraries already loaded; a path this system
// lacks is left out.
struct SystemPath {
    const char* path;
    std::uint64_t rights;
};
constexpr SystemPath kSystemPaths[] = {
    {"/usr", kReadExecute},  // libraries a plug-in loads, locales, the sanitizers' symbolizer
    {"/lib", kReadExecute},  // the same on a system whose /lib is no link into /usr
    {"/lib64", kReadExecute},
    {"/lib32", kReadExecute},
    {"/libx32", kReadExecute},
    {"/bin", kReadExecute},  // the shell behind system() and popen()
    {"/etc", kRead},         // ld.so.cache, the time zone, nsswitch
    {"/proc", kRead},        // /proc/self: descriptors, threads, children and memory the checks count; the sanitizers' maps
    {"/sys/devices/system/cpu", kRead}, // the number of processors
    {"/dev/null", kFsReadFile | kFsWriteFile | kFsTruncate},
    {"/dev/zero", kFsReadFile},
    {"/dev/urandom", kFsReadFile},
    {"/dev/random", kFsReadFile},
};

int CreateRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

// Allows `rights` (those the ruleset handles) beneath `path`, or on it when it is a file; a path
// that cannot be opened is left out, which allows less, never more.
void Allow(int ruleset, const std::string& path, std::uint64_t rights, std::uint64_t handled) {
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights & handled & (S_ISDIR(info.st_mode) ? ~0ull : kFsFileRights);
        rule.parent_fd = fd;
        if (rule.allowed_access != 0) {
            syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        }
    }
    close(fd);
}

// Every library loaded in this process (the program's own, libvarnex, the sanitizers'), by file.
int AllowLoaded(dl_phdr_info* info, std::size_t, void* data) {
    const auto* ruleset = static_cast<const std::pair<int, std::uint64_t>*>(data);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
        Allow(ruleset->first, info->dlpi_name, kFsReadFile | kFsExecute, ruleset->second);
    }
    return 0;
}

// Landlock: every right of the running ABI handled; writes only beneath `writable`, reads where
// the host needs them; no TCP; no signal or abstract socket reaching out of the check's domain.
std::string ApplyLandlock(int abi, const std::vector<std::string>& writable, const std::vector<std::string>& readable) {
    const RulesetAttr attr{HandledFs(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                           abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
    const int ruleset = CreateRuleset(&attr, RulesetSize(abi), 0);
    if (ruleset < 0) {
        return std::string("Landlock ruleset: ") + std::strerror(errno);
    }
    // In the scratch folder (or where it is mapped) everything but running programs.
    for (const std::string& place : writable) {
        Allow(ruleset, place, attr.handledAccessFs & ~kFsExecute, attr.handledAccessFs);
    }
    for (const SystemPath& system : kSystemPaths) {
        Allow(ruleset, system.path, system.rights, attr.handledAccessFs);
    }
    for (const std::string& path : readable) {
        Allow(ruleset, path, kReadExecute, attr.handledAccessFs);
    }
    std::pair<int, std::uint64_t> loaded{ruleset, attr.handledAccessFs};
    dl_iterate_phdr(AllowLoaded, &loaded);
    const bool applied = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    const int error = errno;
    close(ruleset);
    return applied ? "" : std::string("Landlock: ") + std::strerror(error);
}

// seccomp: no socket at all (no network family, and no Unix socket, named or abstract, that could
// reach a process outside the check; the C library's own uses, nscd, syslog and netlink, fail
// softly) and socket pairs only of Unix streams (both ends in the check; a datagram one could
// still send to a named socket); no ptrace or reading and writing another process's memory or
// taking its descriptors; no io_uring (it would open sockets past this filter); no leaving the
// check's session and process group (which the validator ends as a whole); and no mount, new
// namespace or new root, so that the check's own namespace (when it has one) stays as made.
std::string ApplySeccomp() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "seccomp: cannot make a filter";
    }
    int failed = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 0);
    const scmp_arg_cmp notUnix{0, SCMP_CMP_NE, static_cast<scmp_datum_t>(AF_UNIX), 0};
    failed |= seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair), 1, &notUnix);
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) { // a Unix raw socket is a datagram one
        const scmp_arg_cmp isType{1, SCMP_CMP_MASKED_EQ, 0xf, static_cast<scmp_datum_t>(type)};
        failed |= seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair), 1, &isType);
    }
    for (const int call : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd),
                           SCMP_SYS(io_uring_setup), SCMP_SYS(setsid), SCMP_SYS(setpgid), SCMP_SYS(mount), SCMP_SYS(umount2),
                           SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(open_tree),
                           SCMP_SYS(move_mount), SCMP_SYS(fsopen), SCMP_SYS(fsmount), SCMP_SYS(fspick), SCMP_SYS(mount_setattr)}) {
        failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    }
    const int loaded = failed == 0 ? seccomp_load(filter) : failed;
    seccomp_release(filter);
    return loaded == 0 ? "" : std::string("seccomp: ") + std::strerror(-loaded);
}

// The home and the XDG folders inside the scratch folder, in the environment.
std::string PointFoldersInto(const std::string& scratch) {
    struct Folder {
        const char* variable;
        const char* path; // inside the scratch folder
    };
    constexpr Folder kFolders[] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/home/.config"},
        {"XDG_CACHE_HOME", "/home/.cache"},
        {"XDG_DATA_HOME", "/home/.local/share"},
        {"XDG_STATE_HOME", "/home/.local/state"},
        {"XDG_RUNTIME_DIR", "/runtime"},
        {"TMPDIR", "/tmp"},
    };
    for (const Folder& folder : kFolders) {
        const std::string path = scratch + folder.path;
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error || chmod(path.c_str(), 0700) != 0 || setenv(folder.variable, path.c_str(), 1) != 0) {
            return path + ": " + (error ? error.message() : std::strerror(errno));
        }
    }
    return "";
}

// ---- A namespace of the check's own: the user's paths, mapped onto the scratch folder

// A place the check's process sees at its usual path, and the scratch folder's part mapped there.
struct Mapped {
    std::string target; // resolved
    const char* part;   // in the scratch folder
};

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Resolved(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? "" : resolved.string();
}

bool Within(const std::string& path, const std::string& folder) {
    return path == folder || (path.rfind(folder, 0) == 0 && (folder == "/" || path[folder.size()] == '/'));
}

// The home, the temporary folder and the runtime folder, parents before what is inside them.
std::vector<Mapped> MappedPlaces() {
    std::vector<Mapped> places{{Resolved(std::getenv("HOME") ? std::getenv("HOME") : ""), "home"},
                               {Resolved(RealTempFolder()), "tmp"}};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && IsFolder(runtime)) {
        places.push_back({Resolved(runtime), "runtime"});
    }
    std::stable_sort(places.begin(), places.end(), [](const Mapped& a, const Mapped& b) { return a.target.size() < b.target.size(); });
    return places;
}

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

// A user namespace mapping this process's own ids onto themselves, and a mount namespace whose
// mounts stay its own. The text of what failed, or empty.
std::string UnshareOwn() {
    const std::string uid = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1";
    const std::string gid = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1";
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("user namespace: ") + std::strerror(errno);
    }
    if (!WriteText("/proc/self/setgroups", "deny") || !WriteText("/proc/self/uid_map", uid) || !WriteText("/proc/self/gid_map", gid)) {
        return std::string("identity map: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private mounts: ") + std::strerror(errno);
    }
    return "";
}

// Binds `source` (a descriptor's path) over `target`, made first when an earlier bind hid it;
// read-only when asked, keeping the flags the mount had (a namespace may not drop them).
std::string Bind(const std::string& source, const std::string& target, bool folder, bool readOnly) {
    std::error_code error;
    if (folder) {
        std::filesystem::create_directories(target, error);
    } else if (!std::filesystem::exists(target, error)) {
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return target + ": " + std::strerror(errno);
    }
    struct statvfs info {};
    if (readOnly && statvfs(target.c_str(), &info) == 0) {
        unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
        const std::pair<unsigned long, unsigned long> kept[] = {{ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},
                                                                {ST_NOEXEC, MS_NOEXEC},   {ST_NOATIME, MS_NOATIME},
                                                                {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
        for (const auto& [has, flag] : kept) {
            flags |= (info.f_flag & has) != 0 ? flag : 0;
        }
        if (mount(nullptr, target.c_str(), nullptr, flags, nullptr) != 0) {
            return target + " read-only: " + std::strerror(errno);
        }
    }
    return "";
}

// Every library loaded in this process, by file.
int AddLoaded(dl_phdr_info* info, std::size_t, void* data) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
        static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
    }
    return 0;
}

// What must stay readable at its own path though it lies in a mapped place (the plug-in and its
// folder may be in the home or in /tmp), resolved, each with a descriptor held open on it; what
// lies inside another of them is left to that one.
std::vector<std::pair<std::string, int>> HoldReadable(std::vector<std::string> paths, const std::vector<Mapped>& places) {
    dl_iterate_phdr(AddLoaded, &paths);
    for (std::string& path : paths) {
        path = Resolved(path);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::pair<std::string, int>> held;
    for (const std::string& path : paths) {
        const bool mapped = std::any_of(places.begin(), places.end(), [&](const Mapped& m) { return Within(path, m.target); });
        if (path.empty() || !mapped || (!held.empty() && Within(path, held.back().first))) {
            continue;
        }
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            held.emplace_back(path, fd);
        }
    }
    return held;
}

// Only the XDG folders that lie in a mapped place are kept (and made there): the others'
// defaults in the home are what a plug-in then uses.
void KeepXdgFolders(const std::vector<Mapped>& places) {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const char* value = std::getenv(variable);
        const std::string path = value != nullptr && value[0] == '/' ? std::filesystem::path(value).lexically_normal().string() : "";
        const bool kept = std::any_of(places.begin(), places.end(), [&](const Mapped& m) { return Within(path, m.target); });
        std::error_code error;
        if (kept) {
            std::filesystem::create_directories(path, error);
        } else {
            unsetenv(variable);
        }
    }
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr && !IsFolder(std::getenv("XDG_RUNTIME_DIR"))) {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// No capability left of those the new user namespace gave, for this process and what it runs.
std::string DropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, data) == 0 ? "" : std::string("capabilities: ") + std::strerror(errno);
}

// The check's process in a namespace of its own, where the home, the temporary folder and the
// runtime folder are the scratch folder's, at their usual paths; what must be read there is
// mapped back read-only. `places` gets where it may write. Empty, or what failed.
std::string EnterOwnNamespace(const std::string& scratch, const std::vector<std::string>& readable, WritePlaces& places) {
    const std::vector<Mapped> mapped = MappedPlaces();
    for (const Mapped& place : mapped) {
        // Made while the scratch folder has its own path: the first bind may hide it.
        std::error_code error;
        std::filesystem::create_directories(scratch + "/" + place.part, error);
        chmod((scratch + "/" + place.part).c_str(), 0700);
    }
    std::string problem = UnshareOwn();
    // Opened in the new namespace, before any bind hides them: a bind's source must be in it.
    const std::vector<std::pair<std::string, int>> held = HoldReadable(readable, mapped);
    const int scratchFd = open(scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    problem = !problem.empty() || scratchFd >= 0 ? problem : scratch + ": " + std::strerror(errno);
    const std::string scratchPath = "/proc/self/fd/" + std::to_string(scratchFd) + "/";
    for (const Mapped& place : mapped) {
        const bool again = std::any_of(places.writable.begin(), places.writable.end(), [&](const std::string& t) { return t == place.target; });
        if (problem.empty() && !again) {
            problem = Bind(scratchPath + place.part, place.target, true, false);
            places.writable.push_back(place.target);
        }
    }
    for (const auto& [path, fd] : held) {
        struct stat info {};
        if (problem.empty() && fstat(fd, &info) == 0) {
            problem = Bind("/proc/self/fd/" + std::to_string(fd), path, S_ISDIR(info.st_mode), true);
            places.readOnly.push_back(path);
        }
        close(fd);
    }
    if (scratchFd >= 0) {
        close(scratchFd);
    }
    if (!problem.empty()) {
        return problem;
    }
    KeepXdgFolders(mapped);
    if (chdir(std::getenv("HOME")) != 0) {
        return std::string("working folder: ") + std::strerror(errno);
    }
    return DropCapabilities();
}

} // namespace

int LandlockAbi() {
    const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

std::string SandboxNote() {
    std::string note;
    if (const std::string problem = NamespaceProblem(); !problem.empty()) {
        note = "note: " + problem + ", so a check's HOME, XDG folders, TMPDIR and working folder are paths into a scratch "
               "folder (varnex-check-...) that a plug-in can see, not the user's own";
    }
    const int abi = LandlockAbi();
    if (abi == 0) {
        return note + (note.empty() ? "" : "\n") +
               "note: this kernel offers no Landlock, so the checks' file system is not confined by the kernel: "
               "only the watch over the calls that write refuses a write outside the scratch folder, and a plug-in "
               "that changes the path from another thread as it is read can get past it (the home and TMPDIR are still "
               "the scratch folder's, and sockets and ptrace are still refused)";
    }
    std::string missing;
    const auto add = [&](const char* part) { missing += (missing.empty() ? "" : ", ") + std::string(part); };
    if (abi < 3) {
        add("truncating files outside the scratch folder");
    }
    if (abi < 6) {
        add("signals to processes outside the check");
    }
    return missing.empty() ? note
                           : note + (note.empty() ? "" : "\n") + "note: Landlock ABI " + std::to_string(abi) + " of this kernel cannot refuse " + missing;
}

std::string NamespaceProblem() {
    // Asked once, in the validator before its first check: a probe process tries what a check's
    // process will do. Its exit status is the error number of what failed.
    static const std::string problem = [] {
        for (const Mapped& place : MappedPlaces()) {
            if (place.target.empty() || place.target == "/") {
                return std::string(place.part == std::string("home") ? "HOME" : "the temporary folder") + " is no folder of its own";
            }
        }
        const pid_t probe = fork();
        if (probe == 0) {
            _exit(UnshareOwn().empty() ? 0 : errno == 0 ? 255 : errno);
        }
        int status = 0;
        if (probe < 0 || waitpid(probe, &status, 0) != probe) {
            return std::string("no probe process: ") + std::strerror(errno);
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        return code == 0 ? std::string() : std::string("user namespaces refused: ") + (code == 255 ? "the probe failed" : std::strerror(code));
    }();
    return problem;
}

std::string EnterSandbox(const std::string& scratch, const std::vector<std::string>& readable, WritePlaces& places) {
    places = WritePlaces{};
    if (NamespaceProblem().empty()) {
        if (std::string problem = EnterOwnNamespace(scratch, readable, places); !problem.empty()) {
            return "its own namespace: " + problem;
        }
    } else {
        if (std::string problem = PointFoldersInto(scratch); !problem.empty()) {
            return problem;
        }
        if (chdir(scratch.c_str()) != 0) {
            return scratch + ": " + std::strerror(errno);
        }
        places.writable = {scratch};
    }
    // Required for Landlock and seccomp without privileges; nothing run from here gains any.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return std::string("no_new_privs: ") + std::strerror(errno);
    }
    if (const int abi = LandlockAbi(); abi > 0) {
        if (std::string problem = ApplyLandlock(abi, places.writable, readable); !problem.empty()) {
            return problem;
        }
    }
    return ApplySeccomp();
}

} // namespace varnex::validate
