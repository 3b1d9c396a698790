// SPDX-License-Identifier: MIT
// Writing bytes to a file descriptor whole, and output files that are written whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <streambuf>
#include <string>
#include <string_view>

namespace varnex::app {

// Writes all of `bytes` to `fd`, going on after a signal interrupted a write and after a short
// write. False (errno set by the failed write, or 0 when the file took no bytes) when the rest
// cannot be written; what was written before stays written.
bool WriteAll(int fd, std::string_view bytes);

// An output file (a trace, a plot, a report) written whole or not at all. A regular file, or one
// that does not exist yet, is written into a temporary file beside it, which takes its place only
// once every byte is written and on the disk: a failed write removes the temporary file and leaves
// the old file as it was, so that no cut-off file is ever left. A link is followed to the file it
// names. Anything else (the program's standard output, a terminal, a pipe, a FIFO, a device such
// as /dev/null) is written straight into, as ResolveOutput tells them apart. A FIFO that no one
// reads yet is waited for, with a line on standard error, until a reader opens it or the stop
// check (SetOutputStopCheck) says the run is to stop.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // Starts the file. False, with reason(), when it cannot be written.
    bool open(const std::string& path);
    // Where the bytes go until commit(); null before open() and after commit() or abandon().
    std::FILE* stream() const { return stream_; }
    // Flushes what was written, puts the file in its place and closes it. False, with reason(),
    // when any write failed or the file cannot be put in place; nothing is left behind then.
    bool commit();
    // Drops what was written, removing the temporary file.
    void abandon();
    // The system's reason for the first failure ("No space left on device").
    const std::string& reason() const { return reason_; }

private:
    bool fail(int error);
    bool openTemporary();
    // Before each write: the descriptor still refers to the file it was opened on (plug-in code
    // may close or replace any descriptor), else opened again on it (the temporary file by its
    // path, at the bytes written; standard output copied again); false when it cannot be. A
    // temporary file cut short fails the output; one written straight into is written on at its
    // new end (cut_ says so, and commit() fails: bytes were lost).
    bool stillWhole();
    // The stream's own write: every byte to fd_, the first failure's errno kept.
    static ssize_t WriteToFile(void* self, const char* bytes, std::size_t size);

    std::string target_;
    std::string temporary_; // empty when written straight into
    int fd_ = -1;
    // Bytes written to a temporary file, and how many of them the kernel was asked to start
    // writing back (see WriteToFile).
    off_t written_ = 0;
    off_t queued_ = 0;
    int writeError_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool regular_ = false;
    bool toStandardOutput_ = false;
    std::string cut_; // what cut a file written straight into short, when something did
    std::FILE* stream_ = nullptr;
    std::string reason_;
};

// Called while an output waits for a reader of its FIFO: true ends the wait, and the open fails.
// None by default (the wait ends only with a reader). [main thread, before any output opens]
void SetOutputStopCheck(bool (*stopRequested)());

// Whether `path` could be written as OutputFile writes it; empty when it can, else the reason.
// Makes nothing: for checking an output before a run starts.
std::string OutputProblem(const std::string& path);

// A stream buffer over a C stream, for writers that take a std::ostream.
class StdioBuffer : public std::streambuf {
public:
    explicit StdioBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::FILE* file_;
};

} // namespace varnex::app
