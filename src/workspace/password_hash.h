#pragma once
// Argon2id password hashes in PHC strings, and random profile ids. The
// password is never part of any message these functions return.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::workspace {

// The hashing parameters of new credentials.
inline constexpr uint32_t kArgon2MemoryKiB = 19456;
inline constexpr uint32_t kArgon2Iterations = 2;
inline constexpr uint32_t kArgon2Lanes = 1;
inline constexpr size_t kArgon2SaltBytes = 16;
inline constexpr size_t kArgon2HashBytes = 32;

// A PHC string split into its fields; salt and hash stay in their base64 text.
struct PhcString {
    std::string algorithm;
    std::string version;  // empty when the string has no v= field
    std::vector<std::pair<std::string, std::string>> params;
    std::string salt;
    std::string hash;
};

// Parses "$id[$v=n][$k=v,...][$salt[$hash]]"; the error tells what is wrong.
Result<PhcString> parse_phc(std::string_view text);

// Hashes with a fresh 16-byte salt from the system random source.
Result<std::string> hash_password(std::string_view password);
// The same with a given salt (interoperability checks use a printable one).
Result<std::string> hash_password_with_salt(std::string_view password, std::string_view salt);

// True only when `encoded` is an Argon2 PHC string that the password matches;
// every other outcome, a foreign algorithm or refused parameters included, is
// a mismatch. The comparison runs in constant time.
bool password_matches(std::string_view encoded, std::string_view password);

// "local-" and a version 4 UUID in canonical lowercase form.
Result<std::string> new_profile_id();

}  // namespace ormalux::workspace
