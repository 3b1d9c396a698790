// SPDX-License-Identifier: MIT
// Writing bytes to a file descriptor whole, and output files put in place only when complete.
#include "FileOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "OutputTarget.h"
#include "OwnDescriptors.h"
#include "TextOutput.h"

namespace varnex::app {

namespace {

bool (*gStopRequested)() = nullptr;
// How often a FIFO with no reader is tried again.
constexpr int kReaderPollMillis = 50;

// A new output file's mode, whatever the umask.
constexpr mode_t kNewFileMode = 0644;
// How many bytes of a temporary file are written before the kernel is asked to start writing
// them back.
constexpr off_t kWritebackBytes = off_t{8} << 20;

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names, links followed, as a shell's `>` follows them: a link to a file that does
// not exist yet names that file. The path itself when it is no link.
std::string Resolved(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return current;
        }
        char resolved[PATH_MAX];
        if (realpath(current.c_str(), resolved) != nullptr) {
            return resolved;
        }
        const ssize_t length = readlink(current.c_str(), resolved, sizeof resolved - 1);
        if (length <= 0) {
            return current;
        }
        const std::string target(resolved, static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : Folder(current) + "/" + target;
    }
    return current; // a loop of links: opening it fails with the system's reason
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fails with the reason when an existing regular file may not be written by this user: the
// rename would replace it all the same, so it is asked first.
int ExistingFileProblem(const std::string& path, bool& special) {
    struct stat target {};
    special = false;
    if (stat(path.c_str(), &target) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISDIR(target.st_mode)) {
        return EISDIR;
    }
    special = !S_ISREG(target.st_mode);
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// Opens what is written straight into. A pipe or FIFO is opened without blocking: with no reader
// yet, that is said once on standard error and the open is tried again until a reader comes or
// the stop check says stop (errno ECANCELED then). The descriptor then blocks as any other.
int OpenStraight(const std::string& path, bool pipe) {
    bool said = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            return fd;
        }
        if (!pipe || errno != ENXIO) {
            return -1;
        }
        if (!said) {
            std::fprintf(stderr, "varnex: %s: a FIFO that no one reads yet; waiting for a reader (Ctrl-C stops)\n",
                         TerminalText(path).c_str());
            std::fflush(stderr);
            said = true;
        }
        if (gStopRequested != nullptr && gStopRequested()) {
            errno = ECANCELED;
            return -1;
        }
        (void)poll(nullptr, 0, kReaderPollMillis); // a signal ends the sleep early
    }
}

} // namespace

void SetOutputStopCheck(bool (*stopRequested)()) { gStopRequested = stopRequested; }

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = 0;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::fail(int error) {
    if (reason_.empty()) {
        reason_ = std::strerror(writeError_ != 0 ? writeError_ : error != 0 ? error : EIO);
    }
    abandon();
    return false;
}

ssize_t OutputFile::WriteToFile(void* self, const char* bytes, std::size_t size) {
    auto* file = static_cast<OutputFile*>(self);
    if (file->writeError_ == 0 && file->stillWhole() && WriteAll(file->fd_, std::string_view(bytes, size))) {
        file->written_ += static_cast<off_t>(size);
        // A long output (a day's trace is half a gigabyte) is handed to the kernel's writeback as
        // it grows, so that the fsync before the rename finds little left to write. Only a hint:
        // whether it worked, commit() syncs the whole file.
        if (!file->temporary_.empty() && file->written_ - file->queued_ >= kWritebackBytes) {
            (void)sync_file_range(file->fd_, file->queued_, file->written_ - file->queued_, SYNC_FILE_RANGE_WRITE);
            file->queued_ = file->written_;
        }
        return static_cast<ssize_t>(size);
    }
    if (file->writeError_ == 0) {
        file->writeError_ = errno != 0 ? errno : EIO;
    }
    errno = file->writeError_;
    return -1;
}

bool OutputFile::stillWhole() {
    struct stat info = {};
    if (::fstat(fd_, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) {
        // The old number is left alone: it may be someone else's now.
        int fd = -1;
        if (!temporary_.empty()) {
            fd = ::open(temporary_.c_str(), O_WRONLY | O_CLOEXEC);
        } else if (toStandardOutput_) {
            fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        } else {
            fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        }
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_ ||
            (!temporary_.empty() && ::lseek(fd, written_, SEEK_SET) != written_)) {
            if (fd >= 0) {
                ::close(fd);
            }
            reason_ = "its descriptor was closed or replaced by plug-in code, and the file cannot be opened again";
            errno = EBADF;
            fd_ = -1;
            return false;
        }
        fd_ = fd;
    }
    if (!regular_) {
        return true;
    }
    if (!temporary_.empty()) {
        if (info.st_size < written_) {
            reason_ = "the file being written was truncated by plug-in code";
            errno = EIO;
            return false;
        }
        return true;
    }
    if (std::string cut = MendCutFile(fd_); !cut.empty() && cut_.empty()) {
        cut_ = std::move(cut);
    }
    return true;
}

bool OutputFile::open(const std::string& path) {
    abandon();
    reason_.clear();
    cut_.clear();
    device_ = 0;
    inode_ = 0;
    writeError_ = 0;
    written_ = 0;
    queued_ = 0;
    const OutputTarget target = ResolveOutput(path);
    if (target.kind == OutputKind::StandardOutput) {
        // Straight into the program's own standard output, after what it already holds.
        std::fflush(stdout);
        fd_ = fcntl(fileno(stdout), F_DUPFD_CLOEXEC, 3);
        target_ = path;
    } else if (WrittenStraight(target.kind)) {
        if (access(path.c_str(), W_OK) != 0) {
            return fail(errno);
        }
        target_ = path;
        fd_ = OpenStraight(path, target.kind == OutputKind::Pipe || target.kind == OutputKind::Fifo);
        if (fd_ < 0 && errno == ECANCELED) {
            reason_ = "stopped while waiting for a reader of the FIFO";
        }
    } else {
        target_ = Resolved(path);
        if (!openTemporary()) {
            return false;
        }
    }
    if (fd_ < 0) {
        return fail(errno);
    }
    struct stat opened = {};
    if (::fstat(fd_, &opened) != 0) {
        return fail(errno);
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    regular_ = S_ISREG(opened.st_mode);
    toStandardOutput_ = target.kind == OutputKind::StandardOutput;
    // The descriptor stays this object's: the stream only writes through it.
    cookie_io_functions_t functions{};
    functions.write = WriteToFile;
    stream_ = fopencookie(this, "w", functions);
    if (stream_ == nullptr) {
        return fail(errno);
    }
    std::setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
    return true;
}

// A regular file (or none yet): a temporary file beside the one links lead to.
bool OutputFile::openTemporary() {
    bool special = false;
    if (const int problem = ExistingFileProblem(target_, special); problem != 0) {
        return fail(problem);
    }
    if (special) {
        // It changed since it was resolved: written straight into, as it is now.
        fd_ = OpenStraight(target_, false);
        return true;
    }
    std::string pattern = Folder(target_) + "/." + BaseName(target_) + ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) {
        temporary_ = pattern;
        struct stat old {};
        const mode_t mode = stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : kNewFileMode;
        if (fchmod(fd_, mode) != 0) {
            return fail(errno);
        }
    }
    return true;
}

bool OutputFile::commit() {
    if (stream_ == nullptr) {
        return fail(EBADF);
    }
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    std::fclose(stream_);
    stream_ = nullptr;
    if (!flushed || writeError_ != 0) {
        return fail(errno);
    }
    if (!stillWhole()) {
        return fail(errno);
    }
    if (!cut_.empty()) {
        reason_ = "the file was " + cut_;
        return fail(0);
    }
    if (!temporary_.empty() && fsync(fd_) != 0) {
        return fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return fail(errno);
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return fail(errno);
    }
    temporary_.clear();
    return true;
}

void OutputFile::abandon() {
    if (stream_ != nullptr) {
        // Whatever is still buffered goes nowhere: the file is dropped.
        writeError_ = writeError_ != 0 ? writeError_ : ECANCELED;
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (fd_ >= 0) {
        struct stat info = {};
        if (inode_ == 0 || (::fstat(fd_, &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)) {
            ::close(fd_); // not a number that plug-in code took over
        }
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

std::string OutputProblem(const std::string& path) {
    const OutputTarget resolved = ResolveOutput(path);
    if (resolved.kind == OutputKind::StandardOutput) {
        return {};
    }
    if (WrittenStraight(resolved.kind)) {
        return access(path.c_str(), W_OK) == 0 ? std::string() : std::string(std::strerror(errno));
    }
    const std::string target = Resolved(path);
    bool special = false;
    int problem = ExistingFileProblem(target, special);
    if (problem == 0 && !special && access(Folder(target).c_str(), W_OK | X_OK) != 0) {
        problem = errno;
    }
    return problem == 0 ? std::string() : std::string(std::strerror(problem));
}

StdioBuffer::int_type StdioBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    return std::fputc(traits_type::to_char_type(c), file_) == EOF ? traits_type::eof() : c;
}

std::streamsize StdioBuffer::xsputn(const char* text, std::streamsize count) {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
}

int StdioBuffer::sync() { return std::fflush(file_) == 0 ? 0 : -1; }

} // namespace varnex::app
