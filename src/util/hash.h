#pragma once
#include <string>
#include <string_view>

namespace ormalux {

// Bytes as lowercase hexadecimal text.
std::string hex_lower(std::string_view bytes);
// SHA-256 of bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// An incremental digest for data that arrives in pieces.
class Digest {
public:
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void update(std::string_view bytes);
    std::string hex_digest();

protected:
    explicit Digest(const void* algorithm);  // an EVP_MD

private:
    void* ctx_;
};

// SHA-256, as 64 lowercase hexadecimal digits.
class Sha256 : public Digest {
public:
    Sha256();
};

// SHA-1, as 40 lowercase hexadecimal digits: only to check names that others
// give by it (git's blob ids), never to protect anything of ours.
class Sha1 : public Digest {
public:
    Sha1();
};

}  // namespace ormalux
