/*
 * Loads what a chat has masked so far and stores what a turn adds. Opening lists the stored maps,
 * reads their record or rebuilds it from them, then merges the maps held in memory; remembering
 * writes the turn's map first and the record after it. Both use one cached key, and a keyring
 * failure stops an external turn but not a local one. Once opened, the memory has a non-null set
 * of known values, which later calls dereference without a check.
 */
#include "services/privacy_filter/chat_memory.h"

#include <algorithm>

#include "secrets/secret_store.h"
#include "services/privacy_filter/map_key.h"

namespace ormalux::services::privacy_filter {
namespace {

// Adds the map's values that later turns mask to the known ones, each under
// its placeholder's name; a value known already keeps the name it had.
void add_values(const RoundtripMap& map, KnownValues& known) {
    for (const auto& [placeholder, value] : map) {
        const std::string_view name = placeholder_name(placeholder);
        if (!name.empty() && worth_remembering(value)) known.emplace(value, std::string(name));
    }
}

// Whether the map holds a value that later turns mask and the known ones lack.
bool adds_to(const RoundtripMap& map, const KnownValues& known) {
    // Uses the same tests as add_values, so that the known values are copied only when something
    // would be added.
    return std::any_of(map.begin(), map.end(), [&](const auto& entry) {
        return !placeholder_name(entry.first).empty() && worth_remembering(entry.second) && !known.count(entry.second);
    });
}

// `for_run`: the keyring gave no answer in time and is not asked again until
// the program starts anew.
std::string unreachable(const std::string& why, bool for_run) {
    return "The privacy filter keeps this chat's placeholders under a key in the system keyring, which it cannot "
           "reach (" +
           why + "). Start or unlock the keyring, then " + (for_run ? "restart Ormalux and " : "") + "send again.";
}

}  // namespace

Result<std::string> ChatMemory::key() {
    if (key_) return *key_;
    if (auto failure = host_.keyring_failure()) {
        keyring_failed_ = true;
        return err(unreachable(*failure, true));
    }
    auto material = roundtrip_key_material(secrets::secret_store());
    if (!material) {
        // Only a keyring that gave no answer is noted for the run; after another error the next
        // call asks again.
        if (material.error().no_answer) host_.note_keyring_failure(material.error().message);
        keyring_failed_ = true;
        return err(unreachable(material.error().message, material.error().no_answer));
    }
    auto derived = derive_turn_key(*material, request_.profile_id);
    // A failure here does not set keyring_failed_, as the keyring did answer, and callers excuse a
    // local turn only for the keyring.
    ORMA_TRY_WITH(derived, "");
    key_ = std::move(derived).value();
    return *key_;
}

// The record, or the maps where it cannot be trusted; this turn's map.
Status<> ChatMemory::read_disk() {
    ORMA_ASSIGN_OR_RETURN(const std::string k, key());
    auto record = load_known_values(host_, base_, request_.session_id, k, maps_);
    if (record && *record) known_ = std::move(record).value();
    KnownValues rebuilt;
    for (const auto& [turn, digest] : maps_) {
        // With a usable record only this turn's map is still needed, for given_; without one every
        // map is read, and one that cannot be read fails the whole call.
        if (known_ && turn != request_.turn_id) continue;
        auto map = load_roundtrip_map_with_key(base_, request_.session_id, turn, k);
        if (!map)
            return err("The privacy filter cannot read what it kept of this chat (" + map.error().text() +
                       "), so it cannot tell what must stay masked. Unlock the keyring it was kept under, or go on "
                       "in a new chat.");
        if (!known_) add_values(*map, rebuilt);
        if (turn == request_.turn_id) given_ = std::move(map).value();
    }
    if (!known_) known_ = std::make_shared<const RememberedValues>(std::move(rebuilt));
    return ok_status();
}

Result<ChatMemory> ChatMemory::open(KnownValuesCache& host, std::filesystem::path base,
                                    const records::PrivacyFilterScrubRequest& request) {
    // The memory keeps references to host and request, so both must outlive it.
    ChatMemory memory(host, std::move(base), request);
    auto maps = stored_map_digests(memory.base_, request.session_id);
    ORMA_TRY_WITH(maps, "");
    memory.maps_ = std::move(maps).value();
    auto stored = known_values_stored(memory.base_, request.session_id);
    ORMA_TRY_WITH(stored, "");
    if (!memory.maps_.empty() || *stored) {
        auto read = memory.read_disk();
        // A local turn sends nothing: without the keyring it goes on with
        // what this run holds.
        if (!read && !(request.local && memory.keyring_failed_)) return Err{read.error()};
    }
    const auto held = host.held(request.session_id);
    if (held.empty()) {
        if (!memory.known_) memory.known_ = std::make_shared<const RememberedValues>();
        return memory;
    }
    // The shared set is const, so the held values go into a copy that then replaces it.
    KnownValues known = memory.known_ ? memory.known_->known() : KnownValues{};
    for (const auto& [turn, map] : held) {
        add_values(map, known);
        if (turn == request.turn_id) memory.given_.insert(map.begin(), map.end());
    }
    memory.known_ = std::make_shared<const RememberedValues>(std::move(known));
    return memory;
}

Result<bool> ChatMemory::remember(const RoundtripMap& map) {
    if (map.empty()) return false;
    auto k = key();
    if (!k) {
        if (!request_.local || !keyring_failed_) return Err{k.error()};
        // known_ stays as it was; a later open takes the held map from the host.
        host_.hold(request_.session_id, request_.turn_id, map);
        return true;
    }
    auto digest = store_roundtrip_map_with_key(base_, request_.session_id, request_.turn_id, *k, map);
    ORMA_TRY_WITH(digest, "");
    // The new digest must be in maps_ before the record is stored, since the record names the maps
    // it was made from.
    maps_[request_.turn_id] = std::move(digest).value();
    std::shared_ptr<const RememberedValues> known = known_;
    if (adds_to(map, known_->known())) {
        KnownValues more = known_->known();
        add_values(map, more);
        known = std::make_shared<const RememberedValues>(std::move(more));
    }
    auto kept = store_known_values(host_, base_, request_.session_id, *k, known, maps_);
    ORMA_TRY_WITH(kept, "");
    // Replaced only once the record is stored, so a failed write leaves the earlier set in place.
    known_ = std::move(known);
    return false;
}

}  // namespace ormalux::services::privacy_filter
