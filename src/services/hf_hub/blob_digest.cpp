/*
 * Computes blob digests in two ways: file_digest reads a finished file in one pass, while
 * TrailingHasher follows a file that is still being written. In the second, the writing thread
 * publishes its byte count through advance, and run, on its own thread, hashes up to that count.
 * finish fixes the end and blocks until run reports. The mutex guards the counts and flags but not
 * the hash state, which run alone touches until done_ is set and finish may read it.
 */
#include "services/hf_hub/blob_digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/sys.h"

namespace ormalux::services::hf_hub {
namespace {

// Bytes read back at a time; the hasher is woken once per step.
constexpr uint64_t kHashStep = 1u << 20;

}  // namespace

Result<std::string, int> file_digest(const std::filesystem::path& file, const std::string& name) {
    auto fd = sys::open_regular(file, O_RDONLY);
    if (!fd) return Err{fd.error().code};
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return Err{errno};
    Sha256 sha256;
    Sha1 sha1;
    Digest& digest = name.size() == 64 ? static_cast<Digest&>(sha256) : sha1;
    // Git hashes this header before the content, so the size must be known up front: a 5-byte file
    // starts with "blob 5" and a NUL. The NUL is built as a string of length 1 because a "\0"
    // literal would append nothing.
    if (name.size() != 64) digest.update("blob " + std::to_string(st.st_size) + std::string(1, '\0'));
    std::vector<char> buf(kHashStep);
    for (off_t at = 0; at < st.st_size;) {
        ssize_t n = sys::retry([&] { return ::pread(fd->get(), buf.data(), buf.size(), at); });
        if (n < 0) return Err{errno};
        if (n == 0) break;  // shrunk meanwhile: the digest tells
        digest.update(std::string_view(buf.data(), static_cast<size_t>(n)));
        at += n;
    }
    return digest.hex_digest();
}

TrailingHasher::TrailingHasher(UniqueFd read_fd) : fd_(std::move(read_fd)), thread_([this] { run(); }) {}

TrailingHasher::~TrailingHasher() {
    {
        std::lock_guard lock(mu_);
        // The stop outranks unread bytes, so dropping the hasher does not hash the rest. The join
        // that follows keeps run from using destroyed members.
        stop_ = true;
    }
    more_.notify_one();
    thread_.join();
}

void TrailingHasher::advance(uint64_t bytes) {
    bool step;
    {
        std::lock_guard lock(mu_);
        // True when the count crosses a step boundary: going from 1,000,000 to 1,060,000 passes
        // 1,048,576, so the quotient goes from 0 to 1.
        step = bytes / kHashStep != written_ / kHashStep;
        written_ = bytes;
    }
    if (step) more_.notify_one();
}

Result<std::string, int> TrailingHasher::finish(uint64_t total) {
    std::unique_lock lock(mu_);
    // Setting the target releases the last partial step. After an earlier read failure done_ is
    // already set, and the wait below returns at once.
    written_ = target_ = total;
    more_.notify_one();
    done_cv_.wait(lock, [&] { return done_; });
    if (error_) return Err{error_};
    return sha_.hex_digest();
}

void TrailingHasher::run() {
    std::vector<char> buf(kHashStep);
    uint64_t at = 0;
    std::unique_lock lock(mu_);
    for (;;) {
        more_.wait(lock, [&] {
            // With at = 1,048,576 and written_ = 1,500,000 both quotients are 1, so the tail of
            // 451,424 bytes waits until finish sets target_.
            return stop_ || at == target_ || written_ / kHashStep > at / kHashStep ||
                   (target_ != UINT64_MAX && at < written_);
        });
        if (stop_) return;
        if (at == target_) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(written_ - at, buf.size()));
        // Reading and hashing run unlocked, so advance is not held up by them.
        lock.unlock();
        ssize_t n = sys::retry([&] { return ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(at)); });
        // Reading nothing below written_ means the file is shorter than reported; errno is not set
        // then, so EIO stands in. The value is saved before later calls can change errno.
        int e = n < 0 ? errno : EIO;
        if (n > 0) sha_.update(std::string_view(buf.data(), static_cast<size_t>(n)));
        lock.lock();
        if (n <= 0) {
            error_ = e;
            break;
        }
        at += static_cast<uint64_t>(n);
    }
    done_ = true;
    done_cv_.notify_all();
}

}  // namespace ormalux::services::hf_hub
