// SPDX-License-Identifier: MIT
// The interactive console's history file: the lines a person typed, kept for later sessions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

// One line per entry, oldest first, in the terminal's encoding. Each typed line is appended as it
// is typed (a crash loses nothing typed before it); when the session ends the file is cut to its
// newest kMaxEntries, written beside the old one and renamed over it. Appending and cutting hold
// an exclusive lock on the file, so sessions running side by side lose none of each other's lines.
// Only a regular file is read or written: anything else at the path is left alone. A symbolic
// link is read but never written through (cutting would replace the file it names, which may hold
// more than a history): the session then keeps its lines in memory, and problems() says why.
class ConsoleHistory {
public:
    static constexpr std::size_t kMaxEntries = 1000;
    // Only this much of the end of the file is read, whatever its size.
    static constexpr std::size_t kMaxReadBytes = 4 * 1024 * 1024;
    // Longer lines are not kept (the console refuses to run them).
    static constexpr std::size_t kMaxEntryBytes = kMaxConsoleLine;

    // $XDG_STATE_HOME/varnex/history when XDG_STATE_HOME is an absolute path, else
    // ~/.local/state/varnex/history; empty when no home folder is known.
    static std::string DefaultPath();

    // Reads the entries kept at `path` (none when it does not exist). With `writable` false, or an
    // empty path, the history lives for this session only and no file or folder is created.
    ConsoleHistory(std::string path, bool writable);

    // The entries read at start, oldest first; at most kMaxEntries.
    const std::vector<std::string>& entries() const { return entries_; }

    // Keeps a typed line: appended to the file (its folders are made with mode 0700 and the file
    // with 0600 when missing). Blank lines, lines with control characters, lines longer than
    // kMaxEntryBytes and a repeat of the entry before are not kept. False when the file could not
    // be written; problems() then says why.
    bool add(const std::string& line);

    // Cuts the file to its newest kMaxEntries when it holds more. [at the end of the session]
    void finish();

    // What went wrong with the file so far, one line each, for warnings; empty when nothing did.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    // Reads the last kMaxReadBytes of an open file: its valid entries, and whether the file holds
    // more than they are (more than kMaxEntries, lines not kept, or a part not read).
    std::vector<std::string> readEntries(int fd, bool& longer);
    bool ensureFolder();
    void problem(const std::string& what, int error);

    std::string path_;
    bool writable_ = false;
    std::vector<std::string> entries_;
    std::string last_;
    std::vector<std::string> problems_;
};

} // namespace varnex::app
