// The program's output: console and chat lines on standard output (or standard error when the
// trace or the report takes standard output), error lines on standard error.
#include <cerrno>
#include <cstdio>

#include "Application.h"
#include "InteractiveConsole.h"

namespace varnex::app {

void Application::print(double time, const std::string& text) {
    if (outputFailed_) {
        return;
    }
    if (promptShown_) {
        HidePrompt();
    }
    if (options_.timestamps) {
        std::fprintf(output_, "[%8.3f] %s\n", time, text.c_str());
    } else {
        std::fprintf(output_, "%s\n", text.c_str());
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
    const std::string text =
        (origin.empty() ? std::string("varnex") : origin) + (line.warning ? ": warning: " : ": error: ") + line.reason + "\n";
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
