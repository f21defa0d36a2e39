#pragma once
// The digest a blob's name in the hub cache states, of the file's bytes: the
// SHA-256 of a 64-digit name (an LFS blob), git's blob id of a 40-digit one
// (SHA-1 of "blob <size>" NUL and the bytes). Failures are errno values.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "util/hash.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux::services::hf_hub {

// The hex digest `name` states, of `file` as it is now.
Result<std::string, int> file_digest(const std::filesystem::path& file, const std::string& name);

// Hashes a blob (SHA-256) on a thread of its own while a download writes it,
// reading back what was written (from the page cache): the download's thread
// no longer spends half its time in SHA-256, and the digest is that of the
// bytes the file holds. It is woken once per step of a MiB, not per piece: a
// wake-up and a read per 16 KiB piece cost more than the hashing.
class TrailingHasher {
public:
    explicit TrailingHasher(UniqueFd read_fd);
    ~TrailingHasher();
    TrailingHasher(const TrailingHasher&) = delete;
    TrailingHasher& operator=(const TrailingHasher&) = delete;

    // The file now holds `bytes` bytes.
    void advance(uint64_t bytes);
    // The hex digest of the first `total` bytes once they are hashed, or the
    // errno of a failed read.
    Result<std::string, int> finish(uint64_t total);

private:
    void run();

    UniqueFd fd_;
    Sha256 sha_;
    std::mutex mu_;
    std::condition_variable more_, done_cv_;
    uint64_t written_ = 0, target_ = UINT64_MAX;
    bool stop_ = false, done_ = false;
    int error_ = 0;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace ormalux::services::hf_hub
