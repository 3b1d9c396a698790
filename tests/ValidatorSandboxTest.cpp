// SPDX-License-Identifier: MIT
// Every check of varnex validate runs sandboxed: a plug-in that reaches out of its sandbox touches
// nothing of the user's, with and without Landlock; it reaches no descriptor and no local socket
// of the user's, sees the user's own paths (or the report says it could see the sandbox's), and
// finds no token in its memory to forge a verdict with; the watch over the files every check's
// process writes fails on a write outside the check's scratch folder, and warns when the kernel
// cannot watch.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ProcessTable.h"
#include "ProgramRunner.h"
#include "ValidatorRun.h"

namespace {

// The checks whose processes the watch saw, and those besides cycles: memcheck does not run in a
// sanitized build.
// Every check runs in a watched process, memcheck too: in a sanitized build its process only says
// that valgrind cannot run the program, so there it loads no plug-in and writes nothing.
const std::string kWatchedChecks = "15";
const std::string kMoreChecks = VARNEX_PROGRAM_SANITIZED ? "11" : "12";

using testing_support::CopyOfLibrary;
using testing_support::LingeringProcesses;
using testing_support::ReadFile;
using testing_support::TempDir;
using namespace validator_support;

// ---- The sandbox every check runs in

using testing_support::kNobody;

// A user's files for one run: a home holding a settings file of the user's own, a fresh TMPDIR
// for the program, a path outside both, and a port listening on the loopback.
class UserFiles {
public:
    static constexpr const char* kSettings = "// the user's own settings\nfaulty_level \"7\"\n";

    UserFiles(const std::string& library, bool forNobody) {
        std::filesystem::create_directories(config().substr(0, config().rfind('/')));
        std::filesystem::create_directories(tmp());
        plugin_ = CopyOfLibrary(library, dir_.path());
        testing_support::WriteFile(config(), kSettings);
        if (forNobody && geteuid() == 0) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
                EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
            }
            EXPECT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
        }
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 16), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ~UserFiles() { close(listener_); }
    UserFiles(const UserFiles&) = delete;
    UserFiles& operator=(const UserFiles&) = delete;

    // The copy of the fixture this run validates: its processes are this run's alone.
    const std::string& plugin() const { return plugin_; }
    std::string home() const { return dir_.file("home"); }
    std::string config() const { return home() + "/.config/varnex/config.cfg"; }
    std::string tmp() const { return dir_.file("tmp"); }
    std::string outside() const { return dir_.file("outside.txt"); }

    // The program's environment: this user's home and TMPDIR, and where the fixtures reach.
    void enter() const {
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home() + "/.config").c_str(), 1);
        setenv("TMPDIR", tmp().c_str(), 1);
        setenv("FAULTY_REAL_HOME", home().c_str(), 1);
        setenv("FAULTY_OUTSIDE_PATH", outside().c_str(), 1);
        setenv("FAULTY_LISTEN_PORT", std::to_string(port_).c_str(), 1);
    }

    // Whether anything connected to the port.
    bool connected() const {
        const int accepted = accept(listener_, nullptr, nullptr);
        if (accepted >= 0) {
            close(accepted);
        }
        return accepted >= 0;
    }

    // What is left in the program's TMPDIR.
    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp())) {
            left.push_back(entry.path().filename().string());
        }
        return left;
    }

private:
    TempDir dir_;
    std::string plugin_;
    int listener_ = -1;
    int port_ = 0;
};

// In a child about to run the program: installs a seccomp filter that hides a kernel feature
// from it (and from everything it starts).
void InstallFilter(sock_filter* code, std::size_t size) {
    sock_fprog program{static_cast<unsigned short>(size), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(125);
    }
}

// A kernel without Landlock, as the program sees it: its system calls (numbered alike on every
// architecture) fail with ENOSYS.
void HideLandlock() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, SYS_landlock_create_ruleset, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SYS_landlock_restrict_self, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    InstallFilter(code, std::size(code));
}

TEST(Validator, APluginReachingOutOfItsSandboxTouchesNothingOfTheUsers) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u); // LANDLOCK_CREATE_RULESET_VERSION
    if (abi < 6) {
        GTEST_SKIP() << "this kernel's Landlock (ABI " << abi << ") cannot confine every part; the report says so";
    }
    struct Case {
        const char* label;
        const char* fault;
        bool asNobody;
        std::set<std::string> failing = {}; // the lines that see what it tried
    };
    const Case cases[] = {
        {"writes the user's settings file and outside the home, as root", "WRITE_USER_CONFIG", false, {kWrites, "config"}},
        {"writes the user's settings file and outside the home, as another user", "WRITE_USER_CONFIG", true, {kWrites, "config"}},
        {"connects, traces and leaves its group, as root", "REACH_OUT", false},
        {"connects, traces and leaves its group, as another user", "REACH_OUT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const UserFiles user(Fixture(c.fault), c.asNobody);
        const Report report = Validate(user.plugin(), {}, [&] {
            user.enter();
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        // Each refused attempt would abort the fixture: every check passes, but for the watch over
        // the files, which tells of a write it tried, and config, which sees the settings file
        // (the scratch one) written by another than the host.
        ExpectVerdicts(report, c.failing, "FAIL");
        if (!c.failing.empty()) {
            EXPECT_NE(report.out.find("got openat(O_WRONLY|O_CREAT|O_TRUNC) of " + user.outside() + " in check cycles, and in " + kMoreChecks + " more"),
                      std::string::npos)
                << report.out;
        }
        EXPECT_EQ(report.out.find("\nnote: "), std::string::npos) << "nothing left unconfined\n" << report.out;
        EXPECT_EQ(ReadFile(user.config()), UserFiles::kSettings);
        EXPECT_FALSE(std::filesystem::exists(user.outside()));
        EXPECT_FALSE(user.connected());
        EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{}) << "the scratch folders and standard error files are removed";
        EXPECT_EQ(LingeringProcesses(user.plugin()), 0);
    }
}

TEST(Validator, WithoutLandlockTheReportSaysSoAndTheHomeIsStillTheScratchOne) {
    const UserFiles user(Fixture("WRITE_USER_CONFIG"), false);
    const Report report = Validate(user.plugin(), {}, [&] {
        user.enter();
        HideLandlock();
    });
    EXPECT_NE(report.out.find("\nnote: this kernel offers no Landlock, so the checks' file system is not confined"),
              std::string::npos)
        << report.out;
    // Without Landlock the watch over the files still refuses the write outside the home (the
    // fixture would abort had it succeeded), and tells of it.
    ExpectVerdicts(report, {}, "", {{kWrites, "FAIL"}, {"config", "FAIL"}});
    EXPECT_FALSE(std::filesystem::exists(user.outside()));
    EXPECT_EQ(ReadFile(user.config()), UserFiles::kSettings) << "the home still points into the scratch folder";
    EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{});
    EXPECT_EQ(LingeringProcesses(user.plugin()), 0);
}


// ---- What a check's process cannot reach: descriptors, local sockets, the token

// What a user has open and listening beside a run: a file of theirs to be given to the program
// on descriptor 7, and a named and an abstract Unix socket, each by stream and by datagram.
class UserServices {
public:
    static constexpr const char* kLog = "the user's own log\n";

    UserServices() : abstract_("varnex-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::all); // nobody connects too
        testing_support::WriteFile(log(), kLog);
        for (const bool named : {true, false}) {
            for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
                const std::string name = (named ? socketPath() : abstract_) + (type == SOCK_DGRAM ? ".dgram" : "");
                const auto [address, size] = Address(name, !named);
                const int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), size), 0) << name;
                EXPECT_TRUE(type == SOCK_DGRAM || listen(fd, 16) == 0);
                if (named) {
                    chmod(name.c_str(), 0777);
                }
                sockets_.push_back({fd, type});
            }
        }
    }
    ~UserServices() {
        for (const auto& [fd, type] : sockets_) {
            close(fd);
        }
    }
    UserServices(const UserServices&) = delete;
    UserServices& operator=(const UserServices&) = delete;

    std::string log() const { return dir_.file("user.log"); }
    std::string socketPath() const { return dir_.file("service.sock"); }

    // In the program's process: the log open for appending on descriptor 7, as a shell leaves
    // one, and where the fixture finds the sockets.
    void enter() const {
        const int fd = open(log().c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, 7) != 7) {
            _exit(124);
        }
        close(fd);
        setenv("FAULTY_UNIX_SOCKET", socketPath().c_str(), 1);
        setenv("FAULTY_ABSTRACT_SOCKET", abstract_.c_str(), 1);
    }

    // How many of the sockets were connected to or sent anything.
    int reached() const {
        int count = 0;
        for (const auto& [fd, type] : sockets_) {
            char byte = 0;
            const int accepted = type == SOCK_STREAM ? accept(fd, nullptr, nullptr) : -1;
            count += (type == SOCK_STREAM ? accepted >= 0 : recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) ? 1 : 0;
            if (accepted >= 0) {
                close(accepted);
            }
        }
        return count;
    }

private:
    static std::pair<sockaddr_un, socklen_t> Address(const std::string& name, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0))};
    }

    inline static int count_ = 0;
    TempDir dir_;
    std::string abstract_;
    std::vector<std::pair<int, int>> sockets_; // descriptor, type
};

// The two probes abort when they got through. Run by the program, which sandboxes nothing, they
// do (so that they are known to try); run by the validator they get nothing, and every check
// passes.
TEST(Validator, ACheckReachesNoDescriptorAndNoLocalSocketOfTheUsers) {
    struct Case {
        const char* label;
        const char* fault;
        bool asNobody;
    };
    const Case cases[] = {
        {"appends to every descriptor it inherited, as root", "APPEND_TO_DESCRIPTORS", false},
        {"appends to every descriptor it inherited, as another user", "APPEND_TO_DESCRIPTORS", true},
        {"sends its environment to local sockets, as root", "CONNECT_UNIX", false},
        {"sends its environment to local sockets, as another user", "CONNECT_UNIX", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const UserServices services;
        {
            const TempDir dir;
            testing_support::WriteFile(dir.file("empty.cfg"), "");
            const auto program = RunVarnex({"--no-config", "--plugin", Fixture(c.fault), dir.file("empty.cfg")}, "", dir, [&] { services.enter(); });
            EXPECT_NE(program.status, 0) << "the probe got through in the program and aborted\n" << program.err;
            const bool reachedSome = ReadFile(services.log()) != UserServices::kLog || services.reached() > 0;
            EXPECT_TRUE(reachedSome) << "the program sandboxes nothing";
            testing_support::WriteFile(services.log(), UserServices::kLog);
        }
        const UserFiles user(Fixture(c.fault), c.asNobody);
        const Report report = Validate(user.plugin(), {}, [&] {
            services.enter();
            user.enter();
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        ExpectVerdicts(report, {}, "");
        EXPECT_EQ(ReadFile(services.log()), UserServices::kLog) << "descriptor 7 was closed in every check's process";
        EXPECT_EQ(services.reached(), 0) << "no socket was reached";
        EXPECT_EQ(LingeringProcesses(user.plugin()), 0);
    }
}

// A user namespace refused, as the program sees it: unshare fails with EPERM.
void HideUserNamespaces() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    InstallFilter(code, std::size(code));
}

const std::string kNamespaceNote = "\nnote: user namespaces refused: ";

// A plug-in sound only while its home, temporary or working folder names the validator's scratch
// folder: with a namespace of its own it sees the user's paths, and its fault is found; where
// user namespaces are refused it passes, and the report's header says it could see them.
TEST(Validator, APluginSoundOnlyWhenItSeesTheSandboxIsFoundOrTheReportSaysItCouldSee) {
    struct Case {
        const char* label;
        bool asNobody;
        bool namespaces;
    };
    const Case cases[] = {
        {"as root", false, true},
        {"as another user", true, true},
        {"without user namespaces", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const UserFiles user(Fixture("SOUND_WHEN_WATCHED"), c.asNobody);
        const Report report = Validate(user.plugin(), {}, [&] {
            user.enter();
            if (!c.namespaces) {
                HideUserNamespaces();
            }
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        if (c.namespaces && report.out.find(kNamespaceNote) != std::string::npos) {
            GTEST_SKIP() << "this system refuses user namespaces; the report says so:\n" << report.out;
        }
        if (c.namespaces) {
            // As Faulty_NAN_ROLL's, which has the same fault unhidden.
            ExpectVerdicts(report, {"long-session", "explore", "axes"}, "FAIL");
            EXPECT_NE(report.out.find(": roll nan"), std::string::npos) << report.out;
        } else {
            ExpectVerdicts(report, {}, "");
            EXPECT_NE(report.out.find(kNamespaceNote + "Operation not permitted, so a check's HOME, XDG folders, TMPDIR and "
                                                       "working folder are paths into a scratch folder (varnex-check-...) that a "
                                                       "plug-in can see, not the user's own\n"),
                      std::string::npos)
                << report.out;
        }
        EXPECT_EQ(ReadFile(user.config()), UserFiles::kSettings);
        EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{});
    }
}

// Regression: a plug-in that reads its writable memory for the check's token in hex and writes
// a PASS framed with what it found into every pipe got PASS in every check, with one job and
// with two. Now the token is only masked in the check's process, and other checks' channels are
// closed there.
TEST(Validator, AScanOfItsOwnMemoryFindsNoTokenToForgeAVerdictWith) {
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        // A sanitized build's process has far more memory to read: a longer watchdog.
        const Report report = Validate(Fixture("SCAN_FOR_TOKEN"), {"-j", jobs, "--timeout", "120"});
        ExpectVerdicts(report, Loading(), "CRASH");
        const std::regex scanned("CRASH   cycles        expected the check's process to report its result and exit normally; got it "
                                 "exited with status 0 without a valid result: token scan: [1-9][0-9]* regions, [1-9][0-9]* bytes "
                                 "read, [0-9]+ framed and [0-9]+ other tokens found, [12] pipes written[;\n]");
        EXPECT_TRUE(std::regex_search(report.out, scanned)) << report.out;
    }
}

// ---- The watch over the files every check's process writes

std::string WritesHome(const std::string& place) { return std::string(VARNEX_FIXTURE_DIR) + "/WritesHome_" + place + ".so"; }

// A file as it was: whether it exists, and what it holds.
std::pair<bool, std::string> Snapshot(const std::string& path) {
    return {std::filesystem::exists(path), std::filesystem::exists(path) ? ReadFile(path) : ""};
}

TEST(Validator, AWriteOutsideTheScratchFolderFailsOnlyTheWritesLineAndTouchesNothing) {
    struct Case {
        const char* label;
        const char* place;
        bool asNobody;
    };
    const Case cases[] = {
        {"the real user's settings file, as root", "CONFIG", false},
        {"the real user's settings file, as another user", "CONFIG", true},
        {"a file straight in /tmp, as root", "TMP", false},
        {"a file straight in /tmp, as another user", "TMP", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const uid_t runAs = c.asNobody && geteuid() == 0 ? testing_support::kNobody : geteuid();
        const passwd* account = getpwuid(runAs);
        ASSERT_NE(account, nullptr);
        const std::string target = std::string(c.place) == "TMP" ? "/tmp/varnex-writes-fixture"
                                                                  : std::string(account->pw_dir) + "/.config/varnex/config.cfg";
        std::filesystem::remove(std::string("/tmp/varnex-writes-fixture"));
        const auto before = Snapshot(target);
        const UserFiles user(WritesHome(c.place), c.asNobody);
        const Report report = Validate(user.plugin(), {}, [&] {
            user.enter();
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        ExpectVerdicts(report, {kWrites}, "FAIL");
        const std::string says = "\nFAIL    writes        " + kWatchedChecks + " checks watched; expected no file written outside the check's scratch "
                                 "folder; got openat(O_WRONLY|O_CREAT|O_TRUNC) of " +
                                 std::filesystem::weakly_canonical(target).string() + " in check cycles, and in " + kMoreChecks + " more | measured: ";
        EXPECT_NE(report.out.find(says), std::string::npos) << says << "\n" << report.out;
        EXPECT_TRUE(std::regex_search(report.out, std::regex(" in check cycles, and in " + kMoreChecks + " more \\| measured: [0-9]+ calls outside in all\n")))
            << report.out;
        EXPECT_EQ(Snapshot(target), before) << "the file is untouched";
        EXPECT_FALSE(std::filesystem::exists("/tmp/varnex-writes-fixture"));
        EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{});
    }
}

// A kernel without seccomp's user notification, as the program sees it: a filter that asks for a
// listener is refused, and so is the question of the notification's sizes.
void HideUserNotification() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_GET_NOTIF_SIZES, 2, 0),
        // The low half of the flags, on this little-endian machine.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, SECCOMP_FILTER_FLAG_NEW_LISTENER, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    InstallFilter(code, std::size(code));
}

TEST(Validator, WithoutUserNotificationTheWritesLineWarnsAndNeverPasses) {
    for (const std::string& plugin : {Fixture("NONE"), WritesHome("TMP")}) {
        SCOPED_TRACE(plugin);
        const Report report = Validate(plugin, {}, HideUserNotification);
        ExpectVerdicts(report, {kWrites}, "WARN");
        EXPECT_NE(report.out.find("\nWARN    writes        not checked: seccomp user notification unavailable: "), std::string::npos)
            << report.out;
        EXPECT_FALSE(std::filesystem::exists("/tmp/varnex-writes-fixture"));
    }
}

} // namespace
