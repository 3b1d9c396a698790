// SPDX-License-Identifier: MIT
// The varnex program's logic in the test's own process: an Application without a settings file,
// a scratch folder, and the last line the console log holds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "program/Application.h"

namespace testing_support {

// A folder of its own for one test, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnex-cli-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void Spill(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An Application as `varnex --no-config --seed 1` makes it, with `pluginDirs` as its plug-in folders.
inline varnex::app::Options QuietOptions(std::vector<std::string> pluginDirs = {}) {
    varnex::app::Options options;
    options.seed = 1;
    options.pluginDirs = std::move(pluginDirs);
    return options;
}

// The text of the newest console-log line ("error: ORIGIN: REASON" for an error), or "" when none.
inline std::string LastLogLine(varnex::Host& host) {
    return host.consoleLog().empty() ? std::string() : host.consoleLog().back().text;
}

} // namespace testing_support

namespace testing_support {

// Everything written to standard error while it lives, read back by text().
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        std::FILE* file = std::tmpfile();
        file_ = file;
        saved_ = dup(STDERR_FILENO);
        if (file_ != nullptr) {
            dup2(fileno(file_), STDERR_FILENO);
        }
    }
    ~StderrCapture() {
        restore();
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and returns what was written.
    std::string text() {
        restore();
        std::string text;
        if (file_ != nullptr) {
            std::rewind(file_);
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
                text.append(buffer, n);
            }
        }
        return text;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Runs in `dir` while it lives, as the program does when started there.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& dir) : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
    ~WorkingDir() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::filesystem::path old_;
};

} // namespace testing_support
