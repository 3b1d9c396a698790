// SPDX-License-Identifier: MIT
// The interactive console on libedit's own interface, el_wgets, in unbuffered mode: each call
// handles one key and hands back the line so far, so that frames run between keys and the line
// buffer is only ever read through what libedit returns (its readline emulation keeps a pointer
// into a buffer that a long line moves).
#include "InteractiveConsole.h"

#include <histedit.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "Completion.h"
#include "ConsoleSession.h"
#include "CompletionText.h"
#include "ConsoleHistory.h"
#include "Signals.h"
#include "StatusLine.h"
#include "output/TextOutput.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

namespace {

// A typed line longer than this is refused, as lines from scripts and pipes are.
constexpr std::size_t kMaxLineBytes = kMaxConsoleLine;
static_assert(ConsoleHistory::kMaxEntryBytes == kMaxLineBytes, "every line that runs can be kept");
// Keys handled in one turn of the loop before frames run again (a paste is not a stall).
constexpr int kKeysPerTurn = 4096;
constexpr wchar_t kEndOfInputKey = L'\x04'; // Ctrl-D on an empty line
constexpr wchar_t kEndOfLineKey[] = L"\x05"; // Ctrl-E: the cursor to the end of the line

// How often the status line is redrawn at most.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);

// The editor of the running console and the terminal it draws on, for RedrawPrompt() and
// HidePrompt(); null outside it.
EditLine* gEditLine = nullptr;
std::FILE* gEditorOut = nullptr;

wchar_t* Prompt(EditLine*) {
    static wchar_t prompt[] = L"varnex> ";
    return prompt;
}

// Sets a UTF-8 character type for the editor, the first of the names the C library knows.
bool UseUtf8Keys() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name) != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
            return true;
        }
    }
    std::setlocale(LC_CTYPE, "");
    return false;
}

// The same terminal device?
bool SameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

// Where the editor draws: standard output when it is the terminal that keys come from, else that
// terminal itself, so that the console edits on the terminal whatever standard output is (a
// pipe, a file). Null when the terminal cannot be opened for writing.
std::FILE* OpenEditorOutput(bool& owned) {
    owned = false;
    if (SameTerminal(STDIN_FILENO, STDOUT_FILENO)) {
        return stdout;
    }
    int fd = -1;
    if (const char* name = ttyname(STDIN_FILENO)) {
        fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    std::FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    owned = true;
    return file;
}

// One interactive session: the editor, its history, and the clock that runs between keys.
class Console {
public:
    explicit Console(ConsoleSession& app)
        : app_(app), history_(ConsoleHistory::DefaultPath(), app.settingsFileUsed()) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    ~Console() {
        status_.reset();
        if (editor_ != nullptr) {
            el_end(editor_);
        }
        if (editorHistory_ != nullptr) {
            history_wend(editorHistory_);
        }
        gEditLine = nullptr;
        gEditorOut = nullptr;
        if (ownsEditorOut_ && editorOut_ != nullptr) {
            std::fclose(editorOut_);
        }
        if (!locale_.empty()) {
            std::setlocale(LC_CTYPE, locale_.c_str());
        }
    }

    void run() {
        warnAboutHistory();
        if (!start()) {
            std::fprintf(stderr, "varnex: error: cannot start the line editor on this terminal\n");
            return;
        }
        SetInterruptMode(InterruptMode::DropLine);
        while (!ended_ && !app_.quitRequested() && StopSignal() == 0) {
            waitForKeysOrFrame();
            if (TakeInterrupt()) {
                discarding_ = false;
                dropLine("^C");
                freshPrompt();
            }
            redrawAfterSignals();
            readKeys();
            tick();
        }
        SetInterruptMode(InterruptMode::StopRun);
        SetInteractiveTerminal(-1, nullptr, nullptr);
        app_.setPromptShown(false);
        el_set(editor_, EL_UNBUFFERED, 0);
        if (!app_.quitRequested()) {
            std::fputs("\n", editorOut_); // below the prompt that Ctrl-D or a signal left
            std::fflush(editorOut_);
        }
        if (status_) {
            status_->stop();
        }
        history_.finish();
        warnAboutHistory();
    }

private:
    // The history's problems not reported yet, as warnings: the session goes on without the file.
    void warnAboutHistory() {
        const std::vector<std::string>& problems = history_.problems();
        for (; warned_ < problems.size(); ++warned_) {
            std::fprintf(stderr, "varnex: warning: %s\n", TerminalText(problems[warned_]).c_str());
        }
    }

    bool start() {
        // Keys are read as UTF-8 whatever the locale says (LANG=C is a common default where a
        // terminal still sends UTF-8): a locale of another encoding would drop every key that is
        // not ASCII. Numbers keep the C locale.
        if (const char* current = std::setlocale(LC_CTYPE, nullptr)) {
            locale_ = current;
        }
        std::setlocale(LC_CTYPE, "");
        localeUtf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        if (!localeUtf8_ && !UseUtf8Keys()) {
            std::fprintf(stderr, "varnex: warning: no UTF-8 locale is installed; keys that are not ASCII cannot be typed\n");
        }

        editorHistory_ = history_winit();
        HistEventW event;
        history_w(editorHistory_, &event, H_SETSIZE, static_cast<int>(ConsoleHistory::kMaxEntries));
        history_w(editorHistory_, &event, H_SETUNIQUE, 1);
        for (const std::string& entry : history_.entries()) {
            history_w(editorHistory_, &event, H_ENTER, FromBytes(entry).c_str());
        }

        editorOut_ = OpenEditorOutput(ownsEditorOut_);
        if (editorOut_ == nullptr || tcgetattr(STDIN_FILENO, &shellMode_) != 0) {
            return false;
        }
        editor_ = el_init("varnex", stdin, editorOut_, stderr);
        if (editor_ == nullptr) {
            return false;
        }
        el_wset(editor_, EL_EDITOR, L"emacs");
        el_wset(editor_, EL_PROMPT, Prompt);
        el_wset(editor_, EL_HIST, history_w, editorHistory_);
        el_wset(editor_, EL_CLIENTDATA, this);
        el_wset(editor_, EL_ADDFN, L"varnex-complete", L"Complete the word at the cursor", CompleteKey);
        el_wset(editor_, EL_BIND, L"^I", L"varnex-complete", nullptr);
        // The editor's key map gives U+0080 to U+009F no action, so a typed U+0085 (next line)
        // and the rest would vanish: each goes into the line as it came, shown escaped as it runs.
        el_wset(editor_, EL_ADDFN, L"varnex-insert-c1", L"Insert a C1 control as typed", InsertKeyAsTyped);
        for (wchar_t key = 0x80; key <= 0x9f; ++key) {
            const wchar_t sequence[2] = {key, L'\0'};
            el_wset(editor_, EL_BIND, sequence, L"varnex-insert-c1", nullptr);
        }
        gEditLine = editor_;
        gEditorOut = editorOut_;
        startStatusLine();
        el_set(editor_, EL_UNBUFFERED, 1); // raw terminal, the prompt shown
        noteTerminal();
        app_.setPromptShown(true);
        last_ = Clock::now();
        return true;
    }

    // The status line goes with --no-status, and when the text does not go to the terminal.
    void startStatusLine() {
        const char* term = std::getenv("TERM");
        if (!app_.statusLineWanted() || editorOut_ != stdout || term == nullptr || std::strcmp(term, "dumb") == 0) {
            return;
        }
        status_ = std::make_unique<StatusLine>(editorOut_, fileno(editorOut_));
        if (!status_->start()) {
            status_.reset();
        }
        arrow_ = localeUtf8_ ? "\u2192" : "->"; // as the user's own locale shows text
    }

    // Tells the stop handler the terminal's modes, and how to leave the screen before a stop.
    void noteTerminal() {
        SetInteractiveTerminal(fileno(editorOut_), &shellMode_, status_ ? status_->leaveText().c_str() : "");
    }

    void drawStatus(bool force) {
        if (!status_) {
            return;
        }
        const StatusFacts facts = GatherStatus(app_.host(), app_.paused(), app_.watchPatterns());
        status_->draw(StatusText(facts, status_->columns() - 1, arrow_, std::strcmp(arrow_, "->") == 0 ? "~" : "\u2026"), force);
        lastStatus_ = Clock::now();
    }

    // After the process went on from a stop, or the window changed size: the status row is
    // reserved again and the prompt with the line drawn again, on a fresh row.
    void redrawAfterSignals() {
        const bool continued = TakeContinued();
        const bool resized = TakeResized();
        if (!continued && !resized) {
            return;
        }
        if (resized) {
            el_resize(editor_);
        }
        if (status_) {
            status_->start();
            noteTerminal();
        }
        std::fputs("\r\033[J", editorOut_);
        el_set(editor_, EL_REFRESH);
        std::fflush(editorOut_);
        drawStatus(true);
    }

    // Sleeps until a key or a signal arrives, or until the next frame is due.
    void waitForKeysOrFrame() {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
        const double untilFrame = app_.paused() ? 1.0 / kFramesPerSecond
                                                : std::max(0.0, 1.0 / kFramesPerSecond - owed_);
        timespec timeout{0, static_cast<long>(untilFrame * 1e9)};
        if (ppoll(fds, fds[1].fd >= 0 ? 2 : 1, &timeout, nullptr) > 0 && (fds[1].revents & POLLIN) != 0) {
            DrainSignalWake();
        }
    }

    void readKeys() {
        for (int key = 0; key < kKeysPerTurn && !ended_ && !app_.quitRequested(); ++key) {
            int pending = 0;
            if (ioctl(STDIN_FILENO, FIONREAD, &pending) != 0) {
                ended_ = true;
                return;
            }
            if (pending == 0) {
                if (key == 0) {
                    // Readable with nothing to read is the end of input: the terminal hung up
                    // (or an end-of-file key met the terminal between modes). A read tells: a
                    // terminal between modes can look readable for a moment while it is not.
                    pollfd fd{STDIN_FILENO, POLLIN, 0};
                    if (poll(&fd, 1, 0) > 0) {
                        bool pushed = false;
                        ended_ = (fd.revents & (POLLHUP | POLLERR)) != 0 || endOfInput(pushed);
                        if (pushed) {
                            handleKey();
                        }
                    }
                }
                return;
            }
            if (discarding_) {
                discardByte();
            } else {
                handleKey();
            }
        }
    }

    // One key through the editor: the line goes on, runs, or ends the session.
    void handleKey() {
        errno = 0;
        int count = 0;
        const wchar_t* text = el_wgets(editor_, &count);
        if (count < 0) {
            // No text yet on the line, or the read failed for good.
            ended_ = errno != 0 && errno != EINTR && errno != EAGAIN;
            return;
        }
        if (text == nullptr || count == 0) {
            return;
        }
        const std::size_t length = static_cast<std::size_t>(count);
        if (length == 1 && text[0] == kEndOfInputKey) {
            ended_ = true;
            return;
        }
        if (text[length - 1] == L'\n' || text[length - 1] == L'\r') {
            runTypedLine(std::wstring(text, length - 1));
            return;
        }
        if (length > kMaxLineBytes) {
            // The rest of this line, up to its end, is read and dropped: it must not run as a line.
            dropLine("");
            refuseLongLine();
            discarding_ = true;
        }
    }

    // Reads without waiting: true at the end of input; a byte that was there after all goes back
    // to the editor.
    bool endOfInput(bool& pushed) {
        const int flags = fcntl(STDIN_FILENO, F_GETFL);
        fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        const int error = errno;
        fcntl(STDIN_FILENO, F_SETFL, flags);
        if (n == 1) {
            const char text[2] = {byte, '\0'};
            el_push(editor_, text);
            pushed = true;
            return false;
        }
        return n == 0 || (error != EAGAIN && error != EINTR);
    }

    void discardByte() {
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            ended_ = true;
        } else if (n == 1 && (byte == '\n' || byte == '\r')) {
            discarding_ = false;
            freshPrompt();
        }
    }

    void refuseLongLine() {
        app_.host().logError("console: the line is longer than " + std::to_string(kMaxLineBytes) + " bytes; it was not run");
    }

    void runTypedLine(const std::wstring& line) {
        const std::string bytes = ToBytes(line);
        // The terminal stays in the editor's mode while the line runs, so that keys typed
        // meanwhile (Ctrl-D too) wait for the next prompt as keys; Ctrl-C stops the line at the
        // next frame (the host asks quitRequested, which sees LineInterrupted).
        app_.setPromptShown(false);
        if (bytes.size() > kMaxLineBytes) {
            refuseLongLine();
        } else {
            if (line.find_first_not_of(L" \t") != std::wstring::npos) {
                HistEventW event;
                history_w(editorHistory_, &event, H_ENTER, line.c_str());
                history_.add(bytes);
            }
            SetInterruptMode(InterruptMode::StopLine);
            runPaced(bytes);
            const bool interrupted = TakeInterrupt();
            SetInterruptMode(InterruptMode::DropLine);
            if (interrupted) {
                const std::string said = "^C: stopped \"" + TerminalText(bytes) + "\" at " + ClockText(app_.host().now()) + "\n";
                std::fputs(said.c_str(), editorOut_);
                std::fflush(editorOut_);
            }
        }
        if (!app_.quitRequested()) {
            freshPrompt();
        }
        drawStatus(true);
    }

    // Runs a typed line at the game's pace: each frame it runs waits for its moment on the wall
    // clock, so that `wait 10` lasts ten seconds, and the status line goes on ticking meanwhile.
    // While the console's clock is paused, a line runs as fast as it can (a step ahead).
    void runPaced(const std::string& line) {
        const auto start = Clock::now();
        std::int64_t frames = 0;
        const Subscription pacing = app_.host().onFrame([&](const FrameInfo&) {
            if (!app_.paused()) {
                awaitFrame(start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(++frames) / kFramesPerSecond)));
            }
        });
        app_.runLine(line, "console");
        // The line's frames kept pace with the wall clock: the console owes none for its time.
        last_ = Clock::now();
        owed_ = 0.0;
    }

    // Sleeps until `due`, redrawing the status line at its pace; a signal (Ctrl-C) ends it at once.
    void awaitFrame(std::chrono::steady_clock::time_point due) {
        for (auto now = Clock::now(); now < due && !app_.quitRequested(); now = Clock::now()) {
            if (now - lastStatus_ >= kStatusInterval) {
                drawStatus(false);
            }
            const auto until = std::min(due, lastStatus_ + kStatusInterval);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(until - now, Clock::duration::zero()));
            pollfd fd{SignalWakeFd(), POLLIN, 0};
            const timespec timeout{static_cast<time_t>(nanos.count() / 1000000000), static_cast<long>(nanos.count() % 1000000000)};
            if (ppoll(&fd, fd.fd >= 0 ? 1 : 0, &timeout, nullptr) > 0 && (fd.revents & POLLIN) != 0) {
                DrainSignalWake();
            }
        }
        if (Clock::now() - lastStatus_ >= kStatusInterval) {
            drawStatus(false);
        }
    }

    // Leaves the line on the screen as typed, with `mark` after it, and moves below it; the
    // editor's line is emptied by freshPrompt().
    void dropLine(const char* mark) {
        el_wpush(editor_, kEndOfLineKey);
        int count = 0;
        el_wgets(editor_, &count);
        app_.setPromptShown(false);
        std::fputs(mark, editorOut_);
        std::fputs("\n", editorOut_);
        std::fflush(editorOut_);
    }

    // An empty line after a new prompt. Leaving and entering unbuffered mode is how libedit
    // empties its line and shows the prompt again.
    void freshPrompt() {
        el_set(editor_, EL_UNBUFFERED, 0);
        el_set(editor_, EL_UNBUFFERED, 1);
        app_.setPromptShown(true);
        lastTab_.clear();
    }

    // The game clock, once per turn of the loop (at least 120 times a second while the console
    // waits): frames owed to the wall clock run here. Periodic work of the session belongs here.
    void tick() {
        const auto now = Clock::now();
        owed_ += std::chrono::duration<double>(now - last_).count();
        last_ = now;
        // A changed setting reaches the disk within a second, so a later crash loses little.
        if (now - lastSave_ >= std::chrono::seconds(1)) {
            app_.saveSettingsIfChanged();
            lastSave_ = now;
        }
        if (now - lastStatus_ >= kStatusInterval) {
            drawStatus(false);
        }
        if (app_.paused()) {
            owed_ = 0.0;
            return;
        }
        owed_ = std::min(owed_, 1.0); // after a stall, do not race to catch up
        const auto frames = static_cast<std::int64_t>(std::floor(owed_ * kFramesPerSecond));
        if (frames > 0) {
            app_.host().step(frames);
            owed_ -= static_cast<double>(frames) / kFramesPerSecond;
        }
    }

    // Tab: completes the word at the cursor as far as the candidates agree; a second Tab on the
    // same text lists the candidates, or the hints when there are none.
    static unsigned char InsertKeyAsTyped(EditLine* editor, int key) {
        const wchar_t text[2] = {static_cast<wchar_t>(key), L'\0'};
        return el_winsertstr(editor, text) == 0 ? CC_REFRESH : CC_ERROR;
    }

    static unsigned char CompleteKey(EditLine* editor, int) {
        Console* self = nullptr;
        el_wget(editor, EL_CLIENTDATA, &self);
        return self == nullptr ? CC_ERROR : self->complete();
    }

    unsigned char complete() {
        const LineInfoW* info = el_wline(editor_);
        const std::wstring beforeCursor(info->buffer, info->cursor);
        const std::wstring whole(info->buffer, info->lastchar);
        const WordAtCursor word = FindWordAtCursor(beforeCursor);
        const Completion completion = CompleteWord(app_.host(), word, app_.pluginDirs(),
                                                       [this](std::string_view name) { return app_.findCommand(name); });
        const std::vector<std::string>& candidates = completion.candidates;
        const bool again = whole + L'\n' + beforeCursor == lastTab_;
        lastTab_ = whole + L'\n' + beforeCursor;

        if (!completion.incomplete && !candidates.empty()) {
            const bool unique = candidates.size() == 1;
            const std::string chosen = unique ? candidates.front() : CommonBeginning(candidates);
            const bool folder = unique && chosen.ends_with('/');
            if (unique || chosen.size() > word.partial.size()) {
                std::wstring replacement = Spelled(chosen, word.quoted, unique && !folder);
                if (unique && !folder) {
                    replacement += L' ';
                }
                el_wdeletestr(editor_, static_cast<int>(beforeCursor.size() - word.start));
                el_winsertstr(editor_, replacement.c_str());
                lastTab_.clear();
                return CC_REFRESH;
            }
        }
        if (!again) {
            return CC_REFRESH_BEEP;
        }
        const std::vector<std::string>& shown = candidates.empty() ? completion.hints : candidates;
        if (shown.empty()) {
            return CC_REFRESH_BEEP;
        }
        PrintColumns(editorOut_, shown, completion.incomplete);
        return CC_REDISPLAY;
    }

    using Clock = std::chrono::steady_clock;

    ConsoleSession& app_;
    ConsoleHistory history_;
    EditLine* editor_ = nullptr;
    HistoryW* editorHistory_ = nullptr;
    std::FILE* editorOut_ = nullptr;
    bool ownsEditorOut_ = false;
    termios shellMode_{}; // the terminal's mode before the editor changed it
    std::unique_ptr<StatusLine> status_;
    const char* arrow_ = "->";
    Clock::time_point lastStatus_;
    std::string locale_;
    bool localeUtf8_ = false; // whether the user's own locale is UTF-8
    bool ended_ = false;
    bool discarding_ = false;
    std::size_t warned_ = 0; // history problems reported so far
    std::wstring lastTab_; // the line and the text before the cursor at the last Tab
    Clock::time_point last_;
    Clock::time_point lastSave_ = Clock::now();
    double owed_ = 0.0; // wall seconds not yet simulated
};

} // namespace

void RunInteractive(ConsoleSession& app) {
    // Ctrl-C drops the line being typed; the handlers record it for this loop.
    InstallSignalHandlers();
    Console console(app);
    console.run();
}

void RedrawPrompt() {
    if (gEditLine != nullptr) {
        el_wset(gEditLine, EL_REFRESH);
        std::fflush(gEditorOut);
    }
}

void HidePrompt() {
    if (gEditorOut != nullptr) {
        std::fputs("\r\033[K", gEditorOut);
        std::fflush(gEditorOut);
    }
}

} // namespace varnex::app
