#pragma once
// A chat's memory of what the filter masked in it: the map of each turn,
// kept encrypted under a key in the keyring (without a keyring, a local
// turn's is held for the program's run), and the record of their values, a
// cache of those maps. A scrub opens the memory, masks with what it holds
// and what the request's texts hold, and remembers what the turn gave.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/privacy_filter.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/scrub.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

class ChatMemory {
public:
    // The chat's maps on disk and their record (rebuilt from the maps where
    // it is missing, damaged, or names another chat or other maps), the maps
    // held in memory, and what this turn gave already. Asks the keyring only
    // when the chat has something stored. Fails, in words, when the stored
    // maps cannot be read: what they hold would leave raw.
    static Result<ChatMemory> open(KnownValuesCache& host, std::filesystem::path base,
                                   const records::PrivacyFilterScrubRequest& request);

    const RememberedValues& remembered() const { return *known_; }
    // The placeholders this turn gave already: they keep their values.
    RoundtripMap& given() { return given_; }

    // Keeps the turn's map (what it gave before and what it gives now):
    // stored, with the record naming the chat's maps. Without a keyring a
    // local turn's map is held for the run (answers true); an external turn
    // fails at once, in words, so that nothing is sent.
    Result<bool> remember(const RoundtripMap& map);

private:
    ChatMemory(KnownValuesCache& host, std::filesystem::path base, const records::PrivacyFilterScrubRequest& request)
        : host_(host), base_(std::move(base)), request_(request) {}
    // The turn key, derived at most once, and only when something is to be
    // read or stored: a chat that has nothing needs no keyring.
    Result<std::string> key();
    Status<> read_disk();

    KnownValuesCache& host_;
    std::filesystem::path base_;
    const records::PrivacyFilterScrubRequest& request_;
    std::optional<std::string> key_;
    bool keyring_failed_ = false;  // the keyring, not the key's derivation
    MapDigests maps_;
    std::shared_ptr<const RememberedValues> known_;
    RoundtripMap given_;
};

}  // namespace ormalux::services::privacy_filter
