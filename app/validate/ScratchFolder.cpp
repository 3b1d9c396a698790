// SPDX-License-Identifier: MIT
// A check's scratch folder (see Sandbox.h): made under the validator's temporary folder, and
// removed however a plug-in left it, without following a link or leaving its file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace varnex::validate {

namespace {

// A folder's identity, to know it again when climbing back to it through "..".
struct Identity {
    dev_t device;
    ino_t inode;
    std::string name; // in its parent
};

// Opens the folder `name` inside `parent` without following a link, after making it the owner's
// to read, enter and change (a plug-in may have taken those rights away). -1 when it cannot.
// The plug-in may swap the folder for a link at any moment, so the rights are given to the folder
// held open (through its descriptor's entry in /proc), never to whatever the name leads to.
int OpenFolder(int parent, const char* name) {
    const int held = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) {
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    chmod(self.c_str(), 0700);
    const int fd = openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(held);
    return fd;
}

// Removes every entry of the folder at `folder` that is no folder, and gives the name of the
// first folder in it (empty when it has none). False when an entry cannot be removed, or a folder
// in it is on another file system.
bool RemoveFilesIn(int folder, dev_t device, std::string& subfolder) {
    const int copy = dup(folder);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return false;
    }
    rewinddir(dir);
    bool removed = true;
    subfolder.clear();
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        struct stat info {};
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = false;
        } else if (!S_ISDIR(info.st_mode)) {
            removed = unlinkat(folder, name, 0) == 0 && removed;
        } else if (info.st_dev != device) {
            removed = false;
        } else if (subfolder.empty()) {
            subfolder = name;
        }
    }
    closedir(dir);
    return removed;
}

} // namespace

bool RemoveScratchFolder(const std::string& path) {
    // Depth first with one descriptor at a time: down into the first folder left, up through ".."
    // once a folder is empty, checking it is the folder it came from. No recursion, so a tree of
    // any depth is removed; nothing is reached through a link.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        const bool gone = errno == ENOENT;
        if (fd >= 0) {
            close(fd);
        }
        return gone;
    }
    const dev_t device = info.st_dev;
    std::vector<Identity> trail{{info.st_dev, info.st_ino, ""}};
    while (true) {
        std::string subfolder;
        if (!RemoveFilesIn(fd, device, subfolder)) {
            break;
        }
        if (!subfolder.empty()) {
            const int child = OpenFolder(fd, subfolder.c_str());
            if (child < 0 || fstat(child, &info) != 0 || info.st_dev != device) {
                if (child >= 0) {
                    close(child);
                }
                break;
            }
            close(fd);
            fd = child;
            trail.push_back({info.st_dev, info.st_ino, subfolder});
            continue;
        }
        if (trail.size() == 1) {
            close(fd);
            return rmdir(path.c_str()) == 0;
        }
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const Identity& above = trail[trail.size() - 2];
        if (parent < 0 || fstat(parent, &info) != 0 || info.st_dev != above.device || info.st_ino != above.inode) {
            if (parent >= 0) {
                close(parent);
            }
            break;
        }
        close(fd);
        fd = parent;
        if (unlinkat(fd, trail.back().name.c_str(), AT_REMOVEDIR) != 0) {
            break;
        }
        trail.pop_back();
    }
    close(fd);
    return false;
}

std::string RealTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::string MakeScratchFolder() {
    std::string pattern = RealTempFolder() + "/varnex-check-XXXXXX";
    // mkdtemp makes it with mode 0700.
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

} // namespace varnex::validate
