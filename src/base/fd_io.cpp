/*
 * Moves whole buffers in loops that count the bytes already done and ask the kernel for just the
 * remainder, with no state kept between calls.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vantor {

ssize_t read_full(int fd, void* buffer, size_t size) noexcept {
    char* const bytes = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already stored are not reported: a failure after 10 of 16 bytes still gives
            // -1.
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

ssize_t pread_full(int fd, void* buffer, size_t size, off_t offset) noexcept {
    char* const bytes = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        // The offset moves with `got`: from offset 100 with 30 bytes in, the next call reads at
        // 130.
        const ssize_t n = ::pread(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int write_full(int fd, const void* data, size_t size) noexcept {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        // After 3 of 10 bytes are accepted, the next write starts at byte 3 with 7 left.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace vantor
