#pragma once
// The round-trip map store: one encrypted file per turn,
// vault/scrubber-roundtrip/<sessionId>-<turnId>.json, holding a 12-byte
// nonce, the AES-256-GCM ciphertext of the map's compact JSON and the 16-byte
// tag. The turn key is derived afresh for every call with Argon2id from the
// key material and the first 16 bytes of the profile id.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The same with a key derived already, for a call that writes several files;
// answers the digest of the sealed bytes written (see MapDigests).
Result<std::string, RoundtripStoreError> store_roundtrip_map_with_key(const std::filesystem::path& base,
                                                                      std::string_view session_id,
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

// Per turn of a chat with a stored map, the SHA-256 of the map's sealed
// bytes: what the chat's record was built from.
using MapDigests = std::map<std::string, std::string>;
Result<MapDigests, RoundtripStoreError> stored_map_digests(const std::filesystem::path& base,
                                                           std::string_view session_id);

// What a chat's turns have replaced so far, kept beside the turns' maps and
// encrypted the same way, under the same key: a cache of those maps, which
// stay until the chat goes, so that a record lost or damaged is rebuilt from
// them. Inside its sealed bytes it names its chat and the maps it was built
// from, so that a record older than the maps (a crash between the map's
// write and the record's, a backup put back) or another chat's is known for
// what it is. vault/scrubber-known/<sessionId>.json.
std::filesystem::path known_values_path(const std::filesystem::path& base, std::string_view session_id);
// Whether the chat has any (none for an id that cannot name a file): a chat
// without needs no key.
Result<bool, RoundtripStoreError> known_values_stored(const std::filesystem::path& base, std::string_view session_id);
// A record as it was opened: its chat, the maps it names, its values.
struct KnownRecord {
    std::string chat;
    MapDigests maps;
    std::shared_ptr<const RememberedValues> values;
};

// What the host keeps of the filter's chats between scrubs: the record read
// or written last, opened and indexed, so that a chat's later turns do not
// open and index it again (its path, its sealed bytes, a digest of the key
// that opened them, and what they hold); and, while the keyring cannot be
// reached, the maps of local turns, held for the program's run.
class KnownValuesCache {
public:
    // What was kept of `path`, while the bytes on disk and the key are the
    // ones it was read with; null otherwise.
    std::shared_ptr<const KnownRecord> find(const std::filesystem::path& path, std::string_view sealed,
                                            std::string_view key);
    void keep(const std::filesystem::path& path, std::string sealed, std::string_view key,
              std::shared_ptr<const KnownRecord> record);
    // A chat that goes takes what was read and held of it from memory too.
    void forget(const std::filesystem::path& path, std::string_view session_id);

    // A turn's map that could not be stored, for the rest of the run.
    void hold(std::string_view session_id, std::string_view turn_id, RoundtripMap map);
    // The maps held of a chat, by turn.
    std::map<std::string, RoundtripMap> held(std::string_view session_id);
    // Once the keyring gave no answer in time, it is not asked again in this
    // run: without a session bus each ask waits for its whole deadline.
    void note_keyring_failure(std::string why);
    std::optional<std::string> keyring_failure();

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    std::string sealed_, key_digest_;
    std::shared_ptr<const KnownRecord> record_;
    std::map<std::pair<std::string, std::string>, RoundtripMap> held_;
    std::optional<std::string> keyring_failure_;
};

// The record opened and indexed, or as `cache` kept it; null where there is
// none, or where it names another chat or other maps than `maps`.
Result<std::shared_ptr<const RememberedValues>, RoundtripStoreError> load_known_values(
    KnownValuesCache& cache, const std::filesystem::path& base, std::string_view session_id, std::string_view key,
    const MapDigests& maps);
// Writes the record, naming the chat and `maps`, and keeps it in `cache` as
// the one read last.
Result<std::shared_ptr<const RememberedValues>, RoundtripStoreError> store_known_values(
    KnownValuesCache& cache, const std::filesystem::path& base, std::string_view session_id, std::string_view key,
    std::shared_ptr<const RememberedValues> values, const MapDigests& maps);
// With the chat, its record and every map of its turns: none left is success.
Status<RoundtripStoreError> delete_chat_filter_files(KnownValuesCache& cache, const std::filesystem::path& base,
                                                     std::string_view session_id);

Status<RoundtripStoreError> delete_roundtrip_map(const std::filesystem::path& base, std::string_view session_id,
                                                 std::string_view turn_id);

}  // namespace ormalux::services::privacy_filter
