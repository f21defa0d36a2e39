#pragma once
// The embedding client: one POST /api/embed per call, the reply classified
// into one of four outcomes that each caller maps to its own behaviour.
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "app/endpoints.h"
#include "util/http.h"
#include "util/result.h"

namespace ormalux::services::rag {

struct EmbedVectors {
    std::vector<std::vector<float>> vectors;  // one per input, in input order
};
struct EmbedUnreachable {};  // no HTTP answer
struct EmbedNotPulled {};    // 404, or an unsuccessful reply naming "not found" or "pull"
struct EmbedFailed {
    std::string message;
};
using EmbedOutcome = std::variant<EmbedVectors, EmbedUnreachable, EmbedNotPulled, EmbedFailed>;

// The reply body may hold at most this much (a runtime gone wrong cannot
// exhaust memory); 32 vectors of 768 numbers take well under 1 MiB.
inline constexpr uint64_t kMaxEmbedReplyBytes = 64ull << 20;

// Empty `inputs` answer no vectors at once, without a request. No time-out.
EmbedOutcome embed_texts(const Endpoints& endpoints, const std::string& model, const std::vector<std::string>& inputs);
// The same over the connections of `session` (a run's many requests); a stop
// of `cancel` ends the request at once (its outcome is then of no use).
EmbedOutcome embed_texts(const Endpoints& endpoints, const std::string& model, const std::vector<std::string>& inputs,
                         http::Session& session, std::stop_token cancel);

}  // namespace ormalux::services::rag
