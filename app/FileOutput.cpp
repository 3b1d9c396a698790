// Writing bytes to a file descriptor whole.
#include "FileOutput.h"

#include <unistd.h>

#include <cerrno>

namespace varnex::app {

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 took no bytes and set no error, so errno is cleared to 0. This
        // lets the caller tell that case from a failed write, and the loop cannot spin on it.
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

} // namespace varnex::app
