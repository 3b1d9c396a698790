// SPDX-License-Identifier: MIT
// The sandbox of a check of varnex validate (see Sandbox.h).
#include "Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Landlock: every right of the running ABI handled; writes only beneath `scratch`, reads where
// the host needs them; no TCP; no signal or abstract socket reaching out of the check's domain.
std::string ApplyLandlock(int abi, const std::string& scratch, const std::vector<std::string>& readable) {
    const RulesetAttr attr{HandledFs(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                           abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
    const int ruleset = CreateRuleset(&attr, RulesetSize(abi), 0);
    if (ruleset < 0) {
        return std::string("Landlock ruleset: ") + std::strerror(errno);
    }
    // In the scratch folder everything but running programs.
    Allow(ruleset, scratch, attr.handledAccessFs & ~kFsExecute, attr.handledAccessFs);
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

// seccomp: no socket of a network family (a Unix socket or netlink, which the C library uses
// itself, stays allowed), no ptrace or reading and writing another process's memory or taking
// its descriptors, no io_uring (it would open sockets past this filter), and no leaving the
// check's session and process group (which the validator ends as a whole).
std::string ApplySeccomp() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "seccomp: cannot make a filter";
    }
    int failed = 0;
    for (const int family : {AF_INET, AF_INET6, AF_PACKET}) {
        // The kernel reads the family as an int: only the low 32 bits of the argument count.
        const scmp_arg_cmp isFamily{0, SCMP_CMP_MASKED_EQ, 0xffffffffu, static_cast<scmp_datum_t>(family)};
        failed |= seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1, &isFamily);
    }
    for (const int call : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd),
                           SCMP_SYS(io_uring_setup), SCMP_SYS(setsid), SCMP_SYS(setpgid)}) {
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

// ---- Removing a scratch folder

// A folder's identity, to know it again when climbing back to it through "..".
struct Identity {
    dev_t device;
    ino_t inode;
    std::string name; // in its parent
};

// Opens the folder `name` inside `parent` without following a link, after making it the owner's
// to read, enter and change (a plug-in may have taken those rights away). -1 when it cannot.
// The plug-in may swap the folder for a link at any moment, so the rights are given to the folder
// held open (through its descriptor's entry in /proc), never to whatever the name leads to.
int OpenFolder(int parent, const char* name) {
    const int held = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) {
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    chmod(self.c_str(), 0700);
    const int fd = openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(held);
    return fd;
}

// Removes every entry of the folder at `folder` that is no folder, and gives the name of the
// first folder in it (empty when it has none). False when an entry cannot be removed, or a folder
// in it is on another file system.
bool RemoveFilesIn(int folder, dev_t device, std::string& subfolder) {
    const int copy = dup(folder);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return false;
    }
    rewinddir(dir);
    bool removed = true;
    subfolder.clear();
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        struct stat info {};
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = false;
        } else if (!S_ISDIR(info.st_mode)) {
            removed = unlinkat(folder, name, 0) == 0 && removed;
        } else if (info.st_dev != device) {
            removed = false;
        } else if (subfolder.empty()) {
            subfolder = name;
        }
    }
    closedir(dir);
    return removed;
}

} // namespace

bool RemoveScratchFolder(const std::string& path) {
    // Depth first with one descriptor at a time: down into the first folder left, up through ".."
    // once a folder is empty, checking it is the folder it came from. No recursion, so a tree of
    // any depth is removed; nothing is reached through a link.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        const bool gone = errno == ENOENT;
        if (fd >= 0) {
            close(fd);
        }
        return gone;
    }
    const dev_t device = info.st_dev;
    std::vector<Identity> trail{{info.st_dev, info.st_ino, ""}};
    while (true) {
        std::string subfolder;
        if (!RemoveFilesIn(fd, device, subfolder)) {
            break;
        }
        if (!subfolder.empty()) {
            const int child = OpenFolder(fd, subfolder.c_str());
            if (child < 0 || fstat(child, &info) != 0 || info.st_dev != device) {
                if (child >= 0) {
                    close(child);
                }
                break;
            }
            close(fd);
            fd = child;
            trail.push_back({info.st_dev, info.st_ino, subfolder});
            continue;
        }
        if (trail.size() == 1) {
            close(fd);
            return rmdir(path.c_str()) == 0;
        }
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const Identity& above = trail[trail.size() - 2];
        if (parent < 0 || fstat(parent, &info) != 0 || info.st_dev != above.device || info.st_ino != above.inode) {
            if (parent >= 0) {
                close(parent);
            }
            break;
        }
        close(fd);
        fd = parent;
        if (unlinkat(fd, trail.back().name.c_str(), AT_REMOVEDIR) != 0) {
            break;
        }
        trail.pop_back();
    }
    close(fd);
    return false;
}

int LandlockAbi() {
    const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

std::string SandboxNote() {
    const int abi = LandlockAbi();
    if (abi == 0) {
        return "note: this kernel offers no Landlock, so the checks' file system is not confined by the kernel: "
               "only the watch over the calls that write refuses a write outside the scratch folder, and a plug-in "
               "that changes the path from another thread as it is read can get past it (HOME, the XDG folders and "
               "TMPDIR still point into a scratch folder, and network sockets and ptrace are still refused)";
    }
    std::string missing;
    const auto add = [&](const char* part) { missing += (missing.empty() ? "" : ", ") + std::string(part); };
    if (abi < 3) {
        add("truncating files outside the scratch folder");
    }
    if (abi < 4) {
        add("TCP (network sockets are still refused)");
    }
    if (abi < 6) {
        add("signals and abstract sockets to processes outside the check");
    }
    return missing.empty() ? "" : "note: Landlock ABI " + std::to_string(abi) + " of this kernel cannot refuse " + missing;
}

std::string RealTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::string MakeScratchFolder() {
    std::string pattern = RealTempFolder() + "/varnex-check-XXXXXX";
    // mkdtemp makes it with mode 0700.
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

std::string EnterSandbox(const std::string& scratch, const std::vector<std::string>& readable) {
    if (std::string problem = PointFoldersInto(scratch); !problem.empty()) {
        return problem;
    }
    if (chdir(scratch.c_str()) != 0) {
        return scratch + ": " + std::strerror(errno);
    }
    // Required for Landlock and seccomp without privileges; nothing run from here gains any.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return std::string("no_new_privs: ") + std::strerror(errno);
    }
    if (const int abi = LandlockAbi(); abi > 0) {
        if (std::string problem = ApplyLandlock(abi, scratch, readable); !problem.empty()) {
            return problem;
        }
    }
    return ApplySeccomp();
}

} // namespace varnex::validate
