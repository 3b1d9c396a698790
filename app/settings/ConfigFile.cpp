// SPDX-License-Identifier: MIT
// Reading the settings file, and writing it atomically by editing the lines it holds.
#include "ConfigFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "FileKind.h"
#include "output/FileOutput.h"

namespace varnex::app {

namespace {

namespace fs = std::filesystem;

// Symbolic links followed to find the file itself, as the system's own limit.
constexpr int kMaxLinks = 40;
// How long a writer waits for another one holding the lock.
constexpr auto kLockWait = std::chrono::seconds(10);
// What this program makes, whatever the umask: only the user reads the settings.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// The X's of the temporary file's name, as mkstemp fills them.
constexpr std::size_t kTemporarySuffix = 6;

std::string SystemError(int error) { return std::strerror(error); }

// What a symbolic link points to; empty (errno set) when it cannot be read.
std::string ReadLink(const fs::path& link) {
    std::error_code error;
    std::string target = fs::read_symlink(link, error).string();
    errno = error.value();
    return target;
}

// The file a path names after following symbolic links; a link to a missing file gives the path
// the link points to, so that the new file is made there and the link stays. Empty (errno set)
// when the chain is too long or cannot be read.
std::string FollowLinks(const std::string& path) {
    fs::path current(path);
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current.string();
        }
        const std::string target = ReadLink(current);
        if (target.empty()) {
            return {};
        }
        const fs::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    errno = ELOOP;
    return {};
}

// Makes the missing folders of an absolute path with mode kFolderMode. Empty, else why not.
std::string MakeFolders(const fs::path& folder) {
    fs::path part;
    for (const fs::path& name : folder) {
        part /= name;
        if (::mkdir(part.c_str(), kFolderMode) == 0) {
            ::chmod(part.c_str(), kFolderMode); // mkdir's mode passed through the umask
            continue;
        }
        const int error = errno;
        struct stat info {};
        if (::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        if (::lstat(part.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return part.string() + " is a link to " + ReadLink(part) + ", which does not exist";
        }
        return part.string() + ": " + SystemError(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

// Removes what writers that died left in `folder`: regular files of this user named like this
// writer's temporary files (BASE.XXXXXX). Called with the lock held, so no live writer has one.
void RemoveDeadTemporaries(const fs::path& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = base + ".";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// A descriptor, closed when it goes (closing the lock file releases the lock).
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Reads a whole settings file into `text`. Empty when it was read, or is missing (`exists` false);
// else why not.
std::string ReadSettingsFile(const std::string& path, std::string& text, bool& exists) {
    text.clear();
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    exists = file.fd >= 0 || errno != ENOENT;
    if (file.fd < 0) {
        return exists ? SystemError(errno) : std::string();
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return SystemError(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is " + std::string(FileKindName(info.st_mode)) + ", not a regular file";
    }
    char buffer[65536];
    // The size the file says it has, then the bytes read so far: whichever the limit refuses first.
    std::size_t size = static_cast<std::size_t>(info.st_size);
    while (ConfigFileSizeRefusal(size).empty()) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got == 0) {
            return {};
        }
        if (got < 0 && errno != EINTR) {
            return SystemError(errno);
        }
        text.append(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        size = text.size();
    }
    return ConfigFileSizeRefusal(size);
}

// Takes the writers' lock of one settings file (PATH.lock, made with kFileMode when missing),
// waiting up to kLockWait for another writer. 0, else the error.
int LockWriters(const std::string& path, Descriptor& lock) {
    const std::string name = path + ".lock";
    lock.fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (lock.fd >= 0) {
        ::fchmod(lock.fd, kFileMode); // open's mode passed through the umask
    } else if (errno == EEXIST) {
        lock.fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (lock.fd < 0) {
        return errno;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            return EWOULDBLOCK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

} // namespace

std::string DefaultConfigPath() {
    // A relative XDG_CONFIG_HOME is invalid by the XDG base directory rules: it is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/varnex/config.cfg";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/varnex/config.cfg";
    }
    return {};
}

std::string ConfigHomeWarning() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg == nullptr || xdg[0] == '\0' || xdg[0] == '/') {
        return {};
    }
    return "XDG_CONFIG_HOME is a relative path (" + std::string(xdg) + "), which the XDG base directory rules make invalid; it is ignored";
}

std::string NoDefaultConfigReason() {
    return "no settings file: neither XDG_CONFIG_HOME nor HOME is set; give --config PATH, or --no-config to save nothing";
}

bool ReadConfig(Host& host, const std::string& path) { return ConfigFile(path).read(host); }

bool WriteConfig(Host& host, const std::string& path) {
    ConfigFile file(path);
    // Whatever the file holds is replaced: the caller asked for this write.
    file.writeAllowed_ = true;
    file.replaceWhole_ = true;
    return file.write(host, true);
}

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
    std::error_code error;
    const fs::path absolute = path_.empty() ? fs::path() : fs::absolute(path_, error);
    absolute_ = error ? path_ : absolute.string();
}

bool ConfigFile::read(Host& host) {
    writeAllowed_ = false;
    heldAtStart_.clear();
    const std::string why = ReadSettingsFile(absolute_, text_, existed_);
    if (!why.empty()) {
        host.logError(path_ + ": cannot read the settings file: " + why);
        return false;
    }
    if (!writable(host)) {
        return false;
    }
    ReadConfigText(host, text_, path_);
    for (const ConfigLine& line : SplitConfigText(text_)) {
        for (const auto& [name, value] : line.values) {
            heldAtStart_[name].push_back(value);
        }
    }
    writeAllowed_ = true;
    return true;
}

// Whether the new file could be made beside the old one: the folder (or the nearest one that
// exists, where the missing ones would be made) must be a folder this run may write in, and no
// folder on the way may be a link to nothing.
bool ConfigFile::writable(Host& host) const {
    const std::string target = FollowLinks(absolute_);
    if (target.empty()) {
        host.logError(path_ + ": cannot follow the link to the settings file: " + SystemError(errno));
        return false;
    }
    fs::path folder = fs::path(target).parent_path();
    struct stat info {};
    int failure = 0;
    while (::stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            host.logError(path_ + ": cannot write the settings file: " + folder.string() + " is a link to " +
                          ReadLink(folder) + ", which does not exist");
            return false;
        }
        if ((error != ENOENT && error != ENOTDIR) || folder == folder.parent_path()) {
            failure = error;
            break;
        }
        folder = folder.parent_path();
    }
    if (failure == 0 && !S_ISDIR(info.st_mode)) {
        host.logError(path_ + ": cannot write the settings file: " + folder.string() + " is no folder");
        return false;
    }
    if (failure != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        host.logError(path_ + ": cannot write the settings file in " + folder.string() + ": " +
                      SystemError(failure != 0 ? failure : errno));
        return false;
    }
    return true;
}

// The file a write would leave, and whether one is needed.
struct ConfigFile::Edit {
    std::string text;
    bool needed = false; // the file does not hold what this run must save
    ConfigValues own;    // the values this run saves as its own
};

// Edits `current` (the file as it is now): a value this run set replaces the last line that gives
// its name when that line gives nothing else, else it is appended; a value it did not set stays as
// the file holds it, or, when the file lost it, is appended as the file held it at start; a value
// the file never held and this run did not set is appended only when the file is written anyway.
// Every other byte stays. False (and an error line) when the next run would refuse the result.
bool ConfigFile::plan(Host& host, const std::string& current, bool always, Edit& edit) const {
    const ConfigValues values = SavedValues(host);
    const ConfigValues unset = replaceWhole_ ? ConfigValues{} : ValuesIfUnset(host, heldAtStart_);
    const std::vector<ConfigLine> lines = replaceWhole_ ? std::vector<ConfigLine>{} : SplitConfigText(current);
    std::map<std::string, std::size_t, std::less<>> last; // the last line that gives each name
    for (std::size_t index = 0; index < lines.size(); ++index) {
        for (const auto& value : lines[index].values) {
            last[value.first] = index;
        }
    }
    std::map<std::size_t, std::pair<std::string, std::string>> replaced;
    std::vector<std::pair<std::string, std::string>> appended;
    for (const auto& [name, value] : values) {
        const auto line = last.find(name);
        const auto before = unset.find(name);
        if (before != unset.end() && before->second == value && written_.find(name) == written_.end()) {
            // Not this run's: kept as the file holds it now, or as it held it at start.
            if (line != last.end()) {
                continue;
            }
            const auto held = heldAtStart_.find(name);
            edit.needed = edit.needed || held != heldAtStart_.end();
            for (const std::string& text : held != heldAtStart_.end() ? held->second : std::vector<std::string>{value}) {
                appended.emplace_back(name, text);
            }
            continue;
        }
        edit.own[name] = value;
        if (line != last.end()) {
            const auto& given = lines[line->second].values;
            const std::string& named = name; // a lambda may not capture a structured binding (Clang 14)
            if (std::find_if(given.rbegin(), given.rend(), [&](const auto& v) { return v.first == named; })->second == value) {
                continue;
            }
        }
        edit.needed = true;
        if (line != last.end() && lines[line->second].single) {
            replaced[line->second] = {name, value};
        } else {
            appended.emplace_back(name, value);
        }
    }
    if (!edit.needed && !always) {
        return true;
    }
    const std::string why = RenderEdit(replaceWhole_ ? std::string() : current, lines, replaced, appended, edit.text);
    if (!why.empty()) {
        host.logError(path_ + ": the settings file is not written: " + why + "; the old file stays");
        return false;
    }
    return true;
}

bool ConfigFile::write(Host& host, bool always) {
    if (!writeAllowed_) {
        host.logError(path_ + ": the settings file is not written: it could not be read at start");
        return false;
    }
    const std::string target = FollowLinks(absolute_);
    if (target.empty()) {
        host.logError(path_ + ": cannot follow the link to the settings file: " + SystemError(errno));
        return false;
    }
    const auto readCurrent = [&](std::string& text, bool& exists) {
        const std::string why = ReadSettingsFile(target, text, exists);
        if (!why.empty()) {
            host.logError(path_ + ": the settings file is not written: " + why);
        }
        return why.empty();
    };
    std::string current;
    bool exists = false;
    Edit edit;
    // A first look without the lock: most checks find that the file holds what it must.
    if (!always) {
        if (!readCurrent(current, exists) || !plan(host, current, false, edit)) {
            return false;
        }
        if (!edit.needed) {
            return true;
        }
    }
    const fs::path folder = fs::path(target).parent_path();
    if (const std::string why = MakeFolders(folder); !why.empty()) {
        host.logError(path_ + ": cannot create the folder of the settings file: " + why);
        return false;
    }
    Descriptor lock;
    if (const int error = LockWriters(target, lock); error != 0) {
        host.logError(path_ + ": cannot lock the settings file: " + SystemError(error));
        return false;
    }
    RemoveDeadTemporaries(folder, fs::path(target).filename().string());
    if (!readCurrent(current, exists)) {
        return false;
    }
    if (!replaceWhole_ && (exists != existed_ || current != text_)) {
        host.logWarning(path_, "the settings file changed since this run read it; the values this run set are written into "
                               "it, the others are kept as it holds them now");
        existed_ = exists;
        text_ = current;
    }
    edit = Edit{};
    if (!plan(host, current, always, edit)) {
        return false;
    }
    if (!edit.needed && !always) {
        return true;
    }
    if (!replace(host, target, edit.text)) {
        return false;
    }
    for (const auto& value : edit.own) {
        written_.insert(value.first);
    }
    return true;
}

// Puts `text` in place of the file at `target` (the lock held): a new file beside it, renamed over it.
bool ConfigFile::replace(Host& host, const std::string& target, const std::string& text) {
    const auto fail = [&](const std::string& what, int error) {
        host.logError(path_ + ": " + what + ": " + SystemError(error));
        return false;
    };
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    std::string temporary = target + "." + std::string(kTemporarySuffix, 'X');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot write the settings file", errno);
    }
    if (exists) {
        // Kept when the run may: a file root writes for another user stays that user's.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
    }
    bool ok = ::fchmod(fd, exists ? (old.st_mode & 07777) : kFileMode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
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
    if (const int dir = ::open(fs::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    existed_ = true;
    text_ = text;
    return true;
}

} // namespace varnex::app
