// SPDX-License-Identifier: MIT
// The console history file: appended under a lock, cut by writing a new file and renaming it.
#include "ConsoleHistory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output/FileOutput.h"

namespace varnex::app {

namespace {

// Bytes of 0x80 and above pass, so multibyte text is kept; a tab is the only control byte allowed.
bool Keepable(const std::string& line) {
    if (line.empty() || line.size() > ConsoleHistory::kMaxEntryBytes ||
        line.find_first_not_of(" \t") == std::string::npos) {
        return false;
    }
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Examples: "history" gives ".", "/history" gives "/", and "/a/b/history" gives "/a/b".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Locks `fd` exclusively, waiting through signals.
bool Lock(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Opens the history file with the lock held, making sure the descriptor is still the file at
// `path` (another session may have renamed a new one over it while this one waited).
// Returns -1 (errno set) when it cannot, or -2 when something other than a regular file is there.
int OpenLocked(const std::string& path, int flags) {
    // Each further attempt follows a new file renamed over the path between the open and the lock;
    // after five such attempts the call gives up with EAGAIN.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check below
        // then refuses; O_NOFOLLOW refuses a symbolic link.
        const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return -1;
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(fd);
            return -2;
        }
        if (!Lock(fd)) {
            // errno is saved because close may overwrite it before the caller reads it.
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        struct stat named {};
        // The descriptor is used only if the path still names the same device and inode now that
        // the lock is held.
        if (stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            return fd;
        }
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

std::string ConsoleHistory::DefaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME or HOME is ignored and the next source is tried.
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/varnex/history";
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
        home = env;
    } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/') {
        home = user->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.local/state/varnex/history";
}

ConsoleHistory::ConsoleHistory(std::string path, bool writable) : path_(std::move(path)), writable_(writable) {
    if (path_.empty()) {
        writable_ = false;
        return;
    }
    struct stat named {};
    if (lstat(path_.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
        // Cutting the file would replace what the link names, which may be more than a history.
        problems_.push_back("the console history " + path_ +
                            " is a symbolic link: it is read, but this session keeps its lines in memory only");
        writable_ = false;
    }
    // Opened without O_NOFOLLOW, so a symbolic link is still read, as its message says.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file only means there is no history yet.
        if (errno != ENOENT) {
            problem("cannot read", errno);
        }
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        problem("cannot read", 0);
        writable_ = false; // never replace what is not a history file
        return;
    }
    bool longer = false;
    // `longer` is not used here; finish reads the file again under the lock before deciding to cut
    // it.
    entries_ = readEntries(fd, longer);
    close(fd);
    if (!entries_.empty()) {
        // Seeding `last_` means a first typed line that repeats the newest stored entry is not
        // appended again.
        last_ = entries_.back();
    }
}

std::vector<std::string> ConsoleHistory::readEntries(int fd, bool& longer) {
    longer = false;
    std::vector<std::string> entries;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return entries;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    std::size_t offset = 0;
    // For example, a 5 MiB file gives an offset of 1 MiB, and only its last 4 MiB are read.
    if (size > kMaxReadBytes) {
        offset = size - kMaxReadBytes;
        longer = true;
    }
    std::string bytes;
    bytes.resize(size - offset);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or an error stops the read, and the lines read so far are kept.
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    std::size_t at = 0;
    if (offset > 0) {
        // The read began inside a line: that part of a line is not an entry.
        const std::size_t newline = bytes.find('\n');
        at = newline == std::string::npos ? bytes.size() : newline + 1;
    }
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        // A blank or rejected line sets `longer`, so finish rewrites the file without it; a final
        // newline ends the loop without producing an empty entry.
        if (Keepable(line)) {
            entries.push_back(std::move(line));
        } else {
            longer = true;
        }
    }
    if (entries.size() > kMaxEntries) {
        // Only the newest kMaxEntries are kept, dropped from the front.
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
        longer = true;
    }
    return entries;
}

bool ConsoleHistory::ensureFolder() {
    const std::string folder = Folder(path_);
    // Starting at 1 skips the leading '/', so each prefix is made in turn: "/a/b" makes "/a" and
    // then "/a/b". Folders that already exist (EEXIST) keep their mode.
    std::size_t at = 1;
    while (at <= folder.size()) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0) {
            chmod(part.c_str(), 0700); // whatever the umask
        } else if (errno != EEXIST) {
            problem("cannot create the folder of", errno);
            return false;
        }
        at = slash + 1;
    }
    return true;
}

bool ConsoleHistory::add(const std::string& line) {
    // A skipped line is not a failure, so the result is true.
    if (!Keepable(line) || line == last_) {
        return true;
    }
    // `last_` is updated before the writability check, so sessions that keep lines in memory only
    // also skip repeats.
    last_ = line;
    if (!writable_) {
        return true;
    }
    if (!ensureFolder()) {
        writable_ = false;
        return false;
    }
    // The exclusive create succeeds only when the file is new, so only a file made here is set to
    // 0600; an existing file keeps its mode.
    if (const int made = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); made >= 0) {
        fchmod(made, 0600); // whatever the umask
        close(made);
    }
    // O_APPEND puts each write at the current end of the file, after whatever other sessions
    // appended while this one waited for the lock.
    const int fd = OpenLocked(path_, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        problem("cannot write", fd == -2 ? 0 : errno);
        writable_ = false;
        return false;
    }
    const bool ok = WriteAll(fd, line + "\n");
    if (!ok) {
        problem("cannot write", errno);
        // After any failure the session stops writing and keeps its lines in memory only.
        writable_ = false;
    }
    close(fd);
    return ok;
}

void ConsoleHistory::finish() {
    if (!writable_) {
        return;
    }
    // The lock on the old file is held until after the rename. A session waiting on it then finds
    // a different inode at the path and opens the new file.
    const int fd = OpenLocked(path_, O_RDONLY);
    if (fd < 0) {
        if (fd == -2 || errno != ENOENT) {
            problem("cannot read", fd == -2 ? 0 : errno);
        }
        return;
    }
    bool longer = false;
    const std::vector<std::string> kept = readEntries(fd, longer);
    // The file is rewritten only when it held more than the kept entries.
    if (longer) {
        // The new file goes beside the old one and keeps its mode (a link is never written).
        const std::string& target = path_;
        struct stat info {};
        const mode_t mode = fstat(fd, &info) == 0 ? (info.st_mode & 07777) : 0600;
        std::string temporary = Folder(target) + "/.history.XXXXXX";
        // The temporary file is made in the same folder, so the rename stays within one file
        // system.
        const int out = mkostemp(temporary.data(), O_CLOEXEC);
        if (out < 0) {
            problem("cannot write", errno);
        } else {
            std::string bytes;
            for (const std::string& entry : kept) {
                bytes += entry + "\n";
            }
            bool ok = WriteAll(out, bytes) && fchmod(out, mode) == 0 && fsync(out) == 0;
            int error = errno;
            ok = close(out) == 0 && ok;
            // The errno of the first failing step is kept; close's own errno is used only when the
            // earlier steps succeeded.
            error = ok ? 0 : (error != 0 ? error : errno);
            if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
                ok = false;
                error = errno;
            }
            if (!ok) {
                // On failure the temporary file is removed and the old history stays in place.
                unlink(temporary.c_str());
                problem("cannot write", error);
            } else if (const int folder = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
                // Syncing the folder makes the rename itself durable.
                fsync(folder);
                close(folder);
            }
        }
    }
    close(fd);
}

void ConsoleHistory::problem(const std::string& what, int error) {
    // An error of 0 is how callers report "not a regular file".
    problems_.push_back(what + " the console history " + path_ + ": " +
                        (error == 0 ? std::string("not a regular file") : std::string(std::strerror(error))));
}

} // namespace varnex::app
