// Reading and atomically writing the settings file.
#include "ConfigFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

namespace {

// The byte order mark is stripped only at the very start of the file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Symbolic links followed to find the file itself, as the system's own limit.
constexpr int kMaxLinks = 40;
// How long a writer waits for another one holding the lock.
constexpr auto kLockWait = std::chrono::seconds(10);

std::string SystemError(int error) { return std::strerror(error); }

// Partial writes continue from where they stopped, and EINTR is retried. On failure errno is left
// from the failed write for the caller.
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

// The file a path names after following symbolic links; a link to a missing file gives the path
// the link points to, so that the new file is made there and the link stays. Empty (errno set)
// when the chain is too long or cannot be read.
std::string FollowLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path current(path);
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        // A path that lstat cannot read, such as a missing target, or one that is no link, is the
        // answer. That is how a dangling link yields the path it points to.
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current.string();
        }
        std::string target(PATH_MAX, '\0');
        // readlink does not add a terminator, so the returned length sizes the string.
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            return {};
        }
        target.resize(static_cast<std::size_t>(length));
        const fs::path next(target);
        // A relative target is resolved from the link's own folder, so the link "cfg/a" pointing
        // to "b" gives "cfg/b".
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    // Still a link after 40 hops, so the chain counts as a loop.
    errno = ELOOP;
    return {};
}

// Holds the writers' lock of one settings file while it lives.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        // The lock is a separate file, because renaming the new file over the settings file would
        // replace the locked inode. O_NOFOLLOW makes the open fail if a link sits at the lock's
        // name.
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
        // The lock is tried without blocking every 2 ms until 10 seconds have passed, and that
        // wait is reported as EWOULDBLOCK. Interruptions are retried.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = errno;
                return;
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                error_ = EWOULDBLOCK;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        held_ = true;
    }
    ~WriteLock() {
        if (fd_ >= 0) {
            ::close(fd_); // closing releases the lock
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool held() const { return held_; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    bool held_ = false;
    int error_ = 0;
};

} // namespace

// A regular file also yields "a special file", so callers use this only after finding the file is
// not regular.
const char* FileKindName(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

std::string DefaultConfigPath() {
    // XDG_CONFIG_HOME comes first, then HOME/.config. When both are unset or empty the result is
    // "".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] != '\0') {
        return std::string(xdg) + "/varnex/config.cfg";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/varnex/config.cfg";
    }
    return {};
}

ConfigValues ReadConfigText(Host& host, std::string_view text, const std::string& path) {
    ConfigValues values;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    int number = 0;
    while (!text.empty()) {
        // Lines split on '\n', and a last line without one is still read. Text ending in '\n' adds
        // no empty line, because the loop stops when the text is empty.
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        const std::string origin = path + ":" + std::to_string(number);
        const ParsedLine parsed = ParseConsoleLine(line);
        // A line that does not parse is warned about and skipped; the read still succeeds.
        if (!parsed.error.empty()) {
            host.logWarning(origin, parsed.error + "; line skipped");
            continue;
        }
        for (const Statement& statement : parsed.statements) {
            // One line may hold several statements, and each must be exactly a name and a value. A
            // later value for the same name replaces the earlier one.
            if (statement.size() != 2) {
                host.logWarning(origin, "expected a setting and its value, as in some_setting \"1\"; line skipped");
                continue;
            }
            values[statement[0]] = statement[1];
            host.setPendingValue(statement[0], statement[1], origin);
        }
    }
    return values;
}

ConfigValues SavedValues(const Host& host) {
    ConfigValues values;
    // Values the host holds as pending come first. A registered setting then either replaces its
    // pending value or removes it when the setting is not saved.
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
    return values;
}

std::string RenderConfig(const ConfigValues& values) {
    std::string out = "// varnex settings: written on exit and by writeconfig, read at start\n";
    for (const auto& [name, value] : values) {
        // Names are quoted only when they are not bare words, while values are always quoted.
        out += IsBareWord(name) ? name : QuoteWord(name);
        out += ' ';
        out += QuoteWord(value);
        out += '\n';
    }
    return out;
}

std::string RenderConfig(const Host& host) { return RenderConfig(SavedValues(host)); }

bool ReadConfig(Host& host, const std::string& path) { return ConfigFile(path).read(host); }

bool WriteConfig(Host& host, const std::string& path) {
    ConfigFile file(path);
    // Whatever the file holds is replaced: the caller asked for this write.
    file.readable_ = true;
    return file.write(host, true);
}

bool ConfigFile::read(Host& host) {
    // A read that fails leaves readable_ false, and that blocks every later write of this file.
    readable_ = false;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A file that does not exist yet is fine only if the place where it would be made can be
        // written.
        if (error == ENOENT) {
            // Nothing saved yet (or a link to a file not made yet).
            readable_ = writable(host);
            return readable_;
        }
        host.logError(path_ + ": cannot read the settings file: " + SystemError(error));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        host.logError(path_ + ": cannot read the settings file: " + SystemError(error));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        host.logError(path_ + ": cannot read the settings file: it is " + std::string(FileKindName(info.st_mode)) +
                      ", not a regular file");
        return false;
    }
    // The size is checked from fstat and again while reading, since the file may grow in between.
    if (static_cast<std::size_t>(info.st_size) > kMaxConfigFileSize) {
        ::close(fd);
        host.logError(path_ + ": cannot read the settings file: it is larger than " +
                      std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MiB");
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            host.logError(path_ + ": cannot read the settings file: " + SystemError(error));
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxConfigFileSize) {
            ::close(fd);
            host.logError(path_ + ": cannot read the settings file: it is larger than " +
                          std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MiB");
            return false;
        }
    }
    ::close(fd);
    // Writability is checked before any value reaches the host, so a file that could never be
    // saved fails the read.
    if (!writable(host)) {
        return false;
    }
    // onDisk_ keeps the file's values so differs can compare against them.
    onDisk_ = ReadConfigText(host, text, path_);
    readable_ = true;
    return true;
}

// Whether the new file could be made beside the old one: the folder (or the nearest one that
// exists, where the missing ones would be made) must be a folder this run may write in.
bool ConfigFile::writable(Host& host) const {
    namespace fs = std::filesystem;
    // Links are followed so that the folder checked is the one holding the real file.
    const std::string target = FollowLinks(path_);
    if (target.empty()) {
        host.logError(path_ + ": cannot follow the link to the settings file: " + SystemError(errno));
        return false;
    }
    fs::path folder = fs::path(target).has_parent_path() ? fs::path(target).parent_path() : fs::path(".");
    struct stat info {};
    // The walk climbs to the nearest folder that exists. It stops at the root or at the top of a
    // relative path.
    while (::stat(folder.c_str(), &info) != 0 && errno == ENOENT && folder.has_parent_path() && folder != folder.parent_path()) {
        folder = folder.parent_path();
    }
    if (!S_ISDIR(info.st_mode)) {
        host.logError(path_ + ": cannot write the settings file: " + folder.string() + " is no folder");
        return false;
    }
    // access tests with the real user and group IDs.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        host.logError(path_ + ": cannot write the settings file in " + folder.string() + ": " + SystemError(errno));
        return false;
    }
    return true;
}

// A setting the file does not name yet, still at its default, is no change: a run that only
// loads a plug-in leaves the file as the user wrote it.
bool ConfigFile::differs(const Host& host, const ConfigValues& values) const {
    // A name the file holds that is no longer saved counts as a change.
    for (const auto& [name, value] : onDisk_) {
        if (values.find(name) == values.end()) {
            return true;
        }
    }
    for (const auto& [name, value] : values) {
        if (const auto held = onDisk_.find(name); held != onDisk_.end()) {
            if (held->second != value) {
                return true;
            }
            continue;
        }
        // A name new to the file is a change unless it is a registered setting still at its
        // default. With onDisk {a:"1"} and values {a:"1", b:"0"}, where b defaults to "0", nothing
        // is written. A name with no registered setting is always a change.
        const auto setting = host.setting(name);
        if (!setting || setting->value != setting->defaultValue) {
            return true;
        }
    }
    return false;
}

bool ConfigFile::write(Host& host, bool always) {
    namespace fs = std::filesystem;
    if (!readable_) {
        host.logError(path_ + ": the settings file is not written: it could not be read at start");
        return false;
    }
    const ConfigValues values = SavedValues(host);
    if (!always && !differs(host, values)) {
        return true;
    }
    const auto fail = [&](const std::string& what, int error) {
        host.logError(path_ + ": " + what + ": " + SystemError(error));
        return false;
    };
    const std::string target = FollowLinks(path_);
    if (target.empty()) {
        return fail("cannot follow the link to the settings file", errno);
    }
    const fs::path folder = fs::path(target).has_parent_path() ? fs::path(target).parent_path() : fs::path(".");
    std::error_code folderError;
    // create_directories makes any missing folders and succeeds when they already exist.
    fs::create_directories(folder, folderError);
    if (folderError) {
        host.logError(path_ + ": cannot create the folder of the settings file: " + folderError.message());
        return false;
    }

    // The lock is taken on the resolved path, so runs reaching the file through different links
    // share one lock.
    const WriteLock lock(target);
    if (!lock.held()) {
        return fail("cannot lock the settings file", lock.error());
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        host.logError(path_ + ": the settings file is not written: it is " + std::string(FileKindName(old.st_mode)) +
                      ", not a regular file");
        return false;
    }
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the file in one step.
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return fail("cannot write the settings file", errno);
    }
    mode_t mode = 0;
    if (exists) {
        // An existing file keeps its permission bits.
        mode = old.st_mode & 07777;
        // Kept when the run may: a file root writes for another user stays that user's.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
    } else {
        // umask can only be read by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string text = RenderConfig(values);
    // fchmod is needed because mkstemp creates the file as 0600. fsync runs before the rename, so
    // the rename never exposes a partly written file.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is captured before close can change it.
    int error = errno;
    // A close error counts only when every earlier step succeeded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail("cannot write the settings file", error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return fail("cannot replace the settings file", error);
    }
    // The rename is on disk only once the folder is.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // onDisk_ now matches the file, so the next automatic save compares against what was written.
    onDisk_ = values;
    return true;
}

} // namespace varnex::app
