/*
 * Keeps string maps in encrypted files, one for each session and turn, and beside them one record
 * of known values for each session. Storing turns a map into JSON text, seals it with AES-256-GCM
 * and writes the file; loading takes the same steps backwards. A record carries the digests of the
 * turn maps it belongs to, and loading ignores it once they differ from the digests the caller
 * passes. The cache, guarded by a mutex, remembers one opened record together with its sealed
 * bytes, so an unchanged file need not be decrypted again.
 */
#include "services/privacy_filter/map_store.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "records/json/parse.h"
#include "records/json/scalar_text.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/sys.h"

namespace ormalux::services::privacy_filter {
namespace {

using Kind = RoundtripStoreError::Kind;

// A sealed file is the nonce, the ciphertext and the tag in that order. The ciphertext is as long
// as the plaintext, so 100 bytes of JSON make a file of 12 + 100 + 16 = 128 bytes.
constexpr size_t kNonce = 12, kTag = 16;
// The cipher's one failure text; it never says why, by design.
constexpr std::string_view kCipherFailure = "aead failure";

Err<RoundtripStoreError> fail(Kind kind, std::string detail) { return {RoundtripStoreError{kind, std::move(detail)}}; }

// Session and turn ids name one plain file inside the store's folder: no
// separators, no drive colon, no NUL or other control characters (a NUL
// would silently cut the name short).
Status<RoundtripStoreError> check_id(std::string_view id, std::string_view what) {
    // Without the cast, a platform with signed char would see the bytes of non-ASCII characters as
    // negative, and the test against 0x20 would refuse them.
    for (char ch : id) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            return fail(Kind::Io, std::string(what) + " must not contain '/', '\\', ':' or control characters");
        }
    }
    return Unit{};
}

Status<RoundtripStoreError> check_ids(std::string_view session_id, std::string_view turn_id) {
    ORMA_TRY(check_id(session_id, "sessionId"));
    return check_id(turn_id, "turnId");
}

// Frees the context on every way out of a function. Creation can fail and leave a null pointer,
// which the free call accepts, so users test ctx before their first cipher call.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string RoundtripStoreError::text() const {
    switch (kind) {
        case Kind::KeyDerivation:
            return "key_derivation: " + detail;
        case Kind::Serialize:
            return "serialize: " + detail;
        case Kind::Encrypt:
            return "encrypt: " + detail;
        case Kind::Decrypt:
            return "decrypt: " + detail;
        case Kind::Io:
            return "io: " + detail;
        case Kind::NotFound:
            return "not_found";
    }
    // Reached only when kind holds a value outside the enumeration. Leaving out a default case
    // lets the compiler warn when a new kind has no text.
    return "not_found";
}

Result<std::filesystem::path> roundtrip_base_dir(const AppHandle& app) {
    std::filesystem::path data = app.data_dir();
    // Joining an empty path with "vault" would give a relative path, and the maps would land in
    // the current working directory.
    if (data.empty()) return err("app_data_dir: the data folder cannot be resolved");
    return data / "vault";
}

// Only joins the parts: session "s1" and turn "t2" give scrubber-roundtrip/s1-t2.json. The ids
// must have passed check_id before, or come from a listing of the folder, because a separator in
// them would lead elsewhere.
std::filesystem::path roundtrip_map_path(const std::filesystem::path& base, std::string_view session_id,
                                         std::string_view turn_id) {
    std::string name(session_id);
    name += '-';
    name += turn_id;
    name += ".json";
    return base / "scrubber-roundtrip" / name;
}

Result<std::string, RoundtripStoreError> derive_turn_key(std::string_view key_material, std::string_view profile_id) {
    // The salt is not stored in the file, so it has to come out the same from the profile id each
    // time. The first 16 bytes are used and a shorter id is padded with zeros: "p1" gives its two
    // bytes and fourteen zeros.
    unsigned char salt[16] = {0};
    for (size_t i = 0; i < profile_id.size() && i < 16; ++i) salt[i] = static_cast<unsigned char>(profile_id[i]);
    unsigned char key[32];
    // Two passes over 19456 KiB with one lane. These numbers are part of the key as much as the
    // inputs are: change one, and maps sealed before the change no longer open.
    int rc =
        argon2id_hash_raw(2, 19456, 1, key_material.data(), key_material.size(), salt, sizeof salt, key, sizeof key);
    if (rc != ARGON2_OK) return fail(Kind::KeyDerivation, std::string("derive: ") + argon2_error_message(rc));
    return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

namespace {

// `plaintext` encrypted under `key`, as a whole file's content.
Result<std::string, RoundtripStoreError> seal(std::string_view key, std::string_view plaintext) {
    unsigned char nonce[kNonce];
    // A nonce must never repeat under one key; without randomness nothing is
    // written at all.
    if (RAND_bytes(nonce, sizeof nonce) != 1) return fail(Kind::Encrypt, "random source failed");

    // GCM adds no padding, so the exact size is known beforehand and the cipher can write straight
    // into its place in the blob.
    std::string blob(kNonce + plaintext.size() + kTag, '\0');
    std::copy(nonce, nonce + kNonce, blob.begin());
    CipherCtx c;
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    int len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. The tag exists only after the final step. The key must hold 32 bytes, as the
    // cipher reads that many whatever the view's length. The chain stops at the first call that
    // fails.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, out + kNonce, &len, bytes(plaintext), static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, out + kNonce + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plaintext.size()) == 1;
    if (!ok) return fail(Kind::Encrypt, std::string(kCipherFailure));
    return blob;
}

// Answers the sealed bytes as written.
Result<std::string, RoundtripStoreError> write_sealed(const std::filesystem::path& path, std::string_view key,
                                                      std::string_view plaintext) {
    // Sealing comes before any work on the disk, so a failed encryption leaves folders and an
    // earlier file as they were.
    ORMA_ASSIGN_OR_RETURN(std::string blob, seal(key, plaintext));
    std::error_code ec;
    create_private_directories(path.parent_path(), ec);
    if (ec) return fail(Kind::Io, "mkdir: " + ec.message());
    auto written = write_file_atomic(path, blob);
    if (!written) return fail(Kind::Io, "write: " + written.error());
    return blob;
}

// The file's content; not_found when there is none.
Result<std::string, RoundtripStoreError> read_sealed(const std::filesystem::path& path) {
    // Asking for the file's status first tells a missing file from one that cannot be read.
    // ENOTDIR means that a parent in the path is a plain file, so there can be no map below it
    // either.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(Kind::NotFound, {});
        return fail(Kind::Io, "read: " + sys::errno_text(errno));
    }
    auto blob = read_file(path);
    if (!blob) return fail(Kind::Io, "read: " + blob.error());
    // A blob of 12 to 27 bytes passes here and is refused in open_sealed, with the general cipher
    // failure.
    if (blob->size() < kNonce) return fail(Kind::Decrypt, "blob too short for nonce");
    return std::move(blob).value();
}

Result<std::string, RoundtripStoreError> open_sealed(std::string_view key, const std::string& blob) {
    // Must come before the subtraction, which is unsigned and would wrap round to a huge size for
    // a blob of 20 bytes. Exactly 28 bytes is valid and holds an empty plaintext.
    if (blob.size() < kNonce + kTag) return fail(Kind::Decrypt, std::string(kCipherFailure));
    size_t n = blob.size() - kNonce - kTag;
    std::string plaintext(n, '\0');
    const unsigned char* in = bytes(blob);
    // A copy, because the control call takes a pointer to non-const data.
    std::string tag = blob.substr(kNonce + n);
    CipherCtx c;
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    // The update step already writes plaintext, but only the final step compares the tag. The tag
    // must therefore be set before it, and the plaintext may be returned only when the whole chain
    // has succeeded. A wrong key and an altered file both end in the same failure.
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), in) == 1 &&
              EVP_DecryptUpdate(c.ctx, out, &len, in + kNonce, static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, out + len, &len) == 1;
    if (!ok) return fail(Kind::Decrypt, std::string(kCipherFailure));
    return plaintext;
}

Result<RoundtripMap, RoundtripStoreError> string_map(const json::Value& value) {
    if (!value.is_object()) return fail(Kind::Serialize, "invalid type: expected a map of strings");
    RoundtripMap map;
    for (const auto& [k, v] : value.as_object()) {
        // One value that is not a string fails the whole map. The message names the key and leaves
        // the value out.
        if (!v.is_string()) return fail(Kind::Serialize, "invalid type: expected a string value for key " + k);
        map.emplace(k, v.as_string());
    }
    return map;
}

Result<RoundtripMap, RoundtripStoreError> open_map(std::string_view key, const std::string& blob) {
    ORMA_ASSIGN_OR_RETURN(const std::string plaintext, open_sealed(key, blob));
    auto parsed = json::parse(plaintext);
    if (!parsed) return fail(Kind::Serialize, parsed.error());
    return string_map(*parsed);
}

}  // namespace

Status<RoundtripStoreError> store_roundtrip_map(const std::filesystem::path& base, std::string_view session_id,
                                                std::string_view turn_id, std::string_view key_material,
                                                std::string_view profile_id, const RoundtripMap& map) {
    // store_roundtrip_map_with_key checks the ids again; checking here as well refuses a bad id
    // before the costly key derivation.
    ORMA_TRY(check_ids(session_id, turn_id));
    ORMA_ASSIGN_OR_RETURN(const std::string key, derive_turn_key(key_material, profile_id));
    ORMA_TRY(store_roundtrip_map_with_key(base, session_id, turn_id, key, map));
    return Unit{};
}

Result<std::string, RoundtripStoreError> store_roundtrip_map_with_key(const std::filesystem::path& base,
                                                                      std::string_view session_id,
                                                                      std::string_view turn_id, std::string_view key,
                                                                      const RoundtripMap& map) {
    ORMA_TRY(check_ids(session_id, turn_id));
    ORMA_ASSIGN_OR_RETURN(const std::string blob,
                          write_sealed(roundtrip_map_path(base, session_id, turn_id), key, compact_string_map(map)));
    // The digest covers the sealed bytes, as stored_map_digests computes it from the file. Each
    // seal draws a new nonce, so storing the same map again gives another digest.
    return sha256_hex(blob);
}

Result<RoundtripMap, RoundtripStoreError> load_roundtrip_map(const std::filesystem::path& base,
                                                             std::string_view session_id, std::string_view turn_id,
                                                             std::string_view key_material,
                                                             std::string_view profile_id) {
    ORMA_TRY(check_ids(session_id, turn_id));
    // The file is read before the key is derived, so a turn without a map answers not_found
    // without the cost of Argon2.
    ORMA_ASSIGN_OR_RETURN(const std::string blob, read_sealed(roundtrip_map_path(base, session_id, turn_id)));
    ORMA_ASSIGN_OR_RETURN(const std::string key, derive_turn_key(key_material, profile_id));
    return open_map(key, blob);
}

Result<RoundtripMap, RoundtripStoreError> load_roundtrip_map_with_key(const std::filesystem::path& base,
                                                                      std::string_view session_id,
                                                                      std::string_view turn_id, std::string_view key) {
    ORMA_TRY(check_ids(session_id, turn_id));
    ORMA_ASSIGN_OR_RETURN(const std::string blob, read_sealed(roundtrip_map_path(base, session_id, turn_id)));
    return open_map(key, blob);
}

Result<std::vector<std::string>, RoundtripStoreError> stored_map_turns(const std::filesystem::path& base,
                                                                       std::string_view session_id) {
    std::vector<std::string> turns;
    // No map can be stored under an id that check_id refuses, so the answer is an empty list and
    // not an error. A missing folder is treated the same way below.
    if (!check_id(session_id, "sessionId")) return turns;
    const std::string prefix = std::string(session_id) + "-";
    std::error_code ec;
    std::filesystem::directory_iterator it(base / "scrubber-roundtrip", ec), end;
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return turns;
        return fail(Kind::Io, "read: " + ec.message());
    }
    for (; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The 5 is the length of ".json", and the turn id must have at least one character. For
        // session "s1" the prefix takes 3 bytes, so a name needs more than 8: "s1-t2.json" has 10
        // and yields "t2", while "s1-.json" has 8 and is skipped.
        if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        std::string turn = name.substr(prefix.size(), name.size() - prefix.size() - 5);
        // A hyphen in the rest makes the owner unclear: "a-b-c.json" matches session "a", but may
        // be turn "c" of session "a-b". Such a file is not counted.
        if (turn.find('-') == std::string::npos) turns.push_back(std::move(turn));
    }
    // A failed increment sets ec and turns the iterator into the end iterator, so the loop stops
    // as if it were done. Without this test a partial list would pass for a full one.
    if (ec) return fail(Kind::Io, "read: " + ec.message());
    // A directory is listed in no fixed order.
    std::sort(turns.begin(), turns.end());
    return turns;
}

Result<MapDigests, RoundtripStoreError> stored_map_digests(const std::filesystem::path& base,
                                                           std::string_view session_id) {
    ORMA_ASSIGN_OR_RETURN(const auto turns, stored_map_turns(base, session_id));
    MapDigests digests;
    for (const std::string& turn : turns) {
        // Hashes the files as they lie on disk, so no key is needed. A listed file that cannot be
        // read fails the whole call, as a missing entry would look like a turn without a map.
        auto blob = read_file(roundtrip_map_path(base, session_id, turn));
        if (!blob) return fail(Kind::Io, "read: " + blob.error());
        digests.emplace(turn, sha256_hex(*blob));
    }
    return digests;
}

std::filesystem::path known_values_path(const std::filesystem::path& base, std::string_view session_id) {
    return base / "scrubber-known" / (std::string(session_id) + ".json");
}

// Tells only whether the file exists, not whether it opens under the current key or still matches
// the stored maps; load_known_values decides that.
Result<bool, RoundtripStoreError> known_values_stored(const std::filesystem::path& base, std::string_view session_id) {
    if (!check_id(session_id, "sessionId")) return false;
    struct stat st;
    if (::stat(known_values_path(base, session_id).c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(Kind::Io, "read: " + sys::errno_text(errno));
}

std::shared_ptr<const KnownRecord> KnownValuesCache::find(const std::filesystem::path& path, std::string_view sealed,
                                                          std::string_view key) {
    const std::string digest = sha256_hex(key);
    std::lock_guard lock(mutex_);
    // All three must match. Comparing the sealed bytes notices a file that was replaced, and
    // comparing the key's digest keeps a caller with another key from getting a record it could
    // not have decrypted. The cache keeps only the digest, not the key.
    if (path != path_ || sealed != sealed_ || digest != key_digest_) return nullptr;
    return record_;
}

void KnownValuesCache::keep(const std::filesystem::path& path, std::string sealed, std::string_view key,
                            std::shared_ptr<const KnownRecord> record) {
    std::string digest = sha256_hex(key);
    // The four fields describe one record and change together under the lock, so find cannot see
    // the path of one with the contents of another. There is a single slot: keeping a second
    // session's record drops the first.
    std::lock_guard lock(mutex_);
    path_ = path;
    sealed_ = std::move(sealed);
    key_digest_ = std::move(digest);
    record_ = std::move(record);
}

void KnownValuesCache::forget(const std::filesystem::path& path, std::string_view session_id) {
    std::lock_guard lock(mutex_);
    // Done before the path is compared, because the session's held maps must go even when the slot
    // has another session's record or none.
    std::erase_if(held_, [&](const auto& entry) { return entry.first.first == session_id; });
    if (path != path_) return;
    path_.clear();
    sealed_.clear();
    key_digest_.clear();
    record_.reset();
}

void KnownValuesCache::hold(std::string_view session_id, std::string_view turn_id, RoundtripMap map) {
    std::lock_guard lock(mutex_);
    held_[{std::string(session_id), std::string(turn_id)}] = std::move(map);
}

std::map<std::string, RoundtripMap> KnownValuesCache::held(std::string_view session_id) {
    std::lock_guard lock(mutex_);
    // The maps are copied, so the caller can use them after the lock is released while other
    // threads go on calling hold or forget.
    std::map<std::string, RoundtripMap> out;
    for (const auto& [ids, map] : held_)
        if (ids.first == session_id) out.emplace(ids.second, map);
    return out;
}

void KnownValuesCache::note_keyring_failure(std::string why) {
    std::lock_guard lock(mutex_);
    keyring_failure_ = std::move(why);
}

std::optional<std::string> KnownValuesCache::keyring_failure() {
    std::lock_guard lock(mutex_);
    return keyring_failure_;
}

namespace {

// The record's plaintext: {"chat":…,"maps":{turn: digest},"values":{value: name}}.
std::string record_text(std::string_view session_id, const MapDigests& maps, const KnownValues& known) {
    std::string out = "{\"chat\":";
    json::append_quoted(out, session_id);
    out += ",\"maps\":" + compact_string_map(maps) + ",\"values\":" + compact_string_map(known) + "}";
    return out;
}

// A record of another form (one from before it named its maps) is none.
Result<std::shared_ptr<const KnownRecord>, RoundtripStoreError> read_record(std::string_view plaintext) {
    auto parsed = json::parse(plaintext);
    if (!parsed) return fail(Kind::Serialize, parsed.error());
    auto record = std::make_shared<KnownRecord>();
    if (!parsed->is_object()) return fail(Kind::Serialize, "invalid type: expected a record");
    const auto& fields = parsed->as_object();
    const auto chat = fields.find("chat"), maps = fields.find("maps"), values = fields.find("values");
    // The record goes back with its values still null, which load_known_values takes as no record.
    // This covers only a missing field or a chat that is not a string; maps or values that are
    // present but are not string maps give an error below.
    if (chat == fields.end() || !chat->second.is_string() || maps == fields.end() || values == fields.end())
        return std::shared_ptr<const KnownRecord>(record);
    record->chat = chat->second.as_string();
    ORMA_ASSIGN_OR_RETURN(record->maps, string_map(maps->second));
    ORMA_ASSIGN_OR_RETURN(auto known, string_map(values->second));
    record->values = std::make_shared<const RememberedValues>(std::move(known));
    return std::shared_ptr<const KnownRecord>(record);
}

}  // namespace

Result<std::shared_ptr<const RememberedValues>, RoundtripStoreError> load_known_values(
    KnownValuesCache& cache, const std::filesystem::path& base, std::string_view session_id, std::string_view key,
    const MapDigests& maps) {
    ORMA_TRY(check_id(session_id, "sessionId"));
    const std::filesystem::path path = known_values_path(base, session_id);
    // The file is read on each call, even when the cache has the record: its bytes are what the
    // cache compares. A hit saves the decryption and the parsing, not the read.
    auto blob = read_sealed(path);
    if (!blob) {
        // A null pointer without an error means that there is no usable record. Other read
        // failures, and a file that does not decrypt, are reported as errors.
        if (blob.error().kind == Kind::NotFound) return std::shared_ptr<const RememberedValues>{};
        return Err{blob.error()};
    }
    std::shared_ptr<const KnownRecord> record = cache.find(path, *blob, key);
    if (!record) {
        ORMA_ASSIGN_OR_RETURN(const std::string plaintext, open_sealed(key, *blob));
        ORMA_ASSIGN_OR_RETURN(record, read_record(plaintext));
        // Kept before the checks below, so a record that turns out stale is not decrypted again on
        // the next call. The blob is moved from here, after its last use.
        cache.keep(path, std::move(blob).value(), key, record);
    }
    // The chat id catches a file that lies under another session's name. The digests catch maps
    // that were added, removed or rewritten since: a record naming only t1 is ignored once the
    // caller's digests also list t2.
    if (!record->values || record->chat != session_id || record->maps != maps)
        return std::shared_ptr<const RememberedValues>{};
    return record->values;
}

Result<std::shared_ptr<const RememberedValues>, RoundtripStoreError> store_known_values(
    KnownValuesCache& cache, const std::filesystem::path& base, std::string_view session_id, std::string_view key,
    std::shared_ptr<const RememberedValues> values, const MapDigests& maps) {
    ORMA_TRY(check_id(session_id, "sessionId"));
    const std::filesystem::path path = known_values_path(base, session_id);
    // The values must not be null, as they are read here. A failed write returns at once and
    // leaves the cache as it was.
    ORMA_ASSIGN_OR_RETURN(std::string blob, write_sealed(path, key, record_text(session_id, maps, values->known())));
    auto record = std::make_shared<KnownRecord>();
    record->chat = std::string(session_id);
    record->maps = maps;
    record->values = std::move(values);
    // The cache gets the very bytes that were written, so the next load under the same key finds
    // the record without decrypting.
    cache.keep(path, std::move(blob), key, record);
    return record->values;
}

Status<RoundtripStoreError> delete_chat_filter_files(KnownValuesCache& cache, const std::filesystem::path& base,
                                                     std::string_view session_id) {
    ORMA_TRY(check_id(session_id, "sessionId"));
    ORMA_ASSIGN_OR_RETURN(const auto turns, stored_map_turns(base, session_id));
    // The first failure ends the call with the remaining files still there. Calling again is fine,
    // since files already deleted count as success.
    for (const std::string& turn : turns) ORMA_TRY(delete_roundtrip_map(base, session_id, turn));
    const std::filesystem::path path = known_values_path(base, session_id);
    // Forgetting comes before the unlink, so the values leave memory even if the file cannot be
    // removed.
    cache.forget(path, session_id);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return fail(Kind::Io, "unlink: " + sys::errno_text(errno));
    return Unit{};
}

Status<RoundtripStoreError> delete_roundtrip_map(const std::filesystem::path& base, std::string_view session_id,
                                                 std::string_view turn_id) {
    if (auto ok = check_ids(session_id, turn_id); !ok) return ok;
    std::filesystem::path path = roundtrip_map_path(base, session_id, turn_id);
    struct stat st;
    // lstat looks at a symbolic link itself, as unlink does, so a link whose target is gone is
    // still found and removed.
    if (::lstat(path.c_str(), &st) != 0) return Unit{};
    if (::unlink(path.c_str()) != 0) return fail(Kind::Io, "unlink: " + sys::errno_text(errno));
    return Unit{};
}

}  // namespace ormalux::services::privacy_filter
