// SPDX-License-Identifier: MIT
// What the process table holds of a plug-in, for tests that check nothing of it stays behind; and
// a private copy of a fixture, so that the processes counted are only one test's own while other
// tests validate the same fixture at the same time.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

// A copy of the library at `path` in `folder`, under the same name, readable by every user.
inline std::string CopyOfLibrary(const std::string& path, const std::string& folder) {
    const std::string copy = folder + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return copy;
}

// Processes other than this test that have `library` (a path or a part of one) mapped.
inline int ProcessesMapping(const std::string& library) {
    int count = 0;
    DIR* dir = opendir("/proc");
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || std::stol(entry->d_name) == getpid()) {
            continue;
        }
        std::ifstream maps(std::string("/proc/") + entry->d_name + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find(library) != std::string::npos) {
                ++count;
                break;
            }
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

// The processes mapping `library` still there once killed ones had two seconds to go.
inline int LingeringProcesses(const std::string& library) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    int left = ProcessesMapping(library);
    while (left > 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = ProcessesMapping(library);
    }
    return left;
}

} // namespace testing_support
