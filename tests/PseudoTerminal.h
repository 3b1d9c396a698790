// SPDX-License-Identifier: MIT
// varnex on a pseudo-terminal, driven as a person at a terminal drives it: the test types and
// reads on the master side, and can stop, continue and resize the program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"

namespace testing_support {

using Clock = std::chrono::steady_clock;

inline const std::vector<std::string> kWithPlugin = {"--plugin", "AeriloPlugin", "--no-config", "--seed", "9"};

// How the program sits on the terminal.
struct TerminalSetup {
    // Words before the program's path (a wrapper such as valgrind, or `sh -c` to redirect).
    std::vector<std::string> wrapper{};
    // The program runs as a job of its own, in the foreground, under a parent in its session
    // that waits for it as a shell does; so Ctrl-Z really stops it and SIGCONT lets it go on.
    bool job = false;
};

// varnex on the slave side of a pseudo-terminal; the test reads and types on the master side.
// The program runs in `dir`, with its settings, state and home folders inside it.
class Terminal {
public:
    explicit Terminal(const testing_support::TempDir& dir, const std::vector<std::string>& args = kWithPlugin,
                      const TerminalSetup& setup = {})
        : jobFile_(dir.file(".job")) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 200;
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        if (child_ == 0) {
            if (chdir(dir.path().c_str()) != 0) {
                _exit(127);
            }
            setenv("XDG_CONFIG_HOME", (dir.path() + "/config-home").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir.path() + "/state-home").c_str(), 1);
            setenv("HOME", (dir.path() + "/home").c_str(), 1);
            setenv("TERM", "xterm", 1);
            if (setup.job) {
                RunAsJob();
            }
            std::vector<std::string> words = setup.wrapper;
            words.push_back(VARNEX_PROGRAM_PATH);
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (master_ >= 0) {
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Terminal() {
        if (const pid_t job = jobPid(); job > 0) {
            kill(job, SIGKILL);
        }
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return child_ > 0 && master_ >= 0; }

    // The program's process: the job's when it runs as one (0 until it started), else the child.
    pid_t program() const { return jobFile_.empty() || !std::filesystem::exists(jobFile_) ? child_ : jobPid(); }
    pid_t jobPid() const {
        const std::string text = ReadFile(jobFile_);
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }
    // The terminal's mode as the program left it.
    termios mode() const {
        termios now{};
        tcgetattr(master_, &now);
        return now;
    }
    // A new window size: the terminal tells the foreground job with SIGWINCH.
    void resize(unsigned short rows, unsigned short columns) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // Reads what comes until `done` holds (or the deadline passes).
    template <typename Done>
    bool until(Done done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        return readUntil(done, deadline);
    }

    // Types `keys`, reading what the program prints meanwhile (its echo of a long paste would
    // otherwise fill the terminal and stop both sides). False when the program stopped reading.
    bool type(const std::string& keys, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::size_t written = 0;
        const auto end = Clock::now() + deadline;
        while (written < keys.size()) {
            if (Clock::now() > end) {
                return false;
            }
            pollfd fd{master_, POLLIN | POLLOUT, 0};
            if (poll(&fd, 1, 100) <= 0) {
                continue;
            }
            if ((fd.revents & POLLIN) != 0) {
                readSome();
            }
            if ((fd.revents & POLLOUT) != 0) {
                const ssize_t n = write(master_, keys.data() + written, std::min<std::size_t>(keys.size() - written, 512));
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return false;
                }
            }
        }
        return true;
    }

    // Reads until `text` has appeared in everything read so far, or the deadline passes.
    bool waitFor(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        return readUntil([&] { return screen_.find(text) != std::string::npos; }, deadline);
    }

    // Types a line and waits until the console shows its prompt again, ready for the next one.
    bool line(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        const std::size_t prompts = countPrompts();
        return type(text + "\n", deadline) && readUntil([&] { return countPrompts() > prompts; }, deadline);
    }

    // Types keys and waits for one more prompt than there was (after Ctrl-C, or a listing).
    bool keysThenPrompt(const std::string& keys, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        const std::size_t prompts = countPrompts();
        return type(keys, deadline) && readUntil([&] { return countPrompts() > prompts; }, deadline);
    }

    // Ends input with Ctrl-D; returns the exit status (128 + N for signal N), or -1 when the
    // program did not exit.
    int close_input() {
        type("\x04");
        return exitStatus();
    }

    // Waits for the program to end on its own; its exit status, or -1.
    int exitStatus(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        readUntil([] { return false; }, std::chrono::seconds(5)); // drains until the terminal closes
        // The program may still be finishing (a sanitizer's or valgrind's exit checks take a while).
        int status = 0;
        const auto end = Clock::now() + deadline;
        while (waitpid(child_, &status, WNOHANG) != child_) {
            readSome();
            if (Clock::now() > end) {
                kill(child_, SIGKILL);
                waitpid(child_, &status, 0);
                child_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        child_ = -1;
        // A program ended by a signal reports it as a shell does, 128 + its number.
        return WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    }

    // True while the program has not ended (it is not reaped here).
    bool running() const {
        siginfo_t info{};
        return child_ > 0 && waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // What the program printed, but for what it drew between saving the cursor and restoring it
    // (the status line, drawn at any moment between other output).
    const std::string& screen() const { return screen_; }
    // Everything it printed, byte for byte.
    const std::string& raw() const { return raw_; }
    // What was printed from byte `from` on, for looking at one part of a session.
    std::string screenAfter(std::size_t from) const { return screen_.substr(std::min(from, screen_.size())); }

    std::size_t countPrompts() const { return count("varnex> "); }
    std::size_t count(const std::string& text) const {
        std::size_t found = 0;
        for (std::size_t at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + 1)) {
            ++found;
        }
        return found;
    }

private:
    // In the child that forkpty made: forks the program as a job of its own and waits for it as
    // a shell does, ending with its status. The job's number goes to the file `.job`.
    void RunAsJob() {
        const pid_t job = fork();
        if (job < 0) {
            _exit(127);
        }
        if (job == 0) {
            setpgid(0, 0);
            while (tcgetpgrp(STDIN_FILENO) != getpgrp()) {
                usleep(1000);
            }
            return; // the job goes on to start the program
        }
        setpgid(job, job);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, job);
        WriteFile(jobFile_, std::to_string(job));
        int status = 0;
        while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    // Keeps `byte` for screen() unless it is part of a cursor save ... restore span.
    void filter(char byte) {
        if (pendingEscape_) {
            pendingEscape_ = false;
            if (byte == (inSaved_ ? '8' : '7')) {
                inSaved_ = !inSaved_;
            } else if (!inSaved_) {
                screen_ += '\033';
                screen_ += byte;
            }
        } else if (byte == '\033') {
            pendingEscape_ = true;
        } else if (!inSaved_) {
            screen_ += byte;
        }
    }

    // False when the terminal closed.
    bool readSome() {
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            raw_.append(buffer, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) {
                filter(buffer[i]);
            }
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    // Reads what the program prints until `done` holds, the deadline passes or the program ends.
    template <typename Done>
    bool readUntil(Done done, std::chrono::seconds deadline) {
        const auto end = Clock::now() + deadline;
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0 && !readSome()) {
                return done();
            }
        }
        return true;
    }

    std::string jobFile_;
    int master_ = -1;
    pid_t child_ = -1;
    std::string raw_;
    std::string screen_;
    bool pendingEscape_ = false;
    bool inSaved_ = false;
};

} // namespace testing_support
