#include "base/files.h"

#include "base/fd_io.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

namespace vantor {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_temp_counter{0};

int sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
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
        if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        const std::string middle = name.substr(head.size(), name.size() - head.size() - 4);
        const auto dot = middle.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size() ||
            middle.find_first_not_of("0123456789.") != std::string::npos ||
            middle.find('.', dot + 1) != std::string::npos || dot > 9) {
            continue;
        }
        const long pid = std::stol(middle.substr(0, dot));
        if (pid <= 0 || pid == ::getpid()) {
            continue;
        }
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
    return g_temp_counter.load(std::memory_order_relaxed);
}

Result<fs::path, IoError> resolve_write_target(const fs::path& path) {
    fs::path current = path;
    for (int links = 0; links <= 40; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;  // the file itself, or a missing one the write creates
        }
        if (links == 40) {
            break;
        }
        std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
        ssize_t n = 0;
        while ((n = ::readlink(current.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<size_t>(n) == target.size()) {
            target.resize(target.size() * 2);  // the link changed since lstat
        }
        if (n < 0) {
            return IoError::from_errno(errno);
        }
        target.resize(static_cast<size_t>(n));
        fs::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return IoError::from_errno(ELOOP);
}

Result<UniqueFd, IoError> open_regular_file(const fs::path& path, int flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd) {
        return IoError::from_errno(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return IoError::from_errno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return IoError::from_errno(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return IoError{IoErrorKind::not_regular, 0, kNotRegularFile};
    }
    // Regular files never block; the flag is dropped so that nothing later depends on it.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) {
        ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

namespace {

// Replaces `target` (already resolved, never a link) with what `fill` writes into a fresh
// temporary beside it: full sync, one rename, directory sync. `fill` returns 0 or an errno.
template <class Fill>
Result<void, IoError> replace_through_temporary(const fs::path& target, Fill&& fill) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return IoError{IoErrorKind::invalid_input, 0, "Missing file name"};
    }
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A rename would put a file in place of whatever this is; it is not ours to replace.
        if (S_ISDIR(existing.st_mode)) {
            return IoError::from_errno(EISDIR);
        }
        return IoError{IoErrorKind::not_regular, 0, kNotRegularFile};
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return IoError::from_errno(ec.value());
    }

    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict on the chained "+" form.
    std::string prefix = ".";
    prefix += name.native();
    prefix += '.';
    prefix += std::to_string(::getpid());
    prefix += '.';
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 32; ++attempt) {
        const uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
        temp = dir / (prefix + std::to_string(n) + ".tmp");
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
    if (int err = fill(file.get())) {
        file.close();
        ::unlink(temp.c_str());
        return IoError::from_errno(err);
    }
    int err = sync_fd(file.get());
    const int close_err = file.close();
    if (err == 0) {
        err = close_err;  // a failed close can be the write-back error
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        return IoError::from_errno(err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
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

std::mutex g_report_lock;
// Files whose latest save failed and has been told about.
std::set<std::string> g_failed_saves;

}  // namespace

Result<void, IoError> write_file_atomic(const fs::path& path, std::string_view bytes) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return IoError{IoErrorKind::invalid_input, 0, "Missing file name"};
    }
    auto target = resolve_write_target(path);
    if (!target) {
        return std::move(target).error();
    }
    return replace_through_temporary(
        *target, [&](int fd) { return write_full(fd, bytes.data(), bytes.size()); });
}

fs::path damaged_path(const fs::path& path) {
    fs::path out = path;
    out += ".damaged";
    return out;
}

Result<void, IoError> keep_damaged_file(const fs::path& path) {
    auto source = open_regular_file(path, O_RDONLY);
    if (!source) {
        if (source.error().not_found() || source.error().not_regular()) {
            return {};
        }
        return std::move(source).error();
    }
    auto target = resolve_write_target(damaged_path(path));
    if (!target) {
        return std::move(target).error();
    }
    const int from = source->get();
    // Streamed, so a damaged file far larger than any valid one is kept whole.
    return replace_through_temporary(*target, [from](int to) {
        std::string buffer(65536, '\0');
        for (;;) {
            const ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            if (n == 0) {
                return 0;
            }
            if (int err = write_full(to, buffer.data(), static_cast<size_t>(n))) {
                return err;
            }
        }
    });
}

void report_save(const fs::path& path, const IoError* error) {
    std::lock_guard lock(g_report_lock);
    if (error == nullptr) {
        g_failed_saves.erase(path.native());
        return;
    }
    if (!g_failed_saves.insert(path.native()).second) {
        return;
    }
    // One write, so that the line is never interleaved with another thread's output.
    std::string line = "Vantor: could not save ";
    line += path.native();
    line += ": ";
    line += error->message;
    line += '\n';
    write_full(STDERR_FILENO, line.data(), line.size());
}

Result<std::string, IoError> read_small_file(const fs::path& path) {
    auto opened = open_regular_file(path, O_RDONLY);
    if (!opened) {
        return std::move(opened).error();
    }
    UniqueFd file = std::move(*opened);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return IoError::from_errno(errno);
    }
    const IoError too_large{IoErrorKind::invalid_data, 0, "File is too large"};
    if (st.st_size > static_cast<off_t>(kSmallFileCap)) {
        return too_large;
    }
    std::string content;
    content.resize(kSmallFileCap + 1);
    const ssize_t used = read_full(file.get(), content.data(), content.size());
    if (used < 0) {
        return IoError::from_errno(errno);
    }
    if (static_cast<size_t>(used) > kSmallFileCap) {
        return too_large;
    }
    content.resize(static_cast<size_t>(used));
    return content;
}

}  // namespace vantor
