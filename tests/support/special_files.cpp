#include "support/special_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantor::test {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kZeroMajor = 1;
constexpr unsigned kZeroMinor = 5;

}  // namespace

const char* special_file_name(SpecialFile kind) {
    switch (kind) {
        case SpecialFile::named_pipe:
            return "named pipe";
        case SpecialFile::directory:
            return "directory";
        default:
            return "device";
    }
}

Placed place_special_file(const fs::path& path, SpecialFile kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case SpecialFile::named_pipe:
            if (::mkfifo(path.c_str(), 0600) != 0) {
                throw std::runtime_error("mkfifo failed");
            }
            return Placed::own;
        case SpecialFile::directory: {
            fs::create_directory(path);
            std::ofstream(path / "inner") << "keep";
            return Placed::own;
        }
        default:
            if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(kZeroMajor, kZeroMinor)) == 0) {
                // A node on a file system mounted without devices cannot be opened.
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    return Placed::own;
                }
                ::unlink(path.c_str());
            }
            fs::create_symlink("/dev/zero", path);
            return Placed::system_device_link;
    }
}

bool special_file_intact(const fs::path& path, SpecialFile kind) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    switch (kind) {
        case SpecialFile::named_pipe:
            return S_ISFIFO(st.st_mode);
        case SpecialFile::directory: {
            std::ifstream in(path / "inner");
            std::string text;
            in >> text;
            return S_ISDIR(st.st_mode) && text == "keep";
        }
        default:
            return S_ISCHR(st.st_mode) && major(st.st_rdev) == kZeroMajor &&
                   minor(st.st_rdev) == kZeroMinor;
    }
}

std::string special_file_error(SpecialFile kind) {
    return kind == SpecialFile::directory ? "Is a directory" : "Not a regular file";
}

HangGuard::HangGuard(std::string what, std::chrono::seconds limit)
    : watcher_([this, what = std::move(what), limit] {
          std::unique_lock lock(lock_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
              std::fprintf(stderr, "%s did not return within %lld s\n", what.c_str(),
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              std::_Exit(1);
          }
      }) {}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(lock_);
        done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
}

StderrCapture::StderrCapture() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vantor-stderr-XXXXXX";
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    file_ = templ;
    std::fflush(stderr);
    saved_fd_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    std::error_code ec;
    fs::remove(file_, ec);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace vantor::test
