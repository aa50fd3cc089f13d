#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/result.h"

namespace vantor {

enum class IoErrorKind {
    os,              // the operating system's error of the failing step (errno set)
    invalid_input,   // "Missing file name"
    already_exists,  // "No temporary file available"
    invalid_data,    // "File is too large"
};

struct IoError {
    IoErrorKind kind = IoErrorKind::os;
    int os_errno = 0;
    std::string message;

    static IoError from_errno(int err);
    bool not_found() const { return kind == IoErrorKind::os && os_errno == ENOENT; }
};

inline constexpr size_t kSmallFileCap = 65536;

// Replaces the file with exactly these bytes through a new 0600 temporary file in the same
// directory, a full sync, one rename and a directory sync. The target is never left partial.
// After a successful write, temporaries of the same target left by dead processes are removed.
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The counter value the next temporary name will use.
uint64_t peek_temp_name_counter();

// The whole file, at most 65,536 bytes; larger gives "File is too large".
Result<std::string, IoError> read_small_file(const std::filesystem::path& path);

}  // namespace vantor
