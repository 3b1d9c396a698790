// SPDX-License-Identifier: MIT
// The program's output: console and chat lines on standard output (or standard error when the
// trace or the report takes standard output), error lines on standard error. Every text passes
// through TerminalText here, whoever made it: a line from a plug-in or a user cannot move the
// cursor, retitle the window or forge a line of its own, and a NUL in it is shown, not an end.
#include <signal.h>

#include <cerrno>
#include <clocale>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "Application.h"
#include "console/InteractiveConsole.h"
#include "output/OwnDescriptors.h"
#include "output/TextOutput.h"

namespace varnex::app {

namespace {

// SIGPIPE held off the game thread while the program writes a line: a reader that went away
// (`| head -n 1`) is a failed write the program reports, also when plug-in code turned SIGPIPE
// back on since the guard last looked. A SIGPIPE the write raised is taken, not left pending.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 && sigismember(&before_, SIGPIPE) == 0) {
            const timespec none = {0, 0};
            sigtimedwait(&pipe_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t before_;
};

// The C locale as it was, put back at the end of the scope: the line editor's prompt redraw sets
// its character type, and a line printed inside a plug-in's call must not leave that change to
// the guard, which would blame the plug-in.
class CLocaleKept {
public:
    CLocaleKept() {
        const char* name = std::setlocale(LC_ALL, nullptr);
        name_ = name != nullptr ? name : "";
    }
    ~CLocaleKept() {
        const char* name = std::setlocale(LC_ALL, nullptr);
        if (!name_.empty() && (name == nullptr || name_ != name)) {
            std::setlocale(LC_ALL, name_.c_str());
        }
    }
    CLocaleKept(const CLocaleKept&) = delete;
    CLocaleKept& operator=(const CLocaleKept&) = delete;

private:
    std::string name_;
};

} // namespace

void Application::print(double time, const std::string& text) {
    if (outputFailed_) {
        return;
    }
    const CLocaleKept locale;
    if (promptShown_) {
        HidePrompt();
    }
    const std::string shown = TerminalText(text);
    const std::string found = CheckOwnDescriptor(fileno(output_));
    const PipeSignalHeld held;
    if (options_.timestamps) {
        // Without the locale: "[   1.250]" whatever decimal point the C locale has now.
        char stamp[32];
        const auto end = std::to_chars(stamp, stamp + sizeof stamp, time, std::chars_format::fixed, 3).ptr;
        const std::string_view number(stamp, static_cast<std::size_t>(end - stamp));
        std::fprintf(output_, "[%*s%.*s] %s\n", number.size() < 8 ? static_cast<int>(8 - number.size()) : 0, "",
                     static_cast<int>(number.size()), number.data(), shown.c_str());
    } else {
        std::fprintf(output_, "%s\n", shown.c_str());
    }
    if (promptShown_) {
        RedrawPrompt();
    }
    if (std::fflush(output_) != 0 || std::ferror(output_) != 0) {
        outputFailed(errno);
    }
    tellOwnDescriptorFindings(found);
}

void Application::printError(const LogLine& line) {
    const std::string& origin = !line.origin.empty() ? line.origin : currentOrigin_;
    const std::string text = TerminalText(origin.empty() ? std::string("varnex") : origin) +
                             (line.warning ? ": warning: " : ": error: ") + TerminalText(line.reason) + "\n";
    const CLocaleKept locale;
    if (promptShown_) {
        HidePrompt();
    }
    const std::string found = CheckOwnDescriptor(fileno(errors_));
    const PipeSignalHeld held;
    std::fputs(text.c_str(), errors_);
    std::fflush(errors_);
    if (promptShown_) {
        RedrawPrompt();
    }
    tellOwnDescriptorFindings(found);
}

// What the check of the program's own descriptors found before a line: plug-in code did it,
// since the host's guard last looked; the call running now is named (most often the one that
// did it, writing its own line). The run fails.
void Application::tellOwnDescriptorFindings(const std::string& found) {
    if (found.empty()) {
        return;
    }
    failed_ = true;
    const RunningCallback call = host_.runningCallback();
    const std::string text = "varnex: error: " +
                             (call.plugin.empty() ? std::string("found between plug-in calls: ")
                                                  : "found while " + TerminalText(std::string(call.plugin)) + ": " +
                                                        TerminalText(std::string(call.callback)) + " ran: ") +
                             found + "\n";
    const CLocaleKept locale;
    if (promptShown_) {
        HidePrompt();
    }
    const PipeSignalHeld held;
    const std::string more = CheckOwnDescriptor(fileno(errors_)); // found on the way: told in the same line
    std::fputs((more.empty() ? text : text.substr(0, text.size() - 1) + "; " + more + "\n").c_str(), errors_);
    std::fflush(errors_);
    if (promptShown_) {
        RedrawPrompt();
    }
}

// Standard output that cannot be written (a closed pipe, a full disk) ends the run: the session
// is what the user asked to see, and going on would only lose more of it.
void Application::outputFailed(int error) {
    if (!outputFailed_) {
        outputFailed_ = true;
        outputError_ = error;
        std::clearerr(output_);
    }
}

} // namespace varnex::app
