#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes a file (creating parent directories) and returns its path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
// Names of the entries of a directory, sorted.
std::string list_dir(const std::filesystem::path& dir);

}  // namespace vantor::test
