#pragma once
#include <string>
#include <string_view>

namespace ormalux {

// Bytes as lowercase hexadecimal text.
std::string hex_lower(std::string_view bytes);
// SHA-256 of bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    std::string hex_digest();

private:
    void* ctx_;
};

}  // namespace ormalux
