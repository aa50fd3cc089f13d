#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace vantor {

enum class IoErrorKind {
    os,              // the operating system's error of the failing step (errno set)
    invalid_input,   // "Missing file name"
    already_exists,  // "No temporary file available"
    invalid_data,    // "File is too large"
    not_regular,     // "Not a regular file": a named pipe, device or socket in the file's place
};

inline constexpr const char* kNotRegularFile = "Not a regular file";

struct IoError {
    IoErrorKind kind = IoErrorKind::os;
    int os_errno = 0;
    std::string message;

    static IoError from_errno(int err);
    bool not_found() const { return kind == IoErrorKind::os && os_errno == ENOENT; }
    // Something other than a regular file is in the file's place (a directory included).
    bool not_regular() const {
        return kind == IoErrorKind::not_regular || (kind == IoErrorKind::os && os_errno == EISDIR);
    }
};

inline constexpr size_t kSmallFileCap = 65536;

// Replaces the file with exactly these bytes through a new 0600 temporary file in the same
// directory, a full sync, one rename and a directory sync. The target is never left partial.
// A symbolic link stays in place and the file it leads to is replaced instead (the temporary
// then lies in that file's folder). A directory or other special file in the target's place is
// refused before anything is written. After a successful write, temporaries of the same target
// left by dead processes are removed.
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Where a write to `path` lands: the path itself, or the end of its chain of symbolic links, each
// relative link target taken from the link's own folder. A dangling link gives the missing path
// it names, which the write creates. More than 40 links give ELOOP.
Result<std::filesystem::path, IoError> resolve_write_target(const std::filesystem::path& path);

// Opens the file with `flags` (O_CREAT allowed) without ever blocking on a named pipe or device
// and without becoming its controlling terminal, then refuses whatever is not a regular file: a
// directory with the system's EISDIR, anything else with "Not a regular file". Links are followed.
Result<UniqueFd, IoError> open_regular_file(const std::filesystem::path& path, int flags,
                                            mode_t mode = 0);

// NAME.damaged beside the file.
std::filesystem::path damaged_path(const std::filesystem::path& path);

// Before a save replaces a file that could not be read as what it should hold, copies its
// bytes to NAME.damaged beside it (replacing an earlier copy), so that the save loses nothing.
// A missing file, a directory or another special file has nothing to keep and succeeds; a file
// whose bytes cannot be copied fails, and the caller then leaves it in place.
Result<void, IoError> keep_damaged_file(const std::filesystem::path& path);

// Tells about a failed save on standard error with one line naming the file and the reason, and
// then stays silent about that file until a save of it has succeeded. `error` null: a success.
void report_save(const std::filesystem::path& path, const IoError* error);
template <class T>
void report_save(const std::filesystem::path& path, const Result<T, IoError>& result) {
    report_save(path, result.ok() ? nullptr : &result.error());
}

// The counter value the next temporary name will use.
uint64_t peek_temp_name_counter();

// The whole file, at most 65,536 bytes; larger gives "File is too large". Opened as by
// open_regular_file, so a pipe, device or directory is refused at once.
Result<std::string, IoError> read_small_file(const std::filesystem::path& path);

}  // namespace vantor
