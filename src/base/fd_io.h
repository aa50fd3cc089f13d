#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vantor {

// Whole-buffer reads and writes on a blocking descriptor. Each call is async-signal-safe (only
// read(2), pread(2), write(2) and errno), so the forked shepherd may use them too.

// Reads until `size` bytes have arrived or the input ends, retrying interrupted reads.
// The number of bytes read (less than `size` only at the end), or -1 with errno set.
ssize_t read_full(int fd, void* buffer, size_t size) noexcept;

// The same from `offset` with pread(2); the file position is left alone.
ssize_t pread_full(int fd, void* buffer, size_t size, off_t offset) noexcept;

// Writes all `size` bytes, retrying interrupted and short writes; a write that accepts nothing
// fails with EIO (it would loop for ever). 0, or the errno of the failure.
int write_full(int fd, const void* data, size_t size) noexcept;

}  // namespace vantor
