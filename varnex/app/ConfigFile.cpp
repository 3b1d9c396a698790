// Reading and atomically writing the settings file.
#include "ConfigFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

// A variable set to the empty string counts as unset, so an empty XDG_CONFIG_HOME falls through to
// HOME.
std::string DefaultConfigPath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] != '\0') {
        return std::string(xdg) + "/varnex/config.cfg";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/varnex/config.cfg";
    }
    return {};
}

bool ReadConfig(Host& host, const std::string& path) {
    std::error_code error;
    // If the check itself fails, exists() returns false with `error` set, so the file is treated
    // as absent and the call succeeds.
    if (!std::filesystem::exists(path, error)) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        host.logError(path + ": cannot read the settings file: " + std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Bad lines are only logged there, so a readable file returns true even if every line was
    // skipped.
    ReadConfigText(host, text.str(), path);
    return true;
}

void ReadConfigText(Host& host, const std::string& text, const std::string& path) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines count too, so the third line of the file is reported as PATH:3.
        ++number;
        const std::string origin = path + ":" + std::to_string(number);
        const ParsedLine parsed = ParseConsoleLine(line);
        if (!parsed.error.empty()) {
            host.logError(origin + ": " + parsed.error + "; line skipped");
            continue;
        }
        for (const Statement& statement : parsed.statements) {
            // A wrong-sized statement is left out while other statements on the same line still
            // reach the host; a parse error above drops the whole line.
            if (statement.size() != 2) {
                host.logError(origin + ": expected a setting and its value, as in some_setting \"1\"; line skipped");
                continue;
            }
            host.setPendingValue(statement[0], statement[1], origin);
        }
    }
}

std::string RenderConfig(const Host& host) {
    std::map<std::string, std::string> values;
    // Pending values go in first; each registered setting then overrides its entry or, without the
    // save flag, erases it. The map sorts by name and keeps one entry per name.
    for (const auto& [name, value] : host.pendingValues()) {
        values[name] = value;
    }
    for (const SettingInfo& setting : host.settings()) {
        if (setting.saveToConfig) {
            values[setting.name] = setting.value;
        } else {
            values.erase(setting.name);
        }
    }
    std::ostringstream out;
    out << "// varnex settings: written on exit and by writeconfig, read at start\n";
    for (const auto& [name, value] : values) {
        out << name << ' ' << QuoteWord(value) << '\n';
    }
    return out.str();
}

namespace {

// write() may take fewer bytes than asked, so it loops; EINTR is retried, and other failures
// return false with errno left for the caller.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool WriteConfig(Host& host, const std::string& path) {
    namespace fs = std::filesystem;
    const std::string text = RenderConfig(host);
    const fs::path target(path);
    std::error_code error;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) {
            host.logError(path + ": cannot create the folder of the settings file: " + error.message());
            return false;
        }
    }
    // The temporary file sits beside the target so that rename() stays within one file system.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        host.logError(path + ": cannot write the settings file: " + std::strerror(errno));
        return false;
    }
    // fsync runs only after every byte is written; errno is saved because close() may change it.
    const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.c_str());
        host.logError(path + ": cannot write the settings file: " + std::strerror(savedErrno));
        return false;
    }
    // On failure the temporary file is removed and the old file stays as it was.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temporary.c_str());
        host.logError(path + ": cannot replace the settings file: " + std::strerror(renameErrno));
        return false;
    }
    return true;
}

} // namespace varnex::app
