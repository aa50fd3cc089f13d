#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace vantor::test {

// Things that can stand where a regular file is expected.
enum class SpecialFile { named_pipe, directory, device };
inline constexpr SpecialFile kSpecialFiles[] = {SpecialFile::named_pipe, SpecialFile::directory,
                                                SpecialFile::device};

const char* special_file_name(SpecialFile kind);

// Puts `kind` at `path`: a named pipe with no writer, a directory holding one file (so that no
// rename can replace it), or a character device that reads zeros for ever. The device is a node
// of its own when this process may make one (CI runs as root), else a link to /dev/zero; the
// answer says which, so a test that writes can stay away from the system's device.
enum class Placed { own, system_device_link };
Placed place_special_file(const std::filesystem::path& path, SpecialFile kind);

// Whether `path` still holds what place_special_file put there.
bool special_file_intact(const std::filesystem::path& path, SpecialFile kind);

// The read error for `kind`: "Is a directory" or "Not a regular file".
std::string special_file_error(SpecialFile kind);

// Ends the test program with a message when its scope lasts longer than `limit`, so that a call
// that blocks for ever (an open of a named pipe) fails the run instead of hanging it.
class HangGuard {
  public:
    explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(10));
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

  private:
    std::mutex lock_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

// Sends this process's standard error to a file while it lives.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to standard error since the capture began.
    std::string text() const;

  private:
    std::filesystem::path file_;
    int saved_fd_ = -1;
};

}  // namespace vantor::test
