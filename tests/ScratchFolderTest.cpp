// SPDX-License-Identifier: MIT
// Removing a check's scratch folder while a plug-in still plays with it: folders whose rights were
// taken away, links planted in it, and a folder swapped for a link to a file outside while the
// removal runs. Nothing outside the folder is ever changed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "validate/Sandbox.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        char name[] = "/tmp/varnex-scratch-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() {
        std::error_code error;
        fs::permissions(path, fs::perms::owner_all, error);
        fs::remove_all(path, error);
    }
    std::string path;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(ScratchFolder, ItIsRemovedWholeEvenWhenItsRightsWereTakenAwayAndLinksLeadOutOfIt) {
    const Folder outside;
    const std::string kept = outside.path + "/kept.txt";
    std::ofstream(kept) << "mine";
    ::chmod(kept.c_str(), 0400);
    const Folder scratch;
    fs::create_directories(scratch.path + "/a/b/c");
    std::ofstream(scratch.path + "/a/b/c/file") << "x";
    fs::create_symlink(kept, scratch.path + "/a/link-to-file");
    fs::create_directory_symlink(outside.path, scratch.path + "/a/b/link-to-folder");
    ::chmod((scratch.path + "/a/b").c_str(), 0);
    ASSERT_TRUE(varnex::validate::RemoveScratchFolder(scratch.path));
    EXPECT_FALSE(fs::exists(scratch.path));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(ModeOf(kept), 0400u) << "the file a link led to keeps its rights";
}

// A plug-in's thread swaps the folders of the scratch space with links to a file outside it, over
// and over (an atomic exchange of the two names), while the folder is removed: the file outside
// keeps its rights and its bytes.
TEST(ScratchFolder, FoldersSwappedForLinksWhileTheyAreRemovedLeaveTheFileOutsideAsItWas) {
    const Folder outside;
    const std::string target = outside.path + "/target.txt";
    std::ofstream(target) << "the user's";
    ::chmod(target.c_str(), 0400);
    constexpr int kFolders = 64;
    for (int round = 0; round < 100; ++round) {
        const Folder scratch;
        for (int i = 0; i < kFolders; ++i) {
            const std::string name = scratch.path + "/d" + std::to_string(i);
            fs::create_directories(name + "/inner");
            ::chmod(name.c_str(), 0);
            fs::create_symlink(target, name + ".l");
        }
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            while (!done) {
                for (int i = 0; i < kFolders; ++i) {
                    const std::string name = scratch.path + "/d" + std::to_string(i);
                    ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, (name + ".l").c_str(), RENAME_EXCHANGE);
                }
                started = true;
            }
        });
        while (!started) {
            std::this_thread::yield();
        }
        varnex::validate::RemoveScratchFolder(scratch.path);
        done = true;
        swapper.join();
        ASSERT_EQ(ModeOf(target), 0400u) << "round " << round;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(scratch.path, error)) {
            if (!entry.is_symlink()) {
                ::chmod(entry.path().c_str(), 0700); // so that the test's own clean-up can remove it
            }
        }
    }
    std::ifstream in(target);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "the user's");
}

} // namespace
