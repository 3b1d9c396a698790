// SPDX-License-Identifier: MIT
// The settings file in-process: a Host, the real plug-in loader and a ConfigFile, one fault of the
// writer per test. Each case checks the bytes on disk afterwards, not only what write() returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "settings/ConfigFile.h"
#include "console/ConsoleHistory.h"
#include "varnex/host/Host.h"

namespace {

using varnex::Host;
using varnex::app::ConfigFile;
using varnex::app::ConsoleHistory;
namespace fs = std::filesystem;

// The user and group id the tests switch to when they run as root. The same number serves both as
// uid and gid, both in AsUnprivilegedUser and in the chown of another user's file.
constexpr uid_t kNobody = 65534;

// Reads the whole file as raw bytes. A missing or unreadable file yields an empty string, because
// nothing is copied out of the unopened buffer.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file and writes it in binary mode, so a byte-order mark or a missing
// last newline reaches the disk exactly as given.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a symbolic link reports its own mode rather than its target's. The mask keeps the
// permission bits plus the setuid, setgid and sticky bits. On failure it returns 07777, which
// matches none of the modes the tests expect, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// Follows links. It returns 0 when the path cannot be stat'ed. Comparing inodes before and after a
// write tells a file rewritten in place (or untouched) from one replaced by a new file.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A temporary folder that every user may enter, removed with what it holds.
class Folder {
public:
    // mkdtemp fills in the XXXXXX inside the buffer itself, so the writable data() of the string
    // is passed. The folder is then opened to everyone so that a child running as another user can
    // create files in it.
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "varnex-settings-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        ::chmod(path_.c_str(), 0777);
    }
    // Uses the error_code overload so the destructor never throws, even when the folder is already
    // gone.
    ~Folder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The console lines a host wrote, joined, for "contains" checks.
std::string LogText(const Host& host) {
    // Each line gets its own newline, so a search can tell where a console line ends.
    std::string text;
    for (const auto& line : host.consoleLog()) {
        text += line.text + "\n";
    }
    return text;
}

// A run of the program, in-process: the settings file read at start, the plug-in loaded.
struct InProcessRun {
    // The settings file is read before the plug-in is loaded, in the same order a real start uses.
    // Without the plug-in, `loaded` keeps its default of false.
    explicit InProcessRun(const std::string& path, bool withPlugin = true) : file(path) {
        started = file.read(host);
        if (withPlugin) {
            loaded = host.loadPlugin(AERILO_PLUGIN_PATH).has_value();
        }
    }
    // `host` is declared before `file`, so it is built first and is ready when the constructor
    // body reads into it.
    Host host;
    ConfigFile file;
    bool started = false;
    bool loaded = false;
};

// Runs `body` in a child process as a user who is not root (nobody when the suite runs as root),
// which exits 0 when every step it checked went well. Nothing when the user cannot be changed.
std::optional<int> AsUnprivilegedUser(const std::function<bool()>& body) {
    // In the child, root first drops its group and then its user, because after setuid it could no
    // longer change its group. Exit code 125 means only that the switch failed, since the body
    // itself only yields 0 or 1. _exit skips atexit handlers and stdio flushing that belong to the
    // parent's test runner.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(125);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, so a crash never reads
    // as success.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The 50 bytes under the limit that the outside trial left in a file of its own.
std::string FileNearTheLimit() {
    // Each line is 13 + 60000 + 2 = 60015 bytes. With the 16777216-byte limit, the loop stops at
    // 279 lines (16744185 bytes). Then 32980 '#' and a newline bring the total to exactly 16777166
    // bytes, 50 under the limit.
    const std::string line = "big_pending \"" + std::string(60000, 'x') + "\"\n";
    std::string text;
    while (text.size() + line.size() <= varnex::app::kMaxConfigFileSize - 50) {
        text += line;
    }
    return text + std::string(varnex::app::kMaxConfigFileSize - 50 - text.size() - 1, '#') + "\n";
}

// Puts the working folder back when the test ends, however it ends.
struct WorkingFolderGuard {
    // `before` is taken when the guard is built, so it must be built before the first change of
    // folder.
    fs::path before = fs::current_path();
    ~WorkingFolderGuard() { fs::current_path(before); }
};

TEST(SettingsFileWriter, RefusesAFileOrALineTheNextRunWouldRefuse) {
    struct Case {
        const char* label;
        std::string before; // the file at start
        bool withPlugin;
        std::function<void(Host&)> act;
        std::string reason; // in the error line
    };
    // Case 1 adds a 112-byte line, 113 bytes with its newline: 16777166 + 113 = 16777279, over the
    // limit. Case 2 writes 300 lines of more than 60004 bytes, too much in total even though no
    // single line is over its own limit. Case 3's line is 11 + 70000 + 1 = 70012 bytes, without
    // the newline.
    const Case cases[] = {
        {"a file 50 bytes under the limit and one value more", FileNearTheLimit(), false,
         [](Host& host) {
             host.registerSetting("note_text", "", "", false, 0, false, 0, true);
             host.setSetting("note_text", std::string(100, 'n'), "-c");
         },
         "it would be 16777279 bytes, more than the 16777216 bytes (16 MiB) the next start reads; its largest new line, "
         "112 bytes, is that of note_text; the old file stays"},
        {"300 settings whose names are 60,000 bytes each", "", true,
         [](Host& host) {
             for (int i = 0; i < 300; ++i) {
                 const std::string name = std::to_string(1000 + i) + std::string(60000, 'n');
                 host.registerSetting(name, "0", "", false, 0, false, 0, true);
                 host.setSetting(name, "1", "-c");
             }
         },
         "more than the 16777216 bytes (16 MiB) the next start reads"},
        {"a text value of 70,000 bytes", "aerilo_enabled \"1\"\n", true,
         [](Host& host) {
             host.registerSetting("long_text", "", "", false, 0, false, 0, true);
             host.setSetting("long_text", std::string(70000, 't'), "-c");
         },
         "the line of long_text would be 70012 bytes, more than the 65536 bytes a line of it may hold; the old file stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder dir;
        const std::string path = dir.file("config.cfg");
        if (!c.before.empty()) {
            WriteFile(path, c.before);
        }
        InProcessRun run(path, c.withPlugin);
        ASSERT_TRUE(run.started) << LogText(run.host);
        c.act(run.host);
        // The second argument is the `always` flag that the next test ties to writeconfig. The
        // refusal must hold whether or not anything changed.
        EXPECT_FALSE(run.file.write(run.host, false));
        EXPECT_FALSE(run.file.write(run.host, true)) << "writeconfig refuses it too";
        EXPECT_NE(LogText(run.host).find("error: " + path + ": the settings file is not written: "), std::string::npos);
        EXPECT_NE(LogText(run.host).find(c.reason), std::string::npos) << LogText(run.host).substr(0, 2000);
        // Where no file existed at start, a refused write must not leave even an empty one.
        // Otherwise the bytes on disk are compared whole.
        if (c.before.empty()) {
            EXPECT_FALSE(fs::exists(path)) << "no file is made";
        } else {
            EXPECT_TRUE(ReadFile(path) == c.before) << "the old file stays";
        }
        // A fresh run without the plug-in must still start from what was left on disk, which shows
        // the refusal kept the file readable.
        InProcessRun next(path, false);
        EXPECT_TRUE(next.started) << "the next run reads what is on disk";
    }
}

TEST(SettingsFileWriter, KeepsAValueThisRunDidNotSetExactlyAsTheFileHeldIt) {
    struct Case {
        const char* label;
        std::string before;
        std::string command; // a console line of this run, may be empty
        bool always;
        std::string after; // the file's first lines afterwards ("" : byte for byte unchanged)
    };
    // 250 is out of range (clamped to 100 in memory, see below), "lots" is a value of another
    // kind, the line with leading blanks and the unterminated quote are written by hand, and "//
    // my own note" is a comment. None of them may be rewritten unless this run sets that very
    // value.
    const std::string held = "// my own note\naerilo_auto_air_roll \"250\"\n   aerilo_randomize_auto_air_roll_time \"(0, 900)\"\n"
                             "aerilo_log_gravity_change \"lots\"\nbroken \"line\n";
    const Case cases[] = {
        {"out of range, of another kind, a comment and a broken line: an unchanged run leaves the file", held, "", false, ""},
        {"writeconfig keeps them too and adds the values the file lacks", held, "writeconfig", true, held + "aerilo_enabled \"0\"\n"},
        {"a value set by the run replaces its own line only", held, "aerilo_auto_air_roll 20", false,
         "// my own note\naerilo_auto_air_roll \"20\"\n   aerilo_randomize_auto_air_roll_time \"(0, 900)\"\n"},
        {"a value on a line with another is written on a line of its own after it",
         "aerilo_enabled 1; aerilo_auto_air_roll 250\n", "aerilo_enabled 0", false,
         "aerilo_enabled 1; aerilo_auto_air_roll 250\naerilo_enabled \"0\"\n"},
        {"an explicit set to the text the file holds is no change", held, "aerilo_auto_air_roll 250", false, ""},
        {"a byte-order mark and a last line without a newline stay", "\xEF\xBB\xBF" "aerilo_auto_air_roll \"250\"",
         "aerilo_enabled 1", false, "\xEF\xBB\xBF" "aerilo_auto_air_roll \"250\"\naerilo_enabled \"1\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder dir;
        const std::string path = dir.file("config.cfg");
        WriteFile(path, c.before);
        const ino_t inode = InodeOf(path);
        InProcessRun run(path);
        ASSERT_TRUE(run.started && run.loaded) << LogText(run.host);
        // Checked before any command, in every case. The file still holds 250 until this run
        // itself changes the value.
        EXPECT_EQ(*run.host.settingValue("aerilo_auto_air_roll"), "100") << "clamped in memory only";
        // writeconfig is not run as a console line here; its effect comes only from passing
        // `always` to write().
        if (!c.command.empty() && c.command != "writeconfig") {
            ASSERT_TRUE(run.host.execute(c.command, "-c")) << LogText(run.host);
        }
        ASSERT_TRUE(run.file.write(run.host, c.always)) << LogText(run.host);
        // An empty `after` asks for the same bytes and the same inode, so the file was neither
        // rewritten nor replaced by a new one.
        if (c.after.empty()) {
            EXPECT_EQ(ReadFile(path), c.before);
            EXPECT_EQ(InodeOf(path), inode) << "not even replaced";
        } else {
            EXPECT_EQ(ReadFile(path).substr(0, c.after.size()), c.after);
        }
    }
}

// Names and values a hostile plug-in may register: each line written is read back by the next run
// as exactly that name and value.
TEST(SettingsFileWriter, WritesEveryLineSoThatTheNextRunReadsBackTheSameNameAndValue) {
    // 255 bytes, 1 to 255. NUL is left out.
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    struct Case {
        const char* label;
        std::string name;
        std::string value;
    };
    const Case cases[] = {
        {"every byte but NUL in a value", "all_bytes", everyByte},
        {"quotes, a backslash and a semicolon", "quoted_value", "say \"hi\"; echo \\ done"},
        {"a name with blanks, a semicolon and a quote", "odd name; \"x\"", "1"},
        {"a name that looks like a comment", "//not_a_comment", "2"},
        {"an empty value", "empty_value", ""},
        {"a value of bytes that are no UTF-8", "raw_bytes", "\xff\xc0\xaf\xed\xa0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder dir;
        const std::string path = dir.file("config.cfg");
        {
            InProcessRun run(path, false);
            ASSERT_TRUE(run.started);
            run.host.registerSetting(c.name, "text", "", false, 0, false, 0, true);
            ASSERT_TRUE(run.host.setSetting(c.name, c.value, "-c")) << LogText(run.host);
            ASSERT_TRUE(run.file.write(run.host, false)) << LogText(run.host);
        }
        InProcessRun next(path, false);
        ASSERT_TRUE(next.started) << LogText(next.host);
        // The second run never registers the name, so the value read from the file waits among the
        // pending (name, value) pairs.
        const auto pending = next.host.pendingValues();
        const auto found = std::find_if(pending.begin(), pending.end(), [&](const auto& v) { return v.first == c.name; });
        ASSERT_NE(found, pending.end()) << ReadFile(path);
        EXPECT_TRUE(found->second == c.value) << "read back as " << found->second;
        // An empty console log means the reader skipped no line and reported nothing it could not
        // parse.
        EXPECT_EQ(LogText(next.host), "") << "no line was skipped";
    }
}

// A hundred writers that die: every second one is killed by the file size limit in the middle of
// writing its new file (so that it surely leaves one), the others by SIGKILL at some moment of
// writing again and again. The next writer removes whatever they left.
TEST(SettingsFileWriter, AHundredKilledWritersLeaveNoTemporaryFileOnceTheNextOneWrote) {
    Folder dir;
    const std::string path = dir.file("config.cfg");
    WriteFile(path, "killed_value \"0\"\n");
    // Counts entries whose names are "config.cfg." plus six characters, the shape of a writer's
    // new file. The lock file does not count.
    const auto temporaries = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            count += name.size() == std::string("config.cfg.XXXXXX").size() && name.starts_with("config.cfg.") &&
                             name != "config.cfg.lock"
                         ? 1
                         : 0;
        }
        return count;
    };
    std::size_t cutShort = 0;
    for (int run = 0; run < 100; ++run) {
        // Even runs are cut short by the file size limit; odd runs are killed with SIGKILL.
        const bool sizeLimited = run % 2 == 0;
        int ready[2];
        // The child writes one byte once its first write() has returned, so the parent kills only
        // a writer that has already written at least once.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            Host host;
            host.registerSetting("killed_value", "0", "", false, 0, false, 0, true);
            host.registerSetting("padding", "", "", false, 0, false, 0, true);
            // The 60000-byte value makes every new file longer than 4096 bytes. Under the limit
            // set below, the first write() therefore raises SIGXFSZ, whose default action ends the
            // process before the new file is whole.
            host.setSetting("padding", std::string(60000, 'p'), "-c"); // a write takes a while
            ConfigFile file(path);
            if (!file.read(host)) {
                ::_exit(1);
            }
            if (sizeLimited) {
                const rlimit limit{4096, 4096}; // SIGXFSZ ends the process in its first write
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // The loop never ends, so the child only leaves through a signal or through _exit(1)
            // on a failed read or pipe write.
            for (long i = 0;; ++i) {
                host.setSetting("killed_value", std::to_string(i % 100), "-c");
                file.write(host, true);
                if (i == 0 && ::write(ready[1], "w", 1) != 1) {
                    ::_exit(1);
                }
            }
        }
        ::close(ready[1]);
        // Size-limited children never finish a write, so they never signal; the parent only waits
        // for them.
        if (!sizeLimited) {
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer wrote once";
            ::usleep(static_cast<useconds_t>((run * 7919) % 3000));
            ::kill(child, SIGKILL);
        }
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that left through _exit fails here. That covers a failed read, which would leave
        // the next writers nothing to clean up.
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run;
        EXPECT_EQ(WTERMSIG(status), sizeLimited ? SIGXFSZ : SIGKILL);
        if (sizeLimited) {
            EXPECT_GE(temporaries(), 1u) << "a writer cut short left its new file";
            ++cutShort;
        }
        // After a SIGKILL, the kill may have landed when no new file existed, so only the upper
        // bound is checked for every run.
        EXPECT_LE(temporaries(), 1u) << "each writer removes what the dead ones left before it makes its own";
    }
    // Exactly the 50 even runs of 0 to 99 count.
    EXPECT_EQ(cutShort, 50u);
    InProcessRun next(path, false);
    ASSERT_TRUE(next.started) << LogText(next.host);
    // `padding` is not registered here, so its line can only be kept as the file held it. That
    // line was written by the odd runs' completed writes.
    next.host.registerSetting("killed_value", "0", "", false, 0, false, 0, true);
    ASSERT_TRUE(next.host.setSetting("killed_value", "100", "-c"));
    ASSERT_TRUE(next.file.write(next.host, false)) << LogText(next.host);
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_NE(ReadFile(path).find("killed_value \"100\"\n"), std::string::npos);
    EXPECT_NE(ReadFile(path).find("padding \""), std::string::npos) << "the last whole file was kept";
}

TEST(SettingsFileWriter, MergesAFileThatChangedOnDiskSinceItWasRead) {
    struct Case {
        const char* label;
        std::string command;     // this run's change, may be empty
        std::string theirs;      // what another writer left in the file meanwhile
        std::vector<std::string> lines; // lines the file must hold afterwards
    };
    // This run reads these four lines. The cases then replace or remove the file behind its back
    // before it writes.
    const std::string four = "aerilo_auto_air_roll \"250\"\naerilo_enabled \"1\"\naerilo_randomize_gravity_time \"(1, 2)\"\n"
                             "pending_other \"kept\"\n";
    // Case 1: this run's own change to aerilo_enabled wins, and the other writer's 7 stays because
    // this run never set auto_air_roll. Cases 2 and 3: values missing from the new file come back
    // as the read file held them, 250 and not the clamped 100.
    const Case cases[] = {
        {"this run's value wins, the other writer's lines stay", "aerilo_enabled 0",
         "// theirs\naerilo_enabled \"1\"\naerilo_auto_air_roll \"7\"\n",
         {"// theirs", "aerilo_enabled \"0\"", "aerilo_auto_air_roll \"7\""}},
        {"a plug-in rewrote the file: the values it dropped are written back as the file held them", "",
         "// a plug-in's own file\n",
         {"// a plug-in's own file", "aerilo_auto_air_roll \"250\"", "aerilo_enabled \"1\"",
          "aerilo_randomize_gravity_time \"(1, 2)\"", "pending_other \"kept\""}},
        {"the file was removed: everything comes back", "", "", {"aerilo_auto_air_roll \"250\"", "pending_other \"kept\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder dir;
        const std::string path = dir.file("config.cfg");
        WriteFile(path, four);
        InProcessRun run(path);
        ASSERT_TRUE(run.started && run.loaded) << LogText(run.host);
        if (!c.command.empty()) {
            ASSERT_TRUE(run.host.execute(c.command, "-c"));
        }
        if (c.theirs.empty()) {
            fs::remove(path);
        } else {
            WriteFile(path, c.theirs);
        }
        ASSERT_TRUE(run.file.write(run.host, false)) << LogText(run.host);
        EXPECT_NE(LogText(run.host).find("warning: " + path + ": the settings file changed since this run read it"),
                  std::string::npos)
            << LogText(run.host);
        const std::string after = ReadFile(path);
        for (const std::string& line : c.lines) {
            EXPECT_NE(("\n" + after).find("\n" + line + "\n"), std::string::npos) << line << " in\n" << after;
        }
        // A second write must find on disk exactly what this run wrote itself, so it logs no new
        // warning.
        const std::size_t warnings = run.host.consoleLog().size();
        ASSERT_TRUE(run.file.write(run.host, false));
        EXPECT_EQ(run.host.consoleLog().size(), warnings) << "its own write is no change";
    }
}

TEST(SettingsFileWriter, RemovesOnlyTheTemporaryFilesOfDeadWriters) {
    Folder dir;
    const std::string path = dir.file("config.cfg");
    WriteFile(path, "aerilo_enabled \"1\"\n");
    struct Entry {
        const char* name;
        bool removed;
    };
    // Only the exact shape is removed: "config.cfg." plus six letters or digits. The lock file,
    // five or seven characters, a '-', or another prefix stay.
    const Entry entries[] = {
        {"config.cfg.a1B2c3", true},  {"config.cfg.ZZZZZZ", true}, {"config.cfg.lock", false}, {"config.cfg.a1B2c", false},
        {"config.cfg.a1B2c3d", false}, {"config.cfg.a1-2c3", false}, {"other.cfg.a1B2c3", false},
    };
    for (const Entry& entry : entries) {
        WriteFile(dir.file(entry.name), "half a file");
    }
    // A folder and a link that have the right name shape must also stay. The link points to a file
    // the writer must never touch through it.
    fs::create_directory(dir.file("config.cfg.Folder"));
    fs::create_symlink(dir.file("precious"), dir.file("config.cfg.Link12"));
    WriteFile(dir.file("precious"), "not the writer's");
    const bool asRoot = ::geteuid() == 0;
    // Only root can give a file to another user. A file that is not this user's must stay even
    // when its name fits.
    if (asRoot) {
        WriteFile(dir.file("config.cfg.Other1"), "another user's");
        ASSERT_EQ(::chown(dir.file("config.cfg.Other1").c_str(), kNobody, kNobody), 0);
    }
    InProcessRun run(path);
    ASSERT_TRUE(run.host.execute("aerilo_enabled 0", "-c"));
    ASSERT_TRUE(run.file.write(run.host, false)) << LogText(run.host);
    for (const Entry& entry : entries) {
        EXPECT_EQ(fs::exists(dir.file(entry.name)), !entry.removed) << entry.name;
    }
    EXPECT_TRUE(fs::is_directory(dir.file("config.cfg.Folder")));
    EXPECT_TRUE(fs::is_symlink(dir.file("config.cfg.Link12")));
    EXPECT_EQ(ReadFile(dir.file("precious")), "not the writer's");
    if (asRoot) {
        EXPECT_TRUE(fs::exists(dir.file("config.cfg.Other1"))) << "not this user's";
    }
}

TEST(SettingsFileWriter, ResolvesARelativePathOnceAtStart) {
    Folder dir;
    Folder elsewhere;
    const WorkingFolderGuard guard;
    struct Case {
        const char* label;
        std::string path; // as given
        std::string file; // where it lands, in dir
    };
    // Both cases use the same `dir`. The first case's write leaves `sub` in it, and the second
    // path passes through that folder.
    const Case cases[] = {
        {"--config sub/config.cfg", "sub/config.cfg", "sub/config.cfg"},
        {"--config ./sub/../other.cfg", "./sub/../other.cfg", "other.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The relative path is resolved against this folder when the run starts. The change of
        // folder afterwards must not move where the file is written.
        fs::current_path(dir.path());
        InProcessRun run(c.path);
        EXPECT_TRUE(run.started) << LogText(run.host);
        fs::current_path(elsewhere.path()); // as a plug-in may
        ASSERT_TRUE(run.host.execute("aerilo_enabled 1", "-c"));
        EXPECT_TRUE(run.file.write(run.host, false)) << LogText(run.host);
        EXPECT_NE(ReadFile(dir.file(c.file)).find("aerilo_enabled \"1\"\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(elsewhere.file(c.file)));
    }
}

TEST(SettingsFileWriter, NamesAMissingFolderAtStartInsteadOfLosingTheValueAtTheEnd) {
    Folder dir;
    // The link points to a name that does not exist, so the folders below it cannot be made. Start
    // must fail and name the link and its target.
    fs::create_symlink(dir.file("gone"), dir.file("config-home"));
    InProcessRun run(dir.file("config-home/varnex/config.cfg"), false);
    EXPECT_FALSE(run.started);
    EXPECT_NE(LogText(run.host).find("error: " + dir.file("config-home/varnex/config.cfg") + ": cannot write the settings file: " +
                                     dir.file("config-home") + " is a link to " + dir.file("gone") + ", which does not exist"),
              std::string::npos)
        << LogText(run.host);

    // HOME and XDG_CONFIG_HOME are saved, then unset, then restored after the checks. EXPECT
    // rather than ASSERT keeps a failed check from skipping the restore. A variable that was unset
    // before stays unset.
    const char* names[] = {"XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    EXPECT_EQ(varnex::app::DefaultConfigPath(), "");
    EXPECT_NE(varnex::app::NoDefaultConfigReason().find("neither XDG_CONFIG_HOME nor HOME is set"), std::string::npos);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        }
    }
}

// What a plug-in may do to the process: umask(0777). Files and folders still get their modes.
TEST(SettingsFileWriter, MakesFoldersAndFilesWithTheirModesWhateverTheUmask) {
    struct Case {
        const char* label;
        std::function<bool(const Folder&)> body; // run as the unprivileged user, umask 0777
        std::vector<std::pair<std::string, mode_t>> modes;
    };
    // Case 1 uses two ConfigFiles on one path, so the second write replaces a file that already
    // exists. Each must still end with 0700 folders and 0600 files, lock included.
    const Case cases[] = {
        {"the settings file, its folders and its lock, written twice",
         [](const Folder& dir) {
             Host host;
             host.registerSetting("saved_setting", "0", "", false, 0, false, 0, true);
             ConfigFile file(dir.file("home/.config/varnex/config.cfg"));
             ConfigFile again(dir.file("home/.config/varnex/config.cfg"));
             return file.read(host) && host.setSetting("saved_setting", "1", "-c") && file.write(host, false) &&
                    again.read(host) && host.setSetting("saved_setting", "2", "-c") && again.write(host, false);
         },
         {{"home", 0700}, {"home/.config", 0700}, {"home/.config/varnex", 0700}, {"home/.config/varnex/config.cfg", 0600},
          {"home/.config/varnex/config.cfg.lock", 0600}}},
        {"the console history and its folders",
         [](const Folder& dir) {
             ConsoleHistory history(dir.file("state/varnex/history"), true);
             return history.add("echo one") && history.add("echo two");
         },
         {{"state", 0700}, {"state/varnex", 0700}, {"state/varnex/history", 0600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder dir;
        // The umask is set inside the child, so the test process keeps its own. The child still
        // writes under the 0777 Folder, whoever it runs as.
        const auto status = AsUnprivilegedUser([&] {
            ::umask(0777);
            return c.body(dir);
        });
        // GTEST_SKIP ends the whole test here, including any later cases.
        if (!status) {
            GTEST_SKIP() << "the user cannot be changed here";
        }
        EXPECT_EQ(*status, 0) << "every step succeeded";
        for (const auto& [name, mode] : c.modes) {
            EXPECT_EQ(ModeOf(dir.file(name)), mode) << name;
        }
    }
}

TEST(ConsoleHistoryFile, IsNotRewrittenThroughALink) {
    Folder dir;
    std::string notes = "My notes\n\n";
    // 1200 notes separated by blank lines, after a heading.
    for (int i = 0; i < 1200; ++i) {
        notes += "note " + std::to_string(i) + "\n\n";
    }
    WriteFile(dir.file("notes.txt"), notes);
    // A relative link target, resolved from the link's own folder.
    fs::create_symlink("notes.txt", dir.file("history"));
    {
        ConsoleHistory history(dir.file("history"), true);
        // Reading through the link still works and is capped at kMaxEntries entries.
        EXPECT_EQ(history.entries().size(), ConsoleHistory::kMaxEntries) << "read as it is";
        EXPECT_TRUE(history.add("echo typed"));
        history.finish();
        // The added line stays in memory. finish() reports the one problem and leaves both the
        // link and its target untouched.
        ASSERT_EQ(history.problems().size(), 1u);
        EXPECT_EQ(history.problems()[0], "the console history " + dir.file("history") +
                                             " is a symbolic link: it is read, but this session keeps its lines in memory only");
    }
    EXPECT_EQ(ReadFile(dir.file("notes.txt")), notes) << "the notes are whole";
    EXPECT_TRUE(fs::is_symlink(dir.file("history")));

    // A regular history file is still cut to its newest entries.
    fs::remove(dir.file("history"));
    std::string lines;
    // Five more than the cap. After one more add and finish(), the six oldest are gone, leaving
    // kMaxEntries lines that end with the new entry.
    for (std::size_t i = 0; i < ConsoleHistory::kMaxEntries + 5; ++i) {
        lines += "echo " + std::to_string(i) + "\n";
    }
    WriteFile(dir.file("history"), lines);
    {
        ConsoleHistory history(dir.file("history"), true);
        EXPECT_TRUE(history.add("echo last"));
        history.finish();
        EXPECT_TRUE(history.problems().empty());
    }
    const std::string kept = ReadFile(dir.file("history"));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), static_cast<long>(ConsoleHistory::kMaxEntries));
    EXPECT_TRUE(kept.ends_with("echo last\n"));
}

} // namespace
