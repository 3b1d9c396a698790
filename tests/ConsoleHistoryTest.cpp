// SPDX-License-Identifier: MIT
// The interactive console's history file, in-process: what is kept, how the file is made and cut,
// and that a path which is no regular file is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/ConsoleHistory.h"
#include "InProcessApp.h"

namespace {

using varnex::app::ConsoleHistory;

// add reports success even for lines it drops. The expected file is built from kept rows only: a
// repeat of the line before, blank lines, and control bytes or DEL other than tab are not kept.
// The length limit is inclusive.
TEST(ConsoleHistory, KeepsOnlyLinesWorthTypingAgain) {
    struct Case {
        const char* label;
        std::string line;
        bool kept;
    };
    const Case cases[] = {
        {"a plain line", "echo remembered", true},
        {"a repeat of the line before", "echo remembered", false},
        {"an empty line", "", false},
        {"a blank line", "   \t", false},
        {"a line with a control byte", "echo \x1b[31m", false},
        {"a line with DEL", "echo \x7f", false},
        {"a line with a tab", "echo\ta", true},
        {"a line of the longest length", std::string(ConsoleHistory::kMaxEntryBytes, 'x'), true},
        {"a line past the longest", std::string(ConsoleHistory::kMaxEntryBytes + 1, 'y'), false},
    };
    testing_support::ScratchDir dir;
    // The folders above the history file do not exist yet; the history creates them.
    const std::string path = dir.file("state/varnex/history");
    std::string expected;
    {
        // The true argument makes the history write a file, unlike the false in the last test. The
        // file is read only after the history goes out of scope.
        ConsoleHistory history(path, true);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_TRUE(history.add(c.line));
            if (c.kept) {
                expected += c.line + "\n";
            }
        }
        EXPECT_TRUE(history.problems().empty());
    }
    EXPECT_EQ(testing_support::Slurp(path), expected);
}

TEST(ConsoleHistory, TheFileIsPrivateAndReadBackByTheNextSession) {
    testing_support::ScratchDir dir;
    const std::string path = dir.file("state-home/varnex/history");
    {
        ConsoleHistory first(path, true);
        ASSERT_TRUE(first.add("echo remembered"));
        // A line of only blanks is accepted but not stored, as the file read back below shows.
        ASSERT_TRUE(first.add("   "));
        first.finish();
    }
    EXPECT_EQ(testing_support::Slurp(path), "echo remembered\n") << "blank lines are not kept";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The history file may be read and written only by its owner, and the folder made for it only
    // entered by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.file("state-home/varnex").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const ConsoleHistory second(path, true);
    EXPECT_EQ(second.entries(), std::vector<std::string>{"echo remembered"});
}

TEST(ConsoleHistory, HistoryFileIsCutToItsNewestEntries) {
    testing_support::ScratchDir dir;
    const std::string path = dir.file("state-home/varnex/history");
    std::filesystem::create_directories(dir.file("state-home/varnex"));
    std::string old;
    // Seeds 1500 entries. Loading keeps the newest kMaxEntries; front() being "echo 501" means
    // 1000 were kept.
    for (int i = 1; i <= 1500; ++i) {
        old += "echo " + std::to_string(i) + "\n";
    }
    testing_support::Spill(path, old);
    {
        ConsoleHistory history(path, true);
        ASSERT_EQ(history.entries().size(), ConsoleHistory::kMaxEntries);
        EXPECT_EQ(history.entries().front(), "echo 501");
        ASSERT_TRUE(history.add("echo newest"));
        history.finish();
    }
    std::string expected;
    // Adding one entry drops the oldest kept one, so the file holds entries 502 to 1500 plus the
    // new one, again 1000 lines.
    for (int i = 502; i <= 1500; ++i) {
        expected += "echo " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(testing_support::Slurp(path), expected + "echo newest\n");
}

TEST(ConsoleHistory, HistoryPathThatIsNoFileIsLeftAloneAndDoesNotBlock) {
    testing_support::ScratchDir dir;
    const std::string path = dir.file("state-home/varnex/history");
    std::filesystem::create_directories(dir.file("state-home/varnex"));
    // The constructor must not block opening the FIFO, must read no entries, and must leave the
    // FIFO in place instead of replacing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ConsoleHistory history(path, true);
    EXPECT_TRUE(history.entries().empty());
    history.add("echo typed");
    history.finish();
    ASSERT_FALSE(history.problems().empty());
    EXPECT_EQ(history.problems().front(), "cannot read the console history " + path + ": not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(ConsoleHistory, NotWritableKeepsTheSessionsLinesAndMakesNoFile) {
    testing_support::ScratchDir dir;
    const std::string path = dir.file("state-home/varnex/history");
    // With false the session still accepts lines, but finish creates neither the file nor any
    // folder above it.
    ConsoleHistory history(path, false);
    EXPECT_TRUE(history.add("echo not kept"));
    history.finish();
    EXPECT_FALSE(std::filesystem::exists(dir.file("state-home")));
}

} // namespace
