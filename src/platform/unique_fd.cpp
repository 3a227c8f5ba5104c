/*
 * Holds the one place where an owned descriptor is closed.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace narvo::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

} // namespace narvo::platform
