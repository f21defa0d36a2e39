#pragma once
// Verification of minisign signatures (Ed25519, libsodium): the legacy form
// ("Ed", over the bytes themselves) and the prehashed form ("ED", over their
// BLAKE2b-512 digest), with the trusted comment's global signature checked
// too, so that the comment cannot be swapped.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::services::updater {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

// From the key line of a minisign public key ("RW..."), from the two-line
// .pub text, or from the base64 of that text (the form the
// program is configured with).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Checks `signature` (the .minisig text, or the base64 of it) over `bytes`.
// On success, the trusted comment's text. Errors say what failed: a malformed
// signature, another key, the signature over the bytes, the global signature.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature, std::string_view bytes);

// The same check over bytes that arrive in pieces. The prehashed form keeps
// only its running digest; the legacy form signs the bytes themselves, so it
// keeps them until finish().
class MinisignVerifier {
public:
    // The signature's form and key are checked here, before any byte.
    static Result<MinisignVerifier> start(const MinisignPublicKey& key, std::string_view signature);
    void update(std::string_view bytes);
    // The trusted comment's text once the bytes and the comment check out.
    Result<std::string> finish();

private:
    MinisignVerifier() = default;
    MinisignPublicKey key_;
    std::array<uint8_t, 64> signature_{};
    std::string comment_;
    std::vector<uint8_t> global_;
    bool prehashed_ = true;
    crypto_generichash_state blake2b_{};
    std::string legacy_bytes_;
};

}  // namespace ormalux::services::updater
