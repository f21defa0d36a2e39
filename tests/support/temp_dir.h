#pragma once
// A fresh folder under the system temporary folder (or another root), removed
// at scope end.
#include <filesystem>
#include <random>
#include <string>

namespace ormalux::testing {

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& root) {
        std::random_device rd;
        path_ = root / ("ormalux-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// A root in memory, for a test that writes gigabytes: on the disk their
// writeback would hold up every other test's fsync for seconds.
inline std::filesystem::path memory_temp_root() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
}

}  // namespace ormalux::testing
