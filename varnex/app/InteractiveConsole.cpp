// The interactive console on libedit's readline interface, in its callback form so that frames
// can run between keystrokes.
#include "InteractiveConsole.h"

#include <editline/readline.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Application.h"

namespace varnex::app {

namespace {

constexpr const char* kPrompt = "varnex> ";

// readline's callbacks are plain functions; the one console of the process lives here.
Application* gApp = nullptr;
bool gEndOfInput = false;
bool gLineDone = false;
std::vector<std::string> gCandidates;

char* NextCandidate(const char* text, int state) {
    static std::size_t index = 0;
    if (state == 0) {
        index = 0;
    }
    const std::size_t length = std::strlen(text);
    while (index < gCandidates.size()) {
        const std::string& candidate = gCandidates[index++];
        if (candidate.compare(0, length, text) == 0) {
            return strdup(candidate.c_str());
        }
    }
    return nullptr;
}

// Completes the first word of a line with command and setting names.
char** Complete(const char* text, int start, int /*end*/) {
    rl_attempted_completion_over = 1;
    if (start != 0) {
        return nullptr;
    }
    std::set<std::string> names;
    for (const CommandInfo& command : gApp->host().commands()) {
        names.insert(command.name);
    }
    for (const SettingInfo& setting : gApp->host().settings()) {
        if (setting.searchable) {
            names.insert(setting.name);
        }
    }
    gCandidates.assign(names.begin(), names.end());
    return rl_completion_matches(text, NextCandidate);
}

void OnLine(char* line) {
    if (line == nullptr) {
        gEndOfInput = true;
        std::printf("\n");
        return;
    }
    if (line[0] != '\0') {
        add_history(line);
    }
    gApp->setPromptShown(false);
    gApp->runLine(line, "console");
    gApp->setPromptShown(true);
    std::free(line);
    gLineDone = true;
}

} // namespace

void RunInteractive(Application& app) {
    gApp = &app;
    gEndOfInput = false;
    rl_attempted_completion_function = Complete;
    rl_callback_handler_install(kPrompt, OnLine);
    app.setPromptShown(true);

    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    auto lastSave = last;
    double owed = 0.0; // wall seconds not yet simulated
    while (!gEndOfInput && !app.quitRequested()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        timeval timeout{0, 1000000 / kFramesPerSecond};
        if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &timeout) > 0) {
            // Readable with nothing to read is the end of input: a hang-up, or Ctrl-D typed while
            // the terminal was between lines (libedit would not report it).
            int pending = 0;
            if (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) {
                std::printf("\n");
                break;
            }
            rl_callback_read_char();
            if (gLineDone) {
                // libedit leaves character-at-a-time mode after a line; installing the handler
                // again restores it (raw terminal, fresh line, prompt shown), so that the next
                // line is edited key by key while frames keep running.
                gLineDone = false;
                rl_callback_handler_install(kPrompt, OnLine);
            }
        }
        const auto now = Clock::now();
        owed += std::chrono::duration<double>(now - last).count();
        last = now;
        // A changed setting reaches the disk within a second, so a later crash loses little.
        if (now - lastSave >= std::chrono::seconds(1)) {
            app.saveSettingsIfChanged();
            lastSave = now;
        }
        if (app.paused()) {
            owed = 0.0;
            continue;
        }
        owed = std::min(owed, 1.0); // after a stall, do not race to catch up
        const auto frames = static_cast<std::int64_t>(std::floor(owed * kFramesPerSecond));
        if (frames > 0) {
            app.host().step(frames);
            owed -= static_cast<double>(frames) / kFramesPerSecond;
        }
    }
    app.setPromptShown(false);
    rl_callback_handler_remove();
    gApp = nullptr;
}

void RedrawPrompt() { rl_forced_update_display(); }

} // namespace varnex::app
