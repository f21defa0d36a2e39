/*
 * Reads minisign keys and signatures and checks bytes against them with libsodium. Both kinds of
 * text take the same path: a base64 wrapping is removed if present, the text is cut into lines,
 * and the decoded line is cut at fixed offsets into algorithm, key id and payload. A verifier is
 * driven in the order start, update for each piece, finish, and verify_minisign runs that sequence
 * over one buffer. The verdict comes only from finish, so bytes given to update still count as
 * unverified.
 */
#include "services/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ormalux::services::updater {
namespace {

Result<std::vector<uint8_t>> base64(std::string_view text) {
    // Empty text is no bytes; libsodium's decoder must not see the null
    // buffer an empty output would hand it.
    if (text.empty()) return std::vector<uint8_t>{};
    // Four base64 characters carry at most three bytes, so a buffer as long as the text is large
    // enough; it is cut to the decoded length below.
    std::vector<uint8_t> out(text.size());
    size_t len = 0;
    // Line breaks and spaces are skipped. With no end pointer given, libsodium also fails when
    // characters are left over, so trailing junk is an error.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n ", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return err("not base64");
    out.resize(len);
    return out;
}

// The views point into `text`, so its owner must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The text itself when it holds the minisign lines, else the text it is the
// base64 of.
Result<std::string> unwrap(std::string_view text, std::string_view first_line_prefix) {
    if (text.substr(0, first_line_prefix.size()) == first_line_prefix) return std::string(text);
    auto decoded = base64(text);
    if (!decoded) return err("neither minisign text nor its base64");
    return std::string(decoded->begin(), decoded->end());
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    if (sodium_init() < 0) return err("libsodium could not start");
    std::string whole(text);
    // The bytes 'E' and 'd' encode to "RW", which is how a bare key line is told from the wrapped
    // or two-line text.
    if (whole.rfind("RW", 0) != 0) {
        auto unwrapped = unwrap(text, "untrusted comment:");
        ORMA_TRY_WITH(unwrapped, "public key: ");
        auto lines = lines_of(*unwrapped);
        if (lines.size() < 2) return err("public key: the key line is missing");
        whole = std::string(lines[1]);
    }
    auto raw = base64(whole);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size is tested first so that the
    // indexing and the copies below stay in bounds.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return err("public key: not an Ed25519 minisign key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignVerifier> MinisignVerifier::start(const MinisignPublicKey& key, std::string_view signature) {
    if (sodium_init() < 0) return err("libsodium could not start");
    auto text = unwrap(signature, "untrusted comment:");
    ORMA_TRY_WITH(text, "signature: ");
    auto lines = lines_of(*text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || lines[2].substr(0, kTrusted.size()) != kTrusted)
        return err("signature: not a minisign signature with a trusted comment");
    auto sig = base64(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!sig || sig->size() != 74) return err("signature: malformed signature line");
    MinisignVerifier v;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        v.prehashed_ = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        v.prehashed_ = false;
    else
        return err("signature: unknown algorithm");
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return err("signature: made with another key");
    v.key_ = key;
    std::memcpy(v.signature_.data(), sig->data() + 10, 64);
    v.comment_ = std::string(lines[2].substr(kTrusted.size()));
    // Read now, checked after the bytes, in the order the one-piece check has.
    auto global = base64(lines[3]);
    if (global) v.global_ = std::move(*global);
    // Unkeyed, with the 64-byte output length that finish() must ask for again.
    if (v.prehashed_) crypto_generichash_init(&v.blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX);
    return v;
}

void MinisignVerifier::update(std::string_view bytes) {
    if (prehashed_)
        crypto_generichash_update(&blake2b_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    else
        legacy_bytes_.append(bytes);
}

// Closes the running hash, so it is called once, after the last update().
Result<std::string> MinisignVerifier::finish() {
    int verified;
    if (prehashed_) {
        uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&blake2b_, digest, sizeof digest);
        verified = crypto_sign_verify_detached(signature_.data(), digest, sizeof digest, key_.key.data());
    } else {
        verified =
            crypto_sign_verify_detached(signature_.data(), reinterpret_cast<const uint8_t*>(legacy_bytes_.data()),
                                        legacy_bytes_.size(), key_.key.data());
    }
    if (verified != 0) return err("signature: does not match the downloaded bytes");
    if (global_.size() != 64) return err("signature: malformed trusted-comment signature");
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // "trusted comment: " prefix, so a 20-byte comment is checked as 84 bytes.
    std::vector<uint8_t> signed_comment(signature_.begin(), signature_.end());
    signed_comment.insert(signed_comment.end(), comment_.begin(), comment_.end());
    if (crypto_sign_verify_detached(global_.data(), signed_comment.data(), signed_comment.size(), key_.key.data()) != 0)
        return err("signature: the trusted comment's signature does not match");
    return comment_;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature, std::string_view bytes) {
    ORMA_ASSIGN_OR_RETURN(auto verifier, MinisignVerifier::start(key, signature));
    verifier.update(bytes);
    return verifier.finish();
}

}  // namespace ormalux::services::updater
