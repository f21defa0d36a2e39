#include "services/privacy_filter/scrub_request.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "records/json/args.h"
#include "secrets/secret_store.h"
#include "services/privacy_filter/chat_memory.h"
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

// The sidecar's entity spans of every document of the request; none, and a
// line in the log, where it fails.
std::vector<std::vector<pf::EntitySpan>> sidecar_entities(AppHandle& app,
                                                          privacy_filter_sidecar::SidecarRegistry& sidecar,
                                                          const std::string& model, const pf::ScrubTexts& in) {
    std::vector<std::string> passage_documents;
    for (const pf::Passage& p : in.passages) passage_documents.push_back(pf::passage_document(p));
    std::vector<std::string_view> documents = in.texts;
    documents.insert(documents.end(), passage_documents.begin(), passage_documents.end());
    const std::string all = joined(documents);
    auto spans = privacy_filter_sidecar::sidecar_scrub_spans(app, sidecar, model, all);
    if (!spans) {
        std::fprintf(stderr, "[privacy_filter_scrub] sidecar uplift failed (model=%s): %s\n", model.c_str(),
                     spans.error().c_str());
        return {};
    }
    return spans_by_document(pf::locate_detected_spans(*spans, all), documents);
}

// An oversized request fails at once, not after a scrub that takes long and
// much memory.
Status<> check_size(const records::PrivacyFilterScrubRequest& request) {
    size_t bytes = request.text.size();
    for (const std::string& c : request.context) bytes += c.size();
    for (const auto& p : request.passages) bytes += p.text.size() + p.before.size() + p.after.size();
    if (bytes > kScrubTextCap)
        return err("The text to send is too long to be filtered: " + std::to_string(bytes) + " bytes, at most " +
                   std::to_string(kScrubTextCap) + " are filtered at once. Send a shorter text.");
    return ok_status();
}

records::ScrubResult answer_of(const std::vector<pf::ScrubOutcome>& outcomes, const pf::RoundtripMap& map,
                               bool has_context) {
    const pf::ScrubOutcome& query = outcomes.back();
    records::ScrubResult result{query.clean_text,
                                0,
                                {},
                                sha256_hex(pf::compact_string_map(map)),
                                query.clean_query_hash,
                                query.query_hash,
                                query.active_layer_manifest};
    bool entities = false;
    for (const pf::ScrubOutcome& o : outcomes) {
        result.pii_count += o.pii_count;
        for (const auto& [id, n] : o.category_counts) result.category_counts[id] += n;
        for (const pf::Redaction& r : o.redactions) entities = entities || r.layer == "parser-overlay:ner";
    }
    // With entities, the count is the map's entries, as after an overlay merge.
    if (entities) result.pii_count = static_cast<uint32_t>(map.size());
    result.detected_in_text = query.detected;
    if (has_context) {
        result.clean_context.emplace();
        for (size_t i = 0; i + 1 < outcomes.size(); ++i) result.clean_context->push_back(outcomes[i].clean_text);
    }
    return result;
}

}  // namespace

Result<records::ScrubResult> privacy_filter_scrub(AppHandle& app, privacy_filter_sidecar::SidecarRegistry& sidecar,
                                                  KnownValuesCache& known_values,
                                                  const records::PrivacyFilterScrubRequest& request) {
    ORMA_TRY(check_size(request));
    ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
    ORMA_ASSIGN_OR_RETURN(auto memory, pf::ChatMemory::open(known_values, base, request));

    // The text comes last, so that its values are numbered first.
    pf::ScrubTexts in;
    in.texts.assign(request.context.begin(), request.context.end());
    in.texts.push_back(request.text);
    for (const auto& p : request.passages) in.passages.push_back({p.text, p.before, p.after});
    in.remembered = &memory.remembered();
    // A placeholder this turn gave that a text holds as written (a persona's
    // example, which the question's own scrub did not see) is given again:
    // the model's copy of the example must come back as it was.
    ORMA_ASSIGN_OR_RETURN(const auto written, pf::placeholders_written(in.texts));
    std::erase_if(memory.given(), [&](const auto& entry) { return written.count(entry.first) > 0; });
    in.given = memory.given();
    if (request.scrubber_model != records::default_scrubber_model())
        in.entities = sidecar_entities(app, sidecar, request.scrubber_model, in);
    ORMA_ASSIGN_OR_RETURN(auto outcomes, pf::scrub_texts(in, request.active_layers, {}));

    // The turn's map keeps what it gave before: an earlier scrub of this turn
    // may have shown placeholders that these texts no longer hold. The page
    // sends the clean text only after this answer; a map that cannot be kept
    // would leave the answer unrevealable, and values that are not
    // remembered would leave raw in a later turn, so the scrub fails instead.
    pf::RoundtripMap map = std::move(memory.given());
    for (const pf::ScrubOutcome& o : outcomes) map.insert(o.roundtripMap.begin(), o.roundtripMap.end());
    ORMA_ASSIGN_OR_RETURN(const bool held, memory.remember(map));
    records::ScrubResult result = answer_of(outcomes, map, !request.context.empty());
    result.held_for_run = held;
    return result;
}

// The map stays after the reveal: it is the chat's memory of what it masked,
// read again when the chat's record of known values has to be rebuilt and
// when the turn's details show the originals; it goes with the chat.
// A turn whose map is held for the run (no keyring) is revealed from it; a
// turn with no map on disk needs no keyring either.
Result<records::RevealResult> privacy_filter_reverse_substitute(AppHandle& app, KnownValuesCache& known_values,
                                                                const records::PrivacyFilterReverseRequest& request) {
    ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
    auto held = known_values.held(request.session_id);
    pf::RoundtripMap map;
    if (auto turn = held.find(request.turn_id); turn != held.end()) {
        map = std::move(turn->second);
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(pf::roundtrip_map_path(base, request.session_id, request.turn_id), ec))
            return records::RevealResult{request.text, 0, 0, false};
        auto material = pf::roundtrip_key_material(secrets::secret_store());
        ORMA_TRY_WITH(material, "");
        auto stored = pf::load_roundtrip_map(base, request.session_id, request.turn_id, *material, request.profile_id);
        if (!stored && stored.error().kind == pf::RoundtripStoreError::Kind::NotFound)
            return records::RevealResult{request.text, 0, 0, false};
        ORMA_TRY_WITH(stored, "");
        map = std::move(stored).value();
    }
    ORMA_ASSIGN_OR_RETURN(auto revealed, pf::reverse_substitute(request.text, map));
    return records::RevealResult{revealed.revealed_text, revealed.unmapped_placeholder_count,
                                 revealed.paraphrased_away_count, true};
}

}  // namespace ormalux::services::privacy_filter
