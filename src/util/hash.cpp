/*
 * Turns bytes into lowercase hexadecimal digests through OpenSSL's EVP interface. One-shot and
 * incremental hashing end in the same encoder, and both SHA-256 paths share one algorithm object.
 * An incremental digest opens its context on construction, takes its pieces in order and is
 * finished by reading its text.
 */
#include "util/hash.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ormalux {

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, because a negative char would shift to a negative index. Byte 0xaf splits into
        // 10 and 15 and is written as "af".
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0f];
    }
    return out;
}

namespace {

// Looked up once: with EVP_sha256() every digest looks the algorithm up
// again, under a lock, which costs as much as hashing a short text.
const EVP_MD* sha256_algorithm() {
    static const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, sha256_algorithm(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return hex_lower(std::string_view(reinterpret_cast<const char*>(md), len));
}

Digest::Digest(const void* algorithm) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ ||
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), static_cast<const EVP_MD*>(algorithm), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        throw std::runtime_error("digest init failed");
    }
}

Digest::~Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Digest::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Digest::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising closes the context: it takes no further update without a new init.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(md), len));
}

Sha256::Sha256() : Digest(sha256_algorithm()) {}

Sha1::Sha1() : Digest(EVP_sha1()) {}

}  // namespace ormalux
