#include "services/privacy_filter/scrub_request.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "records/json/args.h"
#include "secrets/secret_store.h"
#include "services/privacy_filter/layers.h"
#include "services/privacy_filter/map_key.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/merge.h"
#include "services/privacy_filter/reveal.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter_sidecar/sidecar_calls.h"
#include "util/hash.h"

namespace ormalux::services::privacy_filter {
namespace pf = services::privacy_filter;

namespace {

// The sidecar reads every document of the scrub in one exchange, joined by
// blank lines; each span goes back to the document it lies in, and one that
// runs from one document into the next is dropped.
constexpr std::string_view kJoin = "\n\n";

std::string joined(const std::vector<std::string_view>& documents) {
    std::string out;
    for (size_t i = 0; i < documents.size(); ++i) {
        if (i) out += kJoin;
        out += documents[i];
    }
    return out;
}

std::vector<std::vector<pf::EntitySpan>> spans_by_document(const std::vector<pf::LocatedSpan>& spans,
                                                           const std::vector<std::string_view>& documents) {
    std::vector<size_t> starts;  // of each document in the joined text
    for (size_t i = 0, at = 0; i < documents.size(); at += documents[i].size() + kJoin.size(), ++i)
        starts.push_back(at);
    std::vector<std::vector<pf::EntitySpan>> out(documents.size());
    for (const pf::LocatedSpan& s : spans) {
        const size_t i =
            static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), s.start) - starts.begin()) - 1;
        if (s.end > starts[i] + documents[i].size()) continue;
        out[i].push_back({s.category, s.start - starts[i], s.end - starts[i]});
    }
    return out;
}

// The turn key, derived at most once per scrub, and only when something is
// to be read or stored: a chat that has nothing needs no keyring.
class MapKey {
public:
    explicit MapKey(std::string_view profile_id) : profile_id_(profile_id) {}

    Result<std::string> get() {
        if (!key_) {
            auto material = pf::roundtrip_key_material(secrets::secret_store());
            if (!material)
                return err(
                    "The privacy filter keeps this chat's placeholders under a key in the system keyring, "
                    "which it cannot reach (" +
                    material.error() + "). Start or unlock the keyring, then send again.");
            auto derived = pf::derive_turn_key(*material, profile_id_);
            ORMA_TRY_WITH(derived, "");
            key_ = std::move(derived).value();
        }
        return *key_;
    }

private:
    std::string_view profile_id_;
    std::optional<std::string> key_;
};

// Adds the map's values that later turns mask to the known ones, each under
// its placeholder's name; a value known already keeps the name it had.
void remember(const pf::RoundtripMap& map, pf::KnownValues& known) {
    for (const auto& [placeholder, value] : map) {
        const std::string_view name = pf::placeholder_name(placeholder);
        if (!name.empty() && pf::worth_remembering(value)) known.emplace(value, std::string(name));
    }
}

// Whether the map holds a value that later turns mask and the known ones lack.
bool adds_to(const pf::RoundtripMap& map, const pf::KnownValues& known) {
    return std::any_of(map.begin(), map.end(), [&](const auto& entry) {
        return !pf::placeholder_name(entry.first).empty() && pf::worth_remembering(entry.second) &&
               !known.count(entry.second);
    });
}

// What the chat found so far and what this turn gave already. The record is
// a cache of the chat's maps: missing or unreadable, it is rebuilt from them
// (`rebuilt` then asks for it to be written again); a map that cannot be
// read stops the scrub, since what it held would leave raw.
struct ChatFindings {
    std::shared_ptr<const pf::RememberedValues> known;
    pf::RoundtripMap given;
    bool rebuilt = false;
};

Result<ChatFindings> chat_findings(pf::KnownValuesCache& cache, const std::filesystem::path& base,
                                   const records::PrivacyFilterScrubRequest& request, MapKey& key) {
    ChatFindings out;
    auto turns = pf::stored_map_turns(base, request.session_id);
    ORMA_TRY_WITH(turns, "");
    auto stored = pf::known_values_stored(base, request.session_id);
    if (stored && *stored) {
        ORMA_ASSIGN_OR_RETURN(auto k, key.get());
        auto loaded = pf::load_known_values(cache, base, request.session_id, k);
        if (loaded) out.known = std::move(loaded).value();
    }
    const bool cached = out.known != nullptr;
    out.rebuilt = !cached && (!stored || *stored || !turns->empty());
    pf::KnownValues known;
    for (const std::string& turn : *turns) {
        if (cached && turn != request.turn_id) continue;
        ORMA_ASSIGN_OR_RETURN(auto k, key.get());
        auto map = pf::load_roundtrip_map_with_key(base, request.session_id, turn, k);
        if (!map)
            return err("The privacy filter cannot read what it kept of this chat (" + map.error().text() +
                       "), so it cannot tell what must stay masked. Unlock the keyring it was kept under, or go on "
                       "in a new chat.");
        if (!cached) remember(*map, known);
        if (turn == request.turn_id) out.given = std::move(map).value();
    }
    if (!cached) out.known = std::make_shared<const pf::RememberedValues>(std::move(known));
    return out;
}

}  // namespace

Result<records::ScrubResult> privacy_filter_scrub(AppHandle& app, privacy_filter_sidecar::SidecarRegistry& sidecar,
                                                  KnownValuesCache& known_values,
                                                  const records::PrivacyFilterScrubRequest& request) {
    // An oversized text fails at once, not after a scrub that takes long and
    // much memory.
    size_t bytes = request.text.size();
    for (const std::string& c : request.context) bytes += c.size();
    for (const auto& p : request.passages) bytes += p.text.size() + p.before.size() + p.after.size();
    if (bytes > kScrubTextCap)
        return err("The text to send is too long to be filtered: " + std::to_string(bytes) + " bytes, at most " +
                   std::to_string(kScrubTextCap) + " are filtered at once. Send a shorter text.");
    ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
    MapKey key(request.profile_id);
    ORMA_ASSIGN_OR_RETURN(auto chat, chat_findings(known_values, base, request, key));

    // The text comes last, so that its values are numbered first.
    pf::ScrubTexts in;
    in.texts.assign(request.context.begin(), request.context.end());
    in.texts.push_back(request.text);
    for (const auto& p : request.passages) in.passages.push_back({p.text, p.before, p.after});
    in.remembered = chat.known.get();
    // A placeholder this turn gave that a text holds as written (a persona's
    // example, which the question's own scrub did not see) is given again:
    // the model's copy of the example must come back as it was.
    ORMA_ASSIGN_OR_RETURN(const auto written, pf::placeholders_written(in.texts));
    std::erase_if(chat.given, [&](const auto& entry) { return written.count(entry.first) > 0; });
    in.given = chat.given;
    if (request.scrubber_model != records::default_scrubber_model()) {
        std::vector<std::string> passage_documents;
        for (const pf::Passage& p : in.passages) passage_documents.push_back(pf::passage_document(p));
        std::vector<std::string_view> documents = in.texts;
        documents.insert(documents.end(), passage_documents.begin(), passage_documents.end());
        const std::string all = joined(documents);
        auto spans = privacy_filter_sidecar::sidecar_scrub_spans(app, sidecar, request.scrubber_model, all);
        if (spans) {
            in.entities = spans_by_document(pf::locate_detected_spans(*spans, all), documents);
        } else {
            std::fprintf(stderr, "[privacy_filter_scrub] sidecar uplift failed (model=%s): %s\n",
                         request.scrubber_model.c_str(), spans.error().c_str());
        }
    }
    ORMA_ASSIGN_OR_RETURN(auto outcomes, pf::scrub_texts(in, request.active_layers, {}));

    // The turn's map keeps what it gave before: an earlier scrub of this turn
    // may have shown placeholders that these texts no longer hold.
    pf::RoundtripMap map = std::move(chat.given);
    bool entities = false;
    for (const pf::ScrubOutcome& o : outcomes) {
        map.insert(o.roundtripMap.begin(), o.roundtripMap.end());
        for (const pf::Redaction& r : o.redactions) entities = entities || r.layer == "parser-overlay:ner";
    }
    if (!map.empty()) {
        // The page sends the clean text only after this answer; a map that
        // cannot be stored would leave the answer unrevealable, and values
        // that are not remembered would leave raw in a later turn, so the
        // scrub fails instead.
        ORMA_ASSIGN_OR_RETURN(auto k, key.get());
        auto stored = pf::store_roundtrip_map_with_key(base, request.session_id, request.turn_id, k, map);
        ORMA_TRY_WITH(stored, "");
        if (chat.rebuilt || adds_to(map, chat.known->known())) {
            pf::KnownValues known = chat.known->known();
            remember(map, known);
            auto kept = pf::store_known_values(known_values, base, request.session_id, k, std::move(known));
            ORMA_TRY_WITH(kept, "");
        }
    }

    const pf::ScrubOutcome& query = outcomes.back();
    records::ScrubResult result{query.clean_text,
                                0,
                                {},
                                sha256_hex(pf::compact_string_map(map)),
                                query.clean_query_hash,
                                query.query_hash,
                                query.active_layer_manifest};
    for (const pf::ScrubOutcome& o : outcomes) {
        result.pii_count += o.pii_count;
        for (const auto& [id, n] : o.category_counts) result.category_counts[id] += n;
    }
    // With entities, the count is the map's entries, as after an overlay merge.
    if (entities) result.pii_count = static_cast<uint32_t>(map.size());
    result.detected_in_text = query.detected;
    if (!request.context.empty()) {
        result.clean_context.emplace();
        for (size_t i = 0; i + 1 < outcomes.size(); ++i) result.clean_context->push_back(outcomes[i].clean_text);
    }
    return result;
}

// The map stays after the reveal: it is the chat's memory of what it masked,
// read again when the chat's record of known values has to be rebuilt and
// when the turn's details show the originals; it goes with the chat.
Result<records::RevealResult> privacy_filter_reverse_substitute(AppHandle& app,
                                                                const records::PrivacyFilterReverseRequest& request) {
    ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
    ORMA_ASSIGN_OR_RETURN(auto material, pf::roundtrip_key_material(secrets::secret_store()));
    auto map = pf::load_roundtrip_map(base, request.session_id, request.turn_id, material, request.profile_id);
    if (!map && map.error().kind == pf::RoundtripStoreError::Kind::NotFound) {
        return records::RevealResult{request.text, 0, 0, false};
    }
    ORMA_TRY_WITH(map, "");
    ORMA_ASSIGN_OR_RETURN(auto revealed, pf::reverse_substitute(request.text, *map));
    return records::RevealResult{revealed.revealed_text, revealed.unmapped_placeholder_count,
                                 revealed.paraphrased_away_count, true};
}

}  // namespace ormalux::services::privacy_filter
