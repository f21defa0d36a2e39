/*
 * Fetches the round-trip key material from the secret store, or creates it when the store has
 * none. One lock spans the lookup and the write. The store holds hexadecimal text while callers
 * get raw bytes, and failures come back as Backend errors.
 */
#include "services/privacy_filter/map_key.h"

#include <openssl/rand.h>

#include <mutex>

#include "util/hash.h"
#include "util/text.h"

namespace ormalux::services::privacy_filter {
namespace {

Err<secrets::SecretError> failed(std::string why, bool no_answer = false) {
    return {secrets::SecretError{secrets::SecretError::Kind::Backend, "roundtrip key: " + why, no_answer}};
}

Result<std::string, secrets::SecretError> decode(const std::string& hex) {
    // Checked first, so that index 2 * i + 1, at most 63, stays inside the text. The digits "1f"
    // give 1 * 16 + 15 = 31.
    if (hex.size() != 64) return failed("the stored key material is malformed");
    std::string out(32, '\0');
    for (size_t i = 0; i < 32; ++i) {
        int hi = hex_digit_value(hex[2 * i]), lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return failed("the stored key material is malformed");
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace

Result<std::string, secrets::SecretError> roundtrip_key_material(secrets::SecretStore& store) {
    // Two first uses at once must not each create a key: the later write
    // would make the maps stored under the earlier one unreadable.
    static std::mutex creating;
    std::lock_guard lock(creating);
    auto stored = store.read(kRoundtripKeyTarget);
    if (stored) return decode(*stored);
    // Only a definite "not found" leads to a new key; after another error an existing key might be
    // overwritten.
    if (!stored.error().not_found()) return failed(stored.error().message, stored.error().no_answer);
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return failed("the random source failed");
    std::string material(reinterpret_cast<const char*>(bytes), sizeof bytes);
    auto written = store.write(kRoundtripKeyTarget, "Ormalux privacy filter round-trip key", hex_lower(material));
    // Unstored material is not handed out, since maps sealed under it could not be opened later.
    if (!written) return failed(written.error().message, written.error().no_answer);
    return material;
}

}  // namespace ormalux::services::privacy_filter
