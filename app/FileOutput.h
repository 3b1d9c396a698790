// Writing bytes to a file descriptor whole.
#pragma once

#include <string_view>

namespace varnex::app {

// Writes all of `bytes` to `fd`, going on after a signal interrupted a write and after a short
// write. False (errno set by the failed write, or 0 when the file took no bytes) when the rest
// cannot be written; what was written before stays written.
bool WriteAll(int fd, std::string_view bytes);

} // namespace varnex::app
