// SPDX-License-Identifier: MIT
// The memcheck check: the plug-in as built, played by the program under valgrind's memcheck,
// which needs no rebuild of it: an invalid read or write, a use after free or a bad free is a
// failure naming the error and, with debug information, the file and line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CheckSupport.h"
#include "Checks.h"
#include "Explore.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

// The longest the program may run under memcheck (about 20 to 50 times slower than without).
constexpr double kMemcheckSeconds = 60.0;

// Tries each folder of PATH in order, or "/usr/bin:/bin" when PATH is unset, and returns the first
// executable valgrind. For example, with PATH "/opt/x::/usr/bin" it tries "/opt/x/valgrind", skips
// the empty entry (end == start), then tries "/usr/bin/valgrind". Looping while start <= size lets
// the last entry be tried: find returns npos there, and that is clamped to the size.
std::optional<std::string> FindValgrind() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/valgrind";
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Reads the whole library and looks for the bytes "__asan_init" anywhere in it, which marks an
// AddressSanitizer build. A file that cannot be read gives no bytes, so the result is false.
bool ImportsAsan(const std::string& plugin) {
    std::ifstream in(plugin, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find("__asan_init") != std::string::npos;
}

// Every game situation with everything switched on and each command run bare, a game ended
// with actions still due, and the plug-in unloaded at the end.
std::string ScriptFor(const Shape& shape) {
    // Each setting whose name ends in "_enabled" and has a maximum is set to that maximum. For
    // example, "jump_enabled" with max 1 gives the line "jump_enabled 1". The name must be longer
    // than the 8-character suffix, so a setting named only "_enabled" is left out.
    std::string script;
    for (const SettingInfo& setting : shape.settings) {
        const std::string& name = setting.name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "_enabled") == 0 && setting.hasMax) {
            script += QuoteWord(name) + " " + FormatNumber(setting.max) + "\n";
        }
    }
    // Each command runs once bare, then once for each argument text that ArgumentsByUsage derives
    // from the usage at the same index. shape.usages must be at least as long as shape.commands.
    std::string commands;
    for (std::size_t i = 0; i < shape.commands.size(); ++i) {
        commands += QuoteWord(shape.commands[i]) + "\n";
        for (const std::string& arguments : ArgumentsByUsage(shape.usages[i])) {
            commands += QuoteWord(shape.commands[i]) + arguments + "\n";
        }
    }
    // In each game the commands run after a second of play. The game is left half a second later,
    // with actions possibly still due, and the script waits 3 s. After the three games the
    // commands run once more outside any game, and the plug-in is unloaded last.
    for (const char* game : {"freeplay 1", "freeplay 4", "match 2"}) {
        script += std::string(game) + "\nwait 1\n" + commands + "wait 0.5\nleave\nwait 3\n";
    }
    return script + commands + "plugin unload " + QuoteWord(shape.name) + "\n";
}

// The first error memcheck wrote: what it was, where, and what the address was.
std::string FirstError(const std::string& log) {
    // Every pattern expects valgrind's "==pid==" prefix. They match the error heading (an invalid
    // read or write with its size, an invalid free, or a mismatched free), the first stack frame's
    // text after its address, and the "Address ... is ..." line. Other memcheck errors are not
    // matched.
    static const std::regex kError(R"(==\d+== (Invalid (read|write) of size \d+|Invalid free\(\) / delete / delete\[\] / realloc\(\)|Mismatched free\(\) / delete / delete \[\]))");
    static const std::regex kFrame(R"(==\d+==    at 0x[0-9A-F]+: ([^\n]*))");
    static const std::regex kAddress(R"(==\d+==  Address 0x[0-9a-f]+ (is [^\n]*))");
    std::smatch error;
    if (!std::regex_search(log, error, kError)) {
        return "";
    }
    // The frame and address are searched only after the first heading, so they are the first of
    // each that follow it. A result reads like "Invalid read of size 4 at f (a.cpp:12) (use after
    // free: the address is 12 bytes inside a block of size 64 free'd)".
    const std::string after = error.suffix().str();
    std::string text = error[1].str();
    std::smatch frame;
    if (std::regex_search(after, frame, kFrame)) {
        text += " at " + frame[1].str();
    }
    std::smatch address;
    if (std::regex_search(after, address, kAddress)) {
        const std::string is = address[1].str();
        // "is 12 bytes inside a block of size 64 free'd"; not "is not stack'd, malloc'd or (recently) free'd".
        const bool freed = is.find(" block of size ") != std::string::npos && is.ends_with(" free'd");
        text += (freed ? " (use after free: the address " : " (the address ") + is + ")";
    }
    return text;
}

} // namespace

// The check is skipped when valgrind is missing, when this program is sanitizer-built, or when the
// plug-in is ASan-built. A shape that cannot be read is a failure. Otherwise this same executable
// runs under memcheck with the plug-in, the seed and the written script, and its log is then
// searched.
CheckResult CheckMemcheck(const CheckContext& context) {
    const auto skip = [](std::string why) { return CheckResult{Verdict::Skip, "", "", std::move(why), "", 0, 0.0}; };
    const std::optional<std::string> valgrind = FindValgrind();
    if (!valgrind) {
        return skip("valgrind is not installed (Debian package valgrind)");
    }
    if (const char* sanitizers = SanitizerBuild()) {
        return skip(std::string("this program is built with ") + sanitizers + ", which valgrind cannot run");
    }
    if (ImportsAsan(context.plugin)) {
        return skip("the plug-in is built with ASan, which valgrind cannot run");
    }
    std::string error;
    const std::optional<Shape> shape = ReadShape(context.plugin, context.companion, context.seed, error);
    if (!shape) {
        return Fail("the plug-in to load", error);
    }
    std::error_code tmpError;
    const std::string folder = std::filesystem::temp_directory_path(tmpError).string();
    // The script and log have fixed names in the temporary folder. The script is rewritten on
    // every run; the log is written by valgrind through --log-file.
    const std::string script = folder + "/memcheck.cfg";
    const std::string log = folder + "/memcheck.log";
    std::ofstream(script, std::ios::trunc) << ScriptFor(*shape);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", tmpError).string();
    // memcheck runs with undefined-value errors off, no gdb server and stacks of up to 12 frames;
    // the arguments after `program` go to this program.
    std::vector<std::string> args = {*valgrind, "--tool=memcheck", "--undef-value-errors=no", "--vgdb=no", "--num-callers=12",
                                     "--log-file=" + log, program, "--no-config", "--plugin", context.plugin, "--seed",
                                     std::to_string(context.seed), script};
    // execv takes a null-terminated array of mutable char pointers. These point into `args`, which
    // must stay alive until the exec.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    // The child's standard streams go to /dev/null, because memcheck's report goes to the log
    // file. If execv fails, _exit(127) ends the child without running the parent's cleanup; the
    // log then has no summary, and the check fails.
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) {
        return Fail("a process for valgrind", std::strerror(errno));
    }
    // The child is polled every 10 ms for up to kMemcheckSeconds. On the deadline it is killed and
    // reaped, and the result is a warning rather than a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kMemcheckSeconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Warn("the program under memcheck", "it to finish within " + Fixed(kMemcheckSeconds, 0) + " s", "it did not; ended");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string figure = "the program under valgrind's memcheck: every game situation, each command, an unload";
    // memcheck writes "ERROR SUMMARY: " only when the run reaches its end. Without it, the reason
    // is the signal that killed the process if there was one.
    if (text.find("ERROR SUMMARY: ") == std::string::npos) {
        const std::string why = WIFSIGNALED(status) ? std::string("it died of signal ") + strsignal(WTERMSIG(status)) : "it wrote no summary";
        return Fail("valgrind's memcheck to run the program to its end", why, figure);
    }
    if (const std::string first = FirstError(text); !first.empty()) {
        return Fail("no invalid read or write, use after free or bad free", first, figure);
    }
    return Pass(figure);
}

} // namespace varnex::validate
