#pragma once
// The round-trip map store: one encrypted file per turn,
// vault/scrubber-roundtrip/<sessionId>-<turnId>.json, holding a 12-byte
// nonce, the AES-256-GCM ciphertext of the map's compact JSON and the 16-byte
// tag. The turn key is derived afresh for every call with Argon2id from the
// key material and the first 16 bytes of the profile id.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "services/privacy_filter/scrub.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

struct RoundtripStoreError {
    enum class Kind { KeyDerivation, Serialize, Encrypt, Decrypt, Io, NotFound };
    Kind kind;
    std::string detail;
    // "<kind>: <detail>", or "not_found".
    std::string text() const;
};

// The data folder's "vault" folder; creates nothing.
Result<std::filesystem::path> roundtrip_base_dir(const AppHandle& app);

std::filesystem::path roundtrip_map_path(const std::filesystem::path& base, std::string_view session_id,
                                         std::string_view turn_id);

// The 32-byte turn key.
Result<std::string, RoundtripStoreError> derive_turn_key(std::string_view key_material, std::string_view profile_id);

Status<RoundtripStoreError> store_roundtrip_map(const std::filesystem::path& base, std::string_view session_id,
                                                std::string_view turn_id, std::string_view key_material,
                                                std::string_view profile_id, const RoundtripMap& map);

// The same with a key derived already, for a call that writes several files.
Status<RoundtripStoreError> store_roundtrip_map_with_key(const std::filesystem::path& base, std::string_view session_id,
                                                         std::string_view turn_id, std::string_view key,
                                                         const RoundtripMap& map);

Result<RoundtripMap, RoundtripStoreError> load_roundtrip_map(const std::filesystem::path& base,
                                                             std::string_view session_id, std::string_view turn_id,
                                                             std::string_view key_material,
                                                             std::string_view profile_id);
Result<RoundtripMap, RoundtripStoreError> load_roundtrip_map_with_key(const std::filesystem::path& base,
                                                                      std::string_view session_id,
                                                                      std::string_view turn_id, std::string_view key);

// The turns of a chat that have a stored map, in name order. A turn id the
// page makes holds no "-", which tells "<chat>-<turn>.json" of this chat from
// that of a chat whose id is this one's with "-..." after it.
Result<std::vector<std::string>, RoundtripStoreError> stored_map_turns(const std::filesystem::path& base,
                                                                       std::string_view session_id);

// What a chat's turns have replaced so far, kept beside the turns' maps and
// encrypted the same way, under the same key: a cache of those maps, which
// stay until the chat goes, so that a record lost or damaged is rebuilt from
// them. vault/scrubber-known/<sessionId>.json.
std::filesystem::path known_values_path(const std::filesystem::path& base, std::string_view session_id);
// Whether the chat has any (none for an id that cannot name a file): a chat
// without needs no key.
Result<bool, RoundtripStoreError> known_values_stored(const std::filesystem::path& base, std::string_view session_id);
// The record read or written last, opened and indexed, kept by the host so
// that a chat's later turns do not open and index it again: its path, its
// sealed bytes, a digest of the key that opened them, and what they hold.
class KnownValuesCache {
public:
    // What was kept of `path`, while the bytes on disk and the key are the
    // ones it was read with; null otherwise.
    std::shared_ptr<const RememberedValues> find(const std::filesystem::path& path, std::string_view sealed,
                                                 std::string_view key);
    void keep(const std::filesystem::path& path, std::string sealed, std::string_view key,
              std::shared_ptr<const RememberedValues> values);
    // A chat that goes takes what was read of it from memory too.
    void forget(const std::filesystem::path& path);

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    std::string sealed_, key_digest_;
    std::shared_ptr<const RememberedValues> values_;
};

// The record opened and indexed, or as `cache` kept it; none stored: an
// empty set.
Result<std::shared_ptr<const RememberedValues>, RoundtripStoreError> load_known_values(
    KnownValuesCache& cache, const std::filesystem::path& base, std::string_view session_id, std::string_view key);
// Writes the record and keeps it in `cache` as the one read last.
Result<std::shared_ptr<const RememberedValues>, RoundtripStoreError> store_known_values(
    KnownValuesCache& cache, const std::filesystem::path& base, std::string_view session_id, std::string_view key,
    KnownValues known);
// With the chat, its record and every map of its turns: none left is success.
Status<RoundtripStoreError> delete_chat_filter_files(KnownValuesCache& cache, const std::filesystem::path& base,
                                                     std::string_view session_id);

Status<RoundtripStoreError> delete_roundtrip_map(const std::filesystem::path& base, std::string_view session_id,
                                                 std::string_view turn_id);

}  // namespace ormalux::services::privacy_filter
