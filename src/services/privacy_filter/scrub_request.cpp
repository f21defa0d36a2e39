#include "services/privacy_filter/scrub_request.h"

#include <cstdio>

#include "records/json/args.h"
#include "secrets/secret_store.h"
#include "services/privacy_filter/layers.h"
#include "services/privacy_filter/map_key.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/merge.h"
#include "services/privacy_filter/reveal.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter_sidecar/sidecar_calls.h"

namespace ormalux::services::privacy_filter {
namespace pf = services::privacy_filter;

Result<records::ScrubResult> privacy_filter_scrub(AppHandle& app, privacy_filter_sidecar::SidecarRegistry& sidecar,
                                                  const records::PrivacyFilterScrubRequest& request) {
    ORMA_ASSIGN_OR_RETURN(pf::ScrubOutcome outcome, pf::scrub_text(request.text, request.active_layers, {}));

    if (request.scrubber_model != records::default_scrubber_model()) {
        auto spans = privacy_filter_sidecar::sidecar_scrub_spans(app, sidecar, request.scrubber_model, request.text);
        if (spans) {
            outcome = pf::merge_ner_overlay(std::move(outcome), pf::locate_detected_spans(*spans, request.text));
        } else {
            std::fprintf(stderr, "[privacy_filter_scrub] sidecar uplift failed (model=%s): %s\n",
                         request.scrubber_model.c_str(), spans.error().c_str());
        }
    }

    if (!outcome.roundtripMap.empty()) {
        // The page sends the clean text only after this answer; a map that
        // cannot be stored would leave the answer unrevealable, so the scrub
        // fails instead.
        ORMA_ASSIGN_OR_RETURN(auto base, pf::roundtrip_base_dir(app));
        ORMA_ASSIGN_OR_RETURN(auto material, pf::roundtrip_key_material(secrets::secret_store()));
        auto stored = pf::store_roundtrip_map(base, request.session_id, request.turn_id, material, request.profile_id,
                                              outcome.roundtripMap);
        if (!stored) return err(stored.error().text());
    }
    return records::ScrubResult{outcome.clean_text,           outcome.pii_count,        outcome.category_counts,
                                outcome.roundtrip_map_hash,   outcome.clean_query_hash, outcome.query_hash,
                                outcome.active_layer_manifest};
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
