#pragma once
// A secret's bytes in a buffer of their own that is overwritten with zeros
// when it goes away, so that no copy of an API key outlives its use. Move-only:
// a move hands over the buffer itself, never a copy of the bytes.
#include <string.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::provider_keys {

// Overwrites the bytes in place (the compiler may not drop it), then empties.
inline void wipe(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    std::atomic_thread_fence(std::memory_order_seq_cst);
    s.clear();
}

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // Takes the bytes out of `source` and wipes it.
    static SecretText take(std::string& source) {
        SecretText out(source);
        wipe(source);
        return out;
    }
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { clear(); }

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void clear() {
        if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
        std::atomic_thread_fence(std::memory_order_seq_cst);
        bytes_.clear();
    }

private:
    std::vector<char> bytes_;
};

}  // namespace ormalux::services::provider_keys
