// SPDX-License-Identifier: MIT
// Runs the real varnex program as a child process and collects what it printed.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

constexpr uid_t kNobody = 65534;

// Permissions bind only a user who is not root: in a child about to run the program, becomes
// "nobody" when the suite runs as root (a suite run by another user already is one).
inline void DropRoot() {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(126);
    }
}

struct ProgramResult {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    long maxRssKiB = 0; // the child's largest resident size
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnex-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Starts varnex with `args`, `input` on standard input, in `workDir`, with XDG_CONFIG_HOME set to
// `configHome` (so a test never touches the real settings file). `inChild` runs in the child
// just before the program starts (to drop root, set a limit, ...). WaitVarnex collects it.
inline pid_t StartVarnex(const std::vector<std::string>& args, const std::string& input, const TempDir& dir,
                         const std::function<void()>& inChild = {}) {
    const std::string inPath = dir.file(".stdin");
    const std::string outPath = dir.file(".stdout");
    const std::string errPath = dir.file(".stderr");
    WriteFile(inPath, input);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) {
            _exit(127);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        setenv("XDG_CONFIG_HOME", (dir.path() + "/config-home").c_str(), 1);
        std::vector<char*> argv;
        std::string program = VARNEX_PROGRAM_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (inChild) {
            inChild();
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// Waits for a program StartVarnex started. `signal` (when not null) receives the signal that
// ended it, or 0.
inline ProgramResult WaitVarnex(pid_t child, const TempDir& dir, int* signal = nullptr) {
    ProgramResult result;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    result.maxRssKiB = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (signal != nullptr) {
        *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    result.out = ReadFile(dir.file(".stdout"));
    result.err = ReadFile(dir.file(".stderr"));
    return result;
}

inline ProgramResult RunVarnex(const std::vector<std::string>& args, const std::string& input, const TempDir& dir,
                               const std::function<void()>& inChild = {}) {
    return WaitVarnex(StartVarnex(args, input, dir, inChild), dir);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace testing_support
