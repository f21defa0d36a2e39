/*
 * Makes and checks Argon2 password hashes in PHC text and builds random profile ids. Hashing draws
 * a fresh salt and lets the argon2 library encode salt, cost parameters and hash into one string.
 * Checking first runs that string through parse_phc to learn the algorithm, then hands the whole
 * text to the library, which takes the costs from it; hashes made with other costs therefore still
 * verify.
 */
#include "workspace/password_hash.h"

#include <argon2.h>

#include "util/hash.h"
#include "util/random.h"

namespace ormalux::workspace {

namespace {

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_b64_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_value_char(char c) { return is_b64_char(c) || c == '.' || c == '-'; }

// An empty text passes, so callers that need at least one character test for that themselves.
bool all_of(std::string_view s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result has at least one element. The parts are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Unpadded base64 of PHC strings: every length but 1 modulo 4 decodes.
bool is_phc_b64(std::string_view s) { return s.size() % 4 != 1 && all_of(s, is_b64_char); }

}  // namespace

Result<PhcString> parse_phc(std::string_view text) {
    if (text.empty()) return err("password hash string is empty");
    if (text.front() != '$') return err("password hash string must begin with '$'");
    auto fields = split(text.substr(1), '$');
    PhcString phc;
    // `i` moves on only when a field is taken, so an absent optional field leaves its text to the
    // next test. "$argon2id$m=8$abcd" has no version: "m=8" falls through to the parameters,
    // "abcd" becomes the salt and the hash stays empty.
    size_t i = 0;
    phc.algorithm = std::string(fields[i++]);
    if (phc.algorithm.empty() || phc.algorithm.size() > 32 || !all_of(phc.algorithm, is_id_char)) {
        return err("invalid algorithm identifier");
    }
    if (i < fields.size() && fields[i].starts_with("v=")) {
        std::string_view v = fields[i++].substr(2);
        if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos)
            return err("invalid version field");
        phc.version = std::string(v);
    }
    // An '=' marks parameters, as unpadded base64 has none. A padded salt such as "YWJjZA==" is
    // therefore read as a parameter and refused for the capitals in its name.
    if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
        for (std::string_view pair : split(fields[i++], ',')) {
            size_t eq = pair.find('=');
            if (eq == std::string_view::npos) return err("invalid parameter: missing '='");
            std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (name.empty() || name.size() > 32 || !all_of(name, is_id_char)) return err("invalid parameter name");
            if (!all_of(value, is_value_char)) return err("invalid parameter value");
            for (const auto& [seen, unused] : phc.params) {
                if (seen == name) return err("duplicate parameter");
            }
            phc.params.emplace_back(name, value);
        }
    }
    if (i < fields.size()) {
        phc.salt = std::string(fields[i++]);
        if (!is_phc_b64(phc.salt)) return err("invalid salt encoding");
    }
    // An empty salt field is accepted, an empty hash field is not: "$argon2id$" parses,
    // "$argon2id$abcd$" fails.
    if (i < fields.size()) {
        phc.hash = std::string(fields[i++]);
        if (phc.hash.empty() || !is_phc_b64(phc.hash)) return err("invalid hash encoding");
    }
    if (i < fields.size()) return err("too many fields in password hash string");
    return phc;
}

Result<std::string> hash_password_with_salt(std::string_view password, std::string_view salt) {
    std::string encoded(argon2_encodedlen(kArgon2Iterations, kArgon2MemoryKiB, kArgon2Lanes,
                                          static_cast<uint32_t>(salt.size()), kArgon2HashBytes, Argon2_id),
                        '\0');
    int rc = argon2id_hash_encoded(kArgon2Iterations, kArgon2MemoryKiB, kArgon2Lanes, password.data(), password.size(),
                                   salt.data(), salt.size(), kArgon2HashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return err(argon2_error_message(rc));
    // The library ends its text with a NUL inside the buffer; cutting there keeps the NUL out of
    // the stored hash.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

Result<std::string> hash_password(std::string_view password) {
    // 16 salt bytes encode to 22 characters and 32 hash bytes to 43; neither length is 1 modulo 4,
    // so parse_phc accepts both.
    ORMA_ASSIGN_OR_RETURN(auto salt, random_bytes(kArgon2SaltBytes));
    return hash_password_with_salt(password, salt);
}

bool password_matches(std::string_view encoded, std::string_view password) {
    auto phc = parse_phc(encoded);
    if (!phc) return false;
    argon2_type type;
    if (phc->algorithm == "argon2id")
        type = Argon2_id;
    else if (phc->algorithm == "argon2i")
        type = Argon2_i;
    else if (phc->algorithm == "argon2d")
        type = Argon2_d;
    else
        return false;
    std::string text(encoded);  // argon2_verify wants a terminated string
    return argon2_verify(text.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

Result<std::string> new_profile_id() {
    ORMA_ASSIGN_OR_RETURN(auto bytes, random_bytes(16));
    std::string& b = bytes;
    // The high half of byte 6 becomes the version digit: 0xA7 turns into 0x47.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become the variant 10: 0xFF turns into 0xBF, so the fourth group
    // starts with 8, 9, a or b.
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    std::string hex = hex_lower(b);
    return "local-" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

}  // namespace ormalux::workspace
