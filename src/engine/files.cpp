/*
 * Replaces files atomically and reads small ones under a hard size cap. A write goes to a new
 * temporary file beside the target, is synced, then renamed over it, so a failure before the
 * rename leaves the old content in place. Temporary names carry the process id and a shared
 * counter, which keeps concurrent writers apart and lets a later write recognise leftovers of dead
 * processes.
 */
#include "engine/files.h"

#include "engine/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vantor {

namespace fs = std::filesystem;

namespace {

// Relaxed ordering is enough, since the threads need distinct numbers and nothing else. It
// restarts at 0 with the process, so a reused process id can meet an old name; the retry in
// write_file_atomic covers that.
std::atomic<uint64_t> g_temp_counter{0};

int sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;  // a write that accepts nothing would loop forever
        }
        // A write may take only part of the bytes; the rest goes round again.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Removes temporaries of this target left by processes that died mid-write. A temporary of a
// running process (or of this one) is left alone: it may be a write in progress.
void remove_stale_temporaries(const fs::path& dir, const std::string& target_name) {
    const std::string head = "." + target_name + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Beyond head and ".tmp" at least one character must remain. For the target "a.json",
        // ".a.json.12.3.tmp" leaves the middle "12.3", giving process id 12.
        if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        const std::string middle = name.substr(head.size(), name.size() - head.size() - 4);
        const auto dot = middle.find('.');
        // Accepts just digits, one dot and digits. At most nine digits may precede the dot, so
        // std::stol cannot overflow.
        if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size() ||
            middle.find_first_not_of("0123456789.") != std::string::npos ||
            middle.find('.', dot + 1) != std::string::npos || dot > 9) {
            continue;
        }
        const long pid = std::stol(middle.substr(0, dot));
        if (pid <= 0 || pid == ::getpid()) {
            continue;
        }
        // Signal 0 delivers nothing and only tests for the process. Any error but ESRCH, such as
        // EPERM, does not prove it gone, so the file stays.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlink(it->path().c_str());
        }
    }
}

}  // namespace

IoError IoError::from_errno(int err) {
    return IoError{IoErrorKind::os, err, std::system_category().message(err)};
}

uint64_t peek_temp_name_counter() {
    // Only a hint while other threads write: one of them may take this number first.
    return g_temp_counter.load(std::memory_order_relaxed);
}

Result<void, IoError> write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path dir = path.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return IoError::from_errno(ec.value());
    }
    const fs::path name = path.filename();
    // A path ending in a slash has an empty file name, and the dot names are directories, which a
    // file cannot replace.
    if (name.empty() || name == "." || name == "..") {
        return IoError{IoErrorKind::invalid_input, 0, "Missing file name"};
    }

    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict on the chained "+" form.
    std::string prefix = ".";
    prefix += name.native();
    prefix += '.';
    prefix += std::to_string(::getpid());
    prefix += '.';
    fs::path temp;
    int fd = -1;
    // Only a name already taken is worth another number; other errors return at once.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
        temp = dir / (prefix + std::to_string(n) + ".tmp");
        // O_EXCL makes the open fail on an existing entry, so another writer's temporary is never
        // reused.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            break;
        }
        if (errno != EEXIST) {
            return IoError::from_errno(errno);
        }
    }
    if (fd < 0) {
        return IoError{IoErrorKind::already_exists, 0, "No temporary file available"};
    }

    UniqueFd file(fd);
    if (int err = write_all(file.get(), bytes)) {
        file.close();
        ::unlink(temp.c_str());
        return IoError::from_errno(err);
    }
    // Synced before the rename; otherwise a crash could leave the target's name on data that had
    // not reached the disk.
    int err = sync_fd(file.get());
    const int close_err = file.close();
    if (err == 0) {
        err = close_err;  // a failed close can be the write-back error
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        return IoError::from_errno(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        err = errno;
        ::unlink(temp.c_str());
        return IoError::from_errno(err);
    }
    remove_stale_temporaries(dir, name.string());
    // The rename itself is made durable; failures here are ignored (the write already succeeded).
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        UniqueFd d(dfd);
        sync_fd(d.get());
    }
    return {};
}

Result<std::string, IoError> read_small_file(const fs::path& path) {
    // Non-blocking, so a named pipe in place of the file cannot hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return IoError::from_errno(errno);
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return IoError::from_errno(errno);
    }
    const IoError too_large{IoErrorKind::invalid_data, 0, "File is too large"};
    // An early refusal only. The size can grow after this test, and a pipe reports none, so the
    // loop below enforces the cap itself.
    if (st.st_size > static_cast<off_t>(kSmallFileCap)) {
        return too_large;
    }
    std::string content;
    // The extra byte tells a full file from a larger one: 65,536 bytes pass, while reading a
    // 65,537th gives the error.
    content.resize(kSmallFileCap + 1);
    size_t used = 0;
    while (used < content.size()) {
        const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IoError::from_errno(errno);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    if (used > kSmallFileCap) {
        return too_large;
    }
    content.resize(used);
    return content;
}

}  // namespace vantor
