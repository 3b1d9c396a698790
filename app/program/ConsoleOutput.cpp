// The program's output: console and chat lines on standard output (or standard error when the
// trace or the report takes standard output), error lines on standard error. Every text passes
// through TerminalText here, whoever made it: a line from a plug-in or a user cannot move the
// cursor, retitle the window or forge a line of its own, and a NUL in it is shown, not an end.
#include <cerrno>
#include <cstdio>

#include "Application.h"
#include "console/InteractiveConsole.h"
#include "output/TextOutput.h"

namespace varnex::app {

void Application::print(double time, const std::string& text) {
    if (outputFailed_) {
        return;
    }
    if (promptShown_) {
        HidePrompt();
    }
    const std::string shown = TerminalText(text);
    if (options_.timestamps) {
        std::fprintf(output_, "[%8.3f] %s\n", time, shown.c_str());
    } else {
        std::fprintf(output_, "%s\n", shown.c_str());
    }
    if (promptShown_) {
        RedrawPrompt();
    }
    if (std::fflush(output_) != 0 || std::ferror(output_) != 0) {
        outputFailed(errno);
    }
}

void Application::printError(const LogLine& line) {
    const std::string& origin = !line.origin.empty() ? line.origin : currentOrigin_;
    const std::string text = TerminalText(origin.empty() ? std::string("varnex") : origin) +
                             (line.warning ? ": warning: " : ": error: ") + TerminalText(line.reason) + "\n";
    if (promptShown_) {
        HidePrompt();
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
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
