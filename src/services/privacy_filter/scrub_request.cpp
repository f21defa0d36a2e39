#include "services/privacy_filter/scrub_request.h"

#include <algorithm>
#include <cstdio>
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

// The sidecar reads every text of the scrub in one exchange, joined by blank
// lines; each span goes back to the text it lies in, and one that runs from
// one text into the next is dropped.
constexpr std::string_view kJoin = "\n\n";

std::string joined(const std::vector<std::string_view>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += kJoin;
        out += texts[i];
    }
    return out;
}

std::vector<std::vector<pf::LocatedSpan>> spans_by_text(std::vector<pf::LocatedSpan> spans,
                                                        const std::vector<std::string_view>& texts) {
    std::vector<size_t> starts;  // of each text in the joined one
    for (size_t i = 0, at = 0; i < texts.size(); at += texts[i].size() + kJoin.size(), ++i) starts.push_back(at);
    std::vector<std::vector<pf::LocatedSpan>> out(texts.size());
    for (pf::LocatedSpan& s : spans) {
        const size_t i =
            static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), s.start) - starts.begin()) - 1;
        if (s.end > starts[i] + texts[i].size()) continue;
        s.start -= starts[i];
        s.end -= starts[i];
        out[i].push_back(std::move(s));
    }
    return out;
}

// Merges each text's spans under `all`, the map of all texts, so an entity
// placeholder is numbered once across them, skipping what the texts held
// already; `all` grows by what is merged. Answers whether any span was.
bool merge_spans(std::vector<pf::ScrubOutcome>& outcomes, std::vector<std::vector<pf::LocatedSpan>> spans,
                 const std::set<std::string, std::less<>>& written, pf::RoundtripMap& all) {
    bool merged = false;
    for (size_t i = outcomes.size(); i-- > 0;) {
        const size_t before = outcomes[i].redactions.size();
        outcomes[i].roundtripMap = all;
        outcomes[i] = pf::merge_ner_overlay(std::move(outcomes[i]), spans[i], written);
        merged = merged || outcomes[i].redactions.size() != before;
        all = outcomes[i].roundtripMap;
    }
    return merged;
}

// The turn key, derived at most once per scrub: the map and the chat's known
// values are written under it.
class MapKey {
public:
    MapKey(std::string material, std::string_view profile_id)
        : material_(std::move(material)), profile_id_(profile_id) {}

    Result<std::string> get() {
        if (!key_) {
            auto derived = pf::derive_turn_key(material_, profile_id_);
            if (!derived) return err(derived.error().text());
            key_ = std::move(derived).value();
        }
        return *key_;
    }

private:
    std::string material_;
    std::string_view profile_id_;
    std::optional<std::string> key_;
};

// Adds the map's values to the known ones, each under its placeholder's name;
// a value known already keeps the name it had. Answers whether any was new.
bool remember(const pf::RoundtripMap& map, pf::KnownValues& known) {
    bool added = false;
    for (const auto& [placeholder, value] : map) {
        const std::string_view name = pf::placeholder_name(placeholder);
        if (!name.empty() && !value.empty()) added = known.emplace(value, std::string(name)).second || added;
    }
    return added;
}

}  // namespace

Result<records::ScrubResult> privacy_filter_scrub(AppHandle& app, privacy_filter_sidecar::SidecarRegistry& sidecar,
                                                  const records::PrivacyFilterScrubRequest& request) {
    // What the scrub cannot do without is looked at before the text: a
    // missing keyring or an oversized text fails at once, not after a scrub
    // that takes long and much memory.
    ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
    ORMA_ASSIGN_OR_RETURN(auto material, pf::roundtrip_key_material(secrets::secret_store()));
    size_t bytes = request.text.size();
    for (const std::string& c : request.context) bytes += c.size();
    for (const auto& p : request.passages) bytes += p.text.size() + p.before.size() + p.after.size();
    if (bytes > kScrubTextCap)
        return err("The text to send is too long to be filtered: " + std::to_string(bytes) + " bytes, at most " +
                   std::to_string(kScrubTextCap) + " are filtered at once. Send a shorter text.");
    MapKey key(std::move(material), request.profile_id);
    pf::KnownValues known;
    auto stored_known = pf::known_values_stored(base, request.session_id);
    if (!stored_known) return err(stored_known.error().text());
    if (*stored_known) {
        ORMA_ASSIGN_OR_RETURN(auto k, key.get());
        auto loaded = pf::load_known_values(base, request.session_id, k);
        if (!loaded) return err(loaded.error().text());
        known = std::move(loaded).value();
    }

    // The text comes last, so that its values are numbered first.
    std::vector<std::string_view> texts(request.context.begin(), request.context.end());
    texts.push_back(request.text);
    std::vector<pf::Passage> passages;
    for (const auto& p : request.passages) passages.push_back({p.text, p.before, p.after});
    ORMA_ASSIGN_OR_RETURN(auto outcomes, pf::scrub_texts(texts, request.active_layers, {}, known, passages));

    pf::RoundtripMap map;
    for (const pf::ScrubOutcome& o : outcomes) map.insert(o.roundtripMap.begin(), o.roundtripMap.end());
    bool merged = false;
    if (request.scrubber_model != records::default_scrubber_model()) {
        const std::string all = joined(texts);
        auto spans = privacy_filter_sidecar::sidecar_scrub_spans(app, sidecar, request.scrubber_model, all);
        if (spans) {
            ORMA_ASSIGN_OR_RETURN(const auto written, pf::placeholders_written(texts));
            merged = merge_spans(outcomes, spans_by_text(pf::locate_detected_spans(*spans, all), texts), written, map);
        } else {
            std::fprintf(stderr, "[privacy_filter_scrub] sidecar uplift failed (model=%s): %s\n",
                         request.scrubber_model.c_str(), spans.error().c_str());
        }
    }

    if (!map.empty()) {
        // The page sends the clean text only after this answer; a map that
        // cannot be stored would leave the answer unrevealable, and values
        // that are not remembered would leave raw in a later turn, so the
        // scrub fails instead.
        ORMA_ASSIGN_OR_RETURN(auto k, key.get());
        auto stored = pf::store_roundtrip_map_with_key(base, request.session_id, request.turn_id, k, map);
        if (!stored) return err(stored.error().text());
        if (remember(map, known)) {
            auto kept = pf::store_known_values(base, request.session_id, k, known);
            if (!kept) return err(kept.error().text());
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
    // After an entity merge the count is the map's entries, as for one text.
    if (merged) result.pii_count = static_cast<uint32_t>(map.size());
    if (!request.context.empty()) {
        result.clean_context.emplace();
        for (size_t i = 0; i + 1 < outcomes.size(); ++i) result.clean_context->push_back(outcomes[i].clean_text);
    }
    return result;
}

Result<records::RevealResult> privacy_filter_reverse_substitute(AppHandle& app,
                                                                const records::PrivacyFilterReverseRequest& request) {
    ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
    ORMA_ASSIGN_OR_RETURN(auto material, pf::roundtrip_key_material(secrets::secret_store()));
    auto map = pf::load_roundtrip_map(base, request.session_id, request.turn_id, material, request.profile_id);
    if (!map) {
        if (map.error().kind == pf::RoundtripStoreError::Kind::NotFound) {
            return records::RevealResult{request.text, 0, 0, false};
        }
        return err(map.error().text());
    }
    ORMA_ASSIGN_OR_RETURN(auto revealed, pf::reverse_substitute(request.text, *map));
    if (auto deleted = pf::delete_roundtrip_map(base, request.session_id, request.turn_id); !deleted) {
        return err(deleted.error().text());
    }
    return records::RevealResult{revealed.revealed_text, revealed.unmapped_placeholder_count,
                                 revealed.paraphrased_away_count, true};
}

}  // namespace ormalux::services::privacy_filter
