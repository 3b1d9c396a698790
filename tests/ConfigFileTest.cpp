// SPDX-License-Identifier: MIT
// The settings file as careless or unlucky users treat it: unreadable, a device, a link, a file
// with a byte-order mark, a full disk, a signal, two writers at once. Every row checks the bytes
// the file holds afterwards, not only the exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::StartVarnex;
using testing_support::TempDir;
using testing_support::WaitVarnex;
using testing_support::WriteFile;

// The fixture folder comes from a build-time macro; the trailing slash lets rows append a library
// name such as FixtureThrowingOnLoad.so directly.
const std::string kFixtures = VARNEX_FIXTURE_DIR "/";
// The program writes this comment line only at the top of a file it creates itself. Rows that
// start from an existing file expect the file without it, as kAeriloLines shows.
constexpr const char* kHeader = "// varnex settings: written on exit and by writeconfig, read at start\n";
// The plug-in's settings at their defaults but one, as a run that set aerilo_auto_air_roll 50 saves them.
const std::string kAeriloWith50 = std::string(kHeader) +
                                  "aerilo_auto_air_roll \"50\"\n"
                                  "aerilo_enabled \"0\"\n"
                                  "aerilo_log_direction_change \"1\"\n"
                                  "aerilo_log_gravity_change \"1\"\n"
                                  "aerilo_randomize_auto_air_roll_after_input \"1\"\n"
                                  "aerilo_randomize_auto_air_roll_amount \"(0, 100)\"\n"
                                  "aerilo_randomize_auto_air_roll_enabled \"0\"\n"
                                  "aerilo_randomize_auto_air_roll_time \"(0, 60)\"\n"
                                  "aerilo_randomize_gravity_amount \"(-650, 650)\"\n"
                                  "aerilo_randomize_gravity_enabled \"0\"\n"
                                  "aerilo_randomize_gravity_time \"(0, 60)\"\n";
// The same lines in a file that existed before: its lines are edited, and no comment is added.
const std::string kAeriloLines = kAeriloWith50.substr(std::string(kHeader).size());
// kAeriloLines without its first line, the one of aerilo_auto_air_roll.
const std::string kAeriloRest = kAeriloLines.substr(kAeriloLines.find('\n') + 1);
using testing_support::DropRoot;

// Uses lstat, so a symbolic link reports its own type rather than its target's, which the link row
// relies on. A path that cannot be examined yields 0, so every S_IS* check and mode comparison on
// it fails.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Unlike ModeOf this follows links. Comparing inodes across runs tells a file rewritten in place
// or left alone from one replaced by a new file; a missing path yields 0.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// One row of the table in NoSavedValueIsLostOrCorrupted: setUp prepares the folder, the run gets
// --seed 1, --config and args, and check then inspects the disk.
struct Case {
    const char* label;
    // Makes the files; returns the --config path to use.
    std::function<std::string(const TempDir&)> setUp;
    std::vector<std::string> args;
    // Handed to RunVarnex with the run; rows use it for DropRoot or a setrlimit call that must
    // hold for the program, and an empty function for nothing.
    std::function<void()> inChild;
    // The expected exit status; 1 together with a "varnex: error: {}: cannot " line also makes the
    // loop require empty standard output.
    int status;
    std::string errorLine; // a line standard error must hold; "{}" stands for the --config path
    // Checks what is on disk afterwards.
    std::function<void(const TempDir&, const std::string& config)> check;
};

// "{}" in an expected line stands for the settings file, "{dir}" for the test's folder.
std::string Expand(std::string text, const std::string& path, const std::string& dir) {
    // Only the first occurrence of each placeholder is replaced. For example, "{}: x in
    // {dir}/locked" with path /t/locked/config.cfg and dir /t becomes "/t/locked/config.cfg: x in
    // /t/locked".
    if (const auto at = text.find("{}"); at != std::string::npos) {
        text.replace(at, 2, path);
    }
    if (const auto at = text.find("{dir}"); at != std::string::npos) {
        text.replace(at, 5, dir);
    }
    return text;
}

TEST(SettingsFile, NoSavedValueIsLostOrCorrupted) {
    // The starting contents of several rows; a check that still finds exactly this proves the run
    // wrote nothing.
    const std::string kept = "aerilo_auto_air_roll \"12\"\n";
    // Builds a check that compares the whole file byte for byte with expected, not just the value
    // of one setting.
    const auto fileIs = [](const std::string& expected) {
        return [expected](const TempDir&, const std::string& config) { EXPECT_EQ(ReadFile(config), expected); };
    };
    // Loads the plug-in and changes one value, so a normal exit would have something to save;
    // error rows then show that nothing was saved.
    const std::vector<std::string> set50 = {"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll 50"};
    const Case cases[] = {
        {"a file the user cannot read is an error at start and is never written",
         [&](const TempDir& dir) {
             WriteFile(dir.file("config.cfg"), kept);
             // Mode 0200 lets the owner write but not read, so the only thing that fails is
             // reading.
             chmod(dir.file("config.cfg").c_str(), 0200);
             // Opens the test folder to every user, so a run under DropRoot reaches the file and
             // only the file's own mode refuses it.
             chmod(dir.path().c_str(), 0777);
             return dir.file("config.cfg");
         },
         set50, DropRoot, 1, "varnex: error: {}: cannot read the settings file: Permission denied",
         [&](const TempDir&, const std::string& config) {
             // The mode must be unchanged, which shows the program neither replaced the file nor
             // changed its permissions.
             EXPECT_EQ(ModeOf(config) & 07777, 0200u);
             chmod(config.c_str(), 0600); // so that a test run by a user who is not root reads it back
             EXPECT_EQ(ReadFile(config), kept);
         }},
        {"a folder the user cannot write in is an error at start, not at the end of the run",
         [&](const TempDir& dir) {
             std::filesystem::create_directories(dir.file("locked"));
             WriteFile(dir.file("locked/config.cfg"), kept);
             chmod(dir.file("locked").c_str(), 0555); // its owner cannot write in it either
             chmod(dir.path().c_str(), 0777);
             return dir.file("locked/config.cfg");
         },
         set50, DropRoot, 1, "varnex: error: {}: cannot write the settings file in {dir}/locked: Permission denied",
         [&](const TempDir& dir, const std::string& config) {
             // set50 would have saved a value of 50, so finding kept shows the refused run wrote
             // nothing.
             EXPECT_EQ(ReadFile(config), kept);
             chmod(dir.file("locked").c_str(), 0755); // so that the folder can be removed
         }},
        {"a character device is refused at start and stays a device",
         [](const TempDir&) { return std::string("/dev/null"); }, set50, {}, 1,
         "varnex: error: /dev/null: cannot read the settings file: it is a character device, not a regular file",
         [](const TempDir&, const std::string& config) { EXPECT_TRUE(S_ISCHR(ModeOf(config))); }},
        {"a device that never ends is refused at once, not read",
         [](const TempDir&) { return std::string("/dev/zero"); }, set50, {}, 1,
         "varnex: error: /dev/zero: cannot read the settings file: it is a character device, not a regular file",
         [](const TempDir&, const std::string& config) { EXPECT_TRUE(S_ISCHR(ModeOf(config))); }},
        {"a folder in place of the file is noticed at start",
         [](const TempDir& dir) {
             // A folder at the settings path must be reported as a folder, not handled as an empty
             // file.
             std::filesystem::create_directories(dir.file("config.cfg"));
             return dir.file("config.cfg");
         },
         set50, {}, 1, "varnex: error: {}: cannot read the settings file: it is a folder, not a regular file",
         [](const TempDir&, const std::string& config) { EXPECT_TRUE(S_ISDIR(ModeOf(config))); }},
        {"a FIFO is refused at start instead of waiting for a writer",
         [](const TempDir& dir) {
             // Opening a FIFO for reading would wait for a writer; the 20-second bound in the loop
             // catches a run that does that.
             mkfifo(dir.file("config.cfg").c_str(), 0644);
             return dir.file("config.cfg");
         },
         set50, {}, 1, "varnex: error: {}: cannot read the settings file: it is a FIFO, not a regular file",
         [](const TempDir&, const std::string& config) { EXPECT_TRUE(S_ISFIFO(ModeOf(config))); }},
        {"a file larger than 16 MiB is refused and left as it was",
         [](const TempDir& dir) {
             WriteFile(dir.file("config.cfg"), "x \"1\"\n");
             // Extends the file with zero bytes to 16 * 1024 * 1024 + 1 = 16777217 bytes, one byte
             // past the limit, without writing its contents.
             std::filesystem::resize_file(dir.file("config.cfg"), 16 * 1024 * 1024 + 1);
             return dir.file("config.cfg");
         },
         set50, {}, 1, "varnex: error: {}: cannot read the settings file: it is larger than 16 MiB",
         [](const TempDir&, const std::string& config) { EXPECT_EQ(std::filesystem::file_size(config), 16u * 1024 * 1024 + 1); }},
        {"values of a plug-in whose onLoad throws stay in the file",
         [](const TempDir& dir) {
             // The setting belongs to a plug-in whose onLoad throws. The empty errorLine means
             // only the exit status 1 and the file are checked, and the later writeconfig must
             // keep the line.
             WriteFile(dir.file("config.cfg"), "fixture_setting \"3\"\n");
             return dir.file("config.cfg");
         },
         {"--plugin", kFixtures + "FixtureThrowingOnLoad.so", "-c", "plugin load " + kFixtures + "FixtureThrowingOnLoad.so",
          "-c", "writeconfig"},
         {}, 1, "",
         fileIs("fixture_setting \"3\"\n")},
        {"a name holding ';' is one name, and switches nothing else on",
         [](const TempDir& dir) {
             // If the ';' inside the quoted name split the statement, aerilo_enabled would be
             // switched on. The expected file keeps the line verbatim and still saves
             // aerilo_enabled as "0".
             WriteFile(dir.file("config.cfg"), "\"foo;aerilo_enabled\" \"1\"\n");
             return dir.file("config.cfg");
         },
         {"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll 50", "-c", "aerilo_enabled"}, {}, 0, "",
         [&](const TempDir&, const std::string& config) {
             EXPECT_EQ(ReadFile(config), "\"foo;aerilo_enabled\" \"1\"\n" + kAeriloLines);
         }},
        {"names and texts with blanks, '#', quotes, backslashes and newlines come back exactly",
         [](const TempDir& dir) {
             // The file holds backslash escapes, not real newlines or tabs; writeconfig must
             // reproduce the same escaped bytes.
             WriteFile(dir.file("config.cfg"), "\"a name\" \"two\\nlines\"\n\"#hash\" \"q\\\"uote \\\\ back\\tslash\"\n");
             return dir.file("config.cfg");
         },
         {"-c", "writeconfig"}, {}, 0, "",
         fileIs("\"a name\" \"two\\nlines\"\n\"#hash\" \"q\\\"uote \\\\ back\\tslash\"\n")},
        {"a symbolic link is followed: the file it names is replaced and the link stays",
         [&](const TempDir& dir) {
             WriteFile(dir.file("real.cfg"), kept);
             // The link target is relative, so it resolves against the link's own folder.
             std::filesystem::create_symlink("real.cfg", dir.file("config.cfg"));
             return dir.file("config.cfg");
         },
         set50, {}, 0, "",
         [](const TempDir& dir, const std::string& config) {
             EXPECT_TRUE(S_ISLNK(ModeOf(config)));
             // The target gets the new values without kHeader, because it existed before; the link
             // itself stays a link.
             EXPECT_EQ(ReadFile(dir.file("real.cfg")), kAeriloLines);
         }},
        {"a byte-order mark is skipped: the first line counts, and the mark stays",
         [](const TempDir& dir) {
             // The mark sits before the first setting. Printing aerilo_auto_air_roll before
             // setting it shows that the first line was read; the saved file keeps the mark and
             // edits that line in place.
             WriteFile(dir.file("config.cfg"), "\xEF\xBB\xBF" "aerilo_auto_air_roll \"12\"\n");
             return dir.file("config.cfg");
         },
         {"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll", "-c", "aerilo_auto_air_roll 50"}, {}, 0, "",
         fileIs("\xEF\xBB\xBF" + kAeriloLines)},
        {"a file of mode 0600 keeps its mode",
         [&](const TempDir& dir) {
             WriteFile(dir.file("config.cfg"), kept);
             chmod(dir.file("config.cfg").c_str(), 0600);
             return dir.file("config.cfg");
         },
         set50, {}, 0, "",
         [](const TempDir&, const std::string& config) {
             EXPECT_EQ(ReadFile(config), kAeriloLines);
             // Writing the new values must not widen the owner-only mode.
             EXPECT_EQ(ModeOf(config) & 07777, 0600u);
         }},
        {"a file size limit is an ordinary error and the old file stays",
         [&](const TempDir& dir) {
             WriteFile(dir.file("config.cfg"), kept);
             return dir.file("config.cfg");
         },
         {"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll 50; writeconfig"},
         [] {
             // Caps any file the run writes at 400 bytes; the expected "File too large" shows the
             // saved settings exceed that. The error names "-c:1" because writeconfig in the first
             // -c argument triggered the write.
             const rlimit limit{400, 400};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         1, "-c:1: error: {}: cannot write the settings file: File too large", fileIs(kept)},
        {"a run that changes nothing does not rewrite the file",
         [](const TempDir& dir) {
             // The note line would be lost if the file were rewritten, so it survives only because
             // setting the same value 12 counts as no change.
             WriteFile(dir.file("config.cfg"), "// my own note\naerilo_auto_air_roll \"12\"\n");
             return dir.file("config.cfg");
         },
         {"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll 12"}, {}, 0, "",
         fileIs("// my own note\naerilo_auto_air_roll \"12\"\n")},
        {"a bad later line of a setting does not undo an earlier good one",
         [](const TempDir& dir) {
             WriteFile(dir.file("config.cfg"), "aerilo_auto_air_roll \"50\"\naerilo_auto_air_roll \"lots\"\n");
             return dir.file("config.cfg");
         },
         {"--plugin", "AeriloPlugin", "-c", "writeconfig"}, {}, 0,
         "{}:2: warning: bad value \"lots\" for aerilo_auto_air_roll: expected a number; value skipped",
         fileIs("aerilo_auto_air_roll \"50\"\naerilo_auto_air_roll \"lots\"\n" + kAeriloRest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string config = c.setUp(dir);
        // Every run gets the same seed and its own --config path before the row's arguments.
        std::vector<std::string> args = {"--seed", "1", "--config", config};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        const auto result = RunVarnex(args, "", dir, c.inChild);
        // The bound fails rows where the program would read /dev/zero without end or block on the
        // FIFO, while still running every check.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "bounded time";
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        if (!c.errorLine.empty()) {
            const auto errors = Lines(result.err);
            // The expected line, after placeholder expansion, must match one whole line of
            // standard error, not just appear inside one.
            EXPECT_NE(std::find(errors.begin(), errors.end(), Expand(c.errorLine, config, dir.path())), errors.end()) << result.err;
        }
        // Only start-time errors demand empty output. "-c:1:" errors come after the plug-in
        // loaded, and exit-1 rows without an error line are skipped.
        if (c.status == 1 && c.errorLine.starts_with("varnex: error: {}: cannot ")) {
            EXPECT_EQ(result.out, "") << "no plug-in loads when the settings file cannot be read";
        }
        c.check(dir, config);
    }
}

TEST(SettingsFile, AnUnchangedRunLeavesTheSameFileInPlace) {
    TempDir dir;
    const std::string config = dir.file("config.cfg");
    // The first run creates the file, so it gets kHeader and the changed value.
    ASSERT_EQ(RunVarnex({"--seed", "1", "--config", config, "--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll 50"}, "", dir).status, 0);
    const ino_t first = InodeOf(config);
    // This run loads the plug-in but changes nothing, so the file must keep its inode.
    ASSERT_EQ(RunVarnex({"--seed", "1", "--config", config, "--plugin", "AeriloPlugin"}, "", dir).status, 0);
    EXPECT_EQ(InodeOf(config), first) << "not replaced: nothing changed";
    // This run loads no plug-in, yet writeconfig must produce a new file that still holds the
    // plug-in's values.
    ASSERT_EQ(RunVarnex({"--seed", "1", "--config", config, "-c", "writeconfig"}, "", dir).status, 0);
    EXPECT_NE(InodeOf(config), first) << "writeconfig always writes";
    EXPECT_EQ(ReadFile(config), kAeriloWith50) << "a run without the plug-in keeps its values";
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.insert(entry.path().filename().string());
    }
    // The lock file stays after the runs. As the only name starting with "config.cfg.", it shows
    // that no temporary file was left behind.
    EXPECT_EQ(left.count("config.cfg.lock"), 1u);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.starts_with("config.cfg."); }), 1)
        << "no temporary file is left behind";
}

// Without a settings file the run would save nothing and say nothing: it stops at start instead.
TEST(SettingsFile, NoHomeAndNoConfigFolderIsAnErrorAtStart) {
    TempDir dir;
    // The function clears both variables for the run, so no default settings path can be formed.
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "-c", "aerilo_enabled 1; writeconfig"}, "", dir, [] {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
    });
    EXPECT_EQ(result.status, 1);
    // The error comes before any plug-in loads, so standard output stays empty.
    EXPECT_EQ(result.out, "") << "no plug-in loads";
    EXPECT_EQ(Lines(result.err), (std::vector<std::string>{"varnex: error: no settings file: neither XDG_CONFIG_HOME nor HOME is "
                                                           "set; give --config PATH, or --no-config to save nothing"}));
}

// Two writers and a reader on one file: each write is whole, and nobody reports an error.
TEST(SettingsFile, TwoConcurrentWritersNeverShowAHalfWrittenFile) {
    TempDir dir;
    // Each writer runs in its own folder, so its .stderr file, read at the end, holds only its own
    // messages.
    TempDir dirA;
    TempDir dirB;
    const std::string config = dir.file("config.cfg");
    std::string script;
    // Each writer runs 100 writeconfig statements through exec, so the two processes keep
    // replacing the file while this loop reads it.
    for (int i = 0; i < 100; ++i) {
        script += "writeconfig\n";
    }
    WriteFile(dir.file("writes.cfg"), script);
    const auto start = [&](const TempDir& where, const char* value) {
        return StartVarnex({"--seed", "1", "--config", config, "--plugin", "AeriloPlugin", "-c",
                            std::string("aerilo_auto_air_roll ") + value, "-c", "exec " + dir.file("writes.cfg")},
                           "", where);
    };
    std::string textA = kAeriloWith50;
    // The two expected texts differ only in the saved value, 11 or 22; any other content is a torn
    // or mixed write.
    textA.replace(textA.find("\"50\""), 4, "\"11\"");
    std::string textB = kAeriloWith50;
    textB.replace(textB.find("\"50\""), 4, "\"22\"");
    const pid_t a = start(dirA, "11");
    const pid_t b = start(dirB, "22");
    int reads = 0;
    int statusA = -1;
    int statusB = -1;
    // Polls both children with WNOHANG and reads the file on each pass until both have ended. A
    // child that did not exit normally is recorded as 255, so the status checks fail.
    while (statusA < 0 || statusB < 0) {
        int status = 0;
        if (statusA < 0 && waitpid(a, &status, WNOHANG) == a) {
            statusA = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        }
        if (statusB < 0 && waitpid(b, &status, WNOHANG) == b) {
            statusB = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        }
        // The file does not exist until the first writer has saved once.
        if (!std::filesystem::exists(config)) {
            continue;
        }
        const std::string text = ReadFile(config);
        ++reads;
        // ASSERT stops at the first torn read and reports how many reads came before it.
        ASSERT_TRUE(text == textA || text == textB) << "a torn file after " << reads << " reads:\n" << text;
    }
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);
    // Each writer finds the other's file and says so; nothing else goes wrong.
    for (const TempDir* where : {&dirA, &dirB}) {
        // Every line of standard error must be the change warning; a writer that never saw the
        // other's file may print nothing.
        for (const std::string& line : Lines(ReadFile(where->file(".stderr")))) {
            EXPECT_EQ(line, config + ": warning: the settings file changed since this run read it; the values this run set are written "
                                "into it, the others are kept as it holds them now");
        }
    }
    // Requires that the loop read the file at least once, so the torn-file check actually ran.
    EXPECT_GT(reads, 0);
    const std::string last = ReadFile(config);
    EXPECT_TRUE(last == textA || last == textB);
}

// Signals end a scripted run the normal way at a frame boundary, in the middle of a fade.
TEST(SettingsFile, ASignalMidFadeUnloadsSavesAndFinishesTheTrace) {
    // Each signal is paired with the exit status 128 plus its number: SIGINT is 2, so 130, and
    // SIGTERM is 15, so 143.
    const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
    for (const auto& [signal, status] : signals) {
        SCOPED_TRACE(signal);
        TempDir dir;
        // The script enables randomized air roll with time 0, starts freeplay, then waits long
        // enough that only the signal ends the run; the echo after the wait must never print.
        WriteFile(dir.file("long.cfg"),
                  "aerilo_enabled 1\naerilo_randomize_auto_air_roll_enabled 1\naerilo_randomize_auto_air_roll_time 0\n"
                  "freeplay\nwait 604800\necho not reached\n");
        const std::string config = dir.file("config.cfg");
        const pid_t child = StartVarnex({"--seed", "1", "--config", config, "--plugin", "AeriloPlugin", "--trace", "t.csv", "long.cfg"},
                                        "", dir);
        // Once a fade has been announced, the game is in the middle of one from then on.
        for (int i = 0; i < 2000 && ReadFile(dir.file(".stdout")).find("transition step") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(child, signal);
        int killedBy = 0;
        const auto result = WaitVarnex(child, dir, &killedBy);
        // A killedBy of 0 means the signal did not kill the process; it caught the signal and
        // chose its own status.
        EXPECT_EQ(killedBy, 0) << "the program ended itself";
        EXPECT_EQ(result.status, status) << result.err;
        const auto lines = Lines(result.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "AeriloPlugin::onUnload"), lines.end());
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "not reached"), lines.end());
        const std::string saved = ReadFile(config);
        // The file was created by this run, so it must begin with kHeader and contain both the
        // changed value and the last setting.
        EXPECT_TRUE(saved.starts_with(kHeader)) << saved;
        EXPECT_NE(saved.find("\naerilo_enabled \"1\"\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\naerilo_randomize_gravity_time \"(0, 60)\"\n"), std::string::npos) << "the file is whole";
        // The trace has every frame up to the stop: as many frame rows as the summary counts.
        const auto rows = Lines(ReadFile(dir.file("t.csv")));
        ASSERT_GE(rows.size(), 3u);
        // The last trace row must record the unload, so the trace was finished after the plug-in
        // was unloaded.
        EXPECT_TRUE(rows.back().ends_with(",plug-in unloaded: AeriloPlugin")) << rows.back();
        const std::string summary = lines.back();
        ASSERT_TRUE(summary.starts_with("summary: ")) << summary;
        // Skips the 9 characters of "summary: " and reads the number of frames that follows.
        const long frames = std::stol(summary.substr(9));
        // Every trace row except two, one of them the unload row checked above, must be a frame
        // row.
        EXPECT_EQ(static_cast<long>(rows.size()) - 2, frames);
    }
}

} // namespace
