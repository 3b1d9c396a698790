// The interactive console driven through a pseudo-terminal, as a person at a terminal drives it:
// completion of names, and a fade that plays out in real time while the console waits for input.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "ProgramRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

// varnex on the slave side of a pseudo-terminal; the test reads and types on the master side.
class Terminal {
public:
    explicit Terminal(const testing_support::TempDir& dir) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 200;
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        if (child_ == 0) {
            setenv("XDG_CONFIG_HOME", (dir.path() + "/config-home").c_str(), 1);
            setenv("TERM", "xterm", 1);
            execl(VARNEX_PROGRAM_PATH, VARNEX_PROGRAM_PATH, "--plugin", "AeriloPlugin", "--no-config", "--seed", "9",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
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

    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads until `text` has appeared in everything read so far, or the deadline passes.
    bool waitFor(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        return readUntil([&] { return screen_.find(text) != std::string::npos; }, deadline);
    }

    // Types a line and waits until the console shows its prompt again, ready for the next one.
    bool line(const std::string& text) {
        const std::size_t prompts = countPrompts();
        type(text + "\n");
        return readUntil([&] { return countPrompts() > prompts; }, std::chrono::seconds(20));
    }

    // Ends input with Ctrl-D; returns the exit status, or -1 when the program did not exit.
    int close_input() {
        type("\x04");
        readUntil([] { return false; }, std::chrono::seconds(5)); // drains until the terminal closes
        // The program may still be finishing (a sanitizer's exit checks take a while).
        int status = 0;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (waitpid(child_, &status, WNOHANG) != child_) {
            if (Clock::now() > end) {
                kill(child_, SIGKILL);
                waitpid(child_, &status, 0);
                child_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& screen() const { return screen_; }

private:
    // Reads what the program prints until `done` holds, the deadline passes or the program ends.
    template <typename Done>
    bool readUntil(Done done, std::chrono::seconds deadline) {
        const auto end = Clock::now() + deadline;
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    return done();
                }
                screen_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    std::size_t countPrompts() const {
        std::size_t count = 0;
        for (std::size_t at = screen_.find("varnex> "); at != std::string::npos; at = screen_.find("varnex> ", at + 1)) {
            ++count;
        }
        return count;
    }

    int master_ = -1;
    pid_t child_ = -1;
    std::string screen_;
};

TEST(InteractiveConsole, TabCompletesSettingNames) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // The terminal redraws the completed word with cursor moves, so the proof is what runs.
    terminal.type("aerilo_randomize_auto_air_roll_ena\t");
    ASSERT_TRUE(terminal.waitFor("bled")) << terminal.screen();
    ASSERT_TRUE(terminal.line(""));
    EXPECT_TRUE(terminal.waitFor("(default \"0\", min 0, max 3): Enables/disable auto air roll randomization"))
        << "the completed name ran as a console line:\n"
        << terminal.screen();
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, AFadePlaysOutInRealTimeWhileTheConsoleWaits) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    ASSERT_TRUE(terminal.line("aerilo_auto_air_roll 10; aerilo_randomize_auto_air_roll_amount 35"));
    ASSERT_TRUE(terminal.line("aerilo_randomize_auto_air_roll_enabled 1"));
    ASSERT_TRUE(terminal.waitFor("transition step: 10.000000")) << terminal.screen();
    const auto firstStep = Clock::now();
    ASSERT_TRUE(terminal.waitFor("transition finished: -35")) << terminal.screen();
    const double seconds = std::chrono::duration<double>(Clock::now() - firstStep).count();
    // The clock runs no faster than the wall clock: the last action is due 0.65 s after the first.
    EXPECT_GE(seconds, 0.5) << "the fade ran in simulated time instead of real time";
    EXPECT_NE(terminal.screen().find("transition step: -31.538464"), std::string::npos);
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, PauseStopsTheClock) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    ASSERT_TRUE(terminal.line("pause; aerilo_auto_air_roll 10; aerilo_randomize_auto_air_roll_amount 35; aerilo_randomize_auto_air_roll_enabled 1"));
    ASSERT_TRUE(terminal.waitFor("from:10 to:-35")) << terminal.screen();
    EXPECT_FALSE(terminal.waitFor("transition step", std::chrono::seconds(1))) << "nothing runs while paused";
    ASSERT_TRUE(terminal.line("resume"));
    EXPECT_TRUE(terminal.waitFor("transition finished: -35")) << terminal.screen();
    EXPECT_EQ(terminal.close_input(), 0);
}

} // namespace
