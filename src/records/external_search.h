#pragma once
// A web search at an outside service: the request of external_search (read
// only), its answer (written only), and the two services' reply bodies as
// the core reads them (Brave's LLM-context search and Tavily search), with
// the builders that turn a reply into the answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::records {

struct ExternalSearchRequest {
    std::string profileId;
    std::string providerId;
    std::string query;
    std::optional<json::Value> options;  // never read; null reads as no value
    bool operator==(const ExternalSearchRequest&) const = default;
};

struct SearchCredits {
    std::optional<uint64_t> creditsConsumed;
    std::optional<uint64_t> rateLimitRemaining;
    bool operator==(const SearchCredits&) const = default;
};

struct ExternalSearchResponse {
    std::string shape;  // "chunks" or "snippets"; written as held
    std::string providerId;
    std::string query;
    json::Value results;
    std::optional<json::Value> chunks;       // left out when none
    std::optional<uint64_t> tokenBudgetUsed;  // left out when none
    uint64_t latencyMs = 0;
    std::optional<SearchCredits> usage;  // null when none
    bool operator==(const ExternalSearchResponse&) const = default;
};

// --- replies of "brave_search" -------------------------------------------

struct BraveGroundingEntry {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::vector<json::Value>> snippets;
    bool operator==(const BraveGroundingEntry&) const = default;
};

struct BraveGrounding {
    std::optional<std::vector<BraveGroundingEntry>> generic;
    bool operator==(const BraveGrounding&) const = default;
};

struct BraveSourceMeta {
    std::optional<std::string> title;
    std::optional<std::string> hostname;
    std::optional<std::vector<std::string>> age;
    bool operator==(const BraveSourceMeta&) const = default;
};

struct BraveLlmContextResponse {
    std::optional<BraveGrounding> grounding;
    std::optional<std::map<std::string, BraveSourceMeta>> sources;  // keyed by source URL
    bool operator==(const BraveLlmContextResponse&) const = default;
};

// --- replies of "tavily_search" ------------------------------------------

struct TavilyResultEntry {
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> content;
    std::optional<double> score;
    std::optional<std::string> favicon;
    std::optional<std::string> published_date;
    bool operator==(const TavilyResultEntry&) const = default;
};

struct TavilyUsage {
    std::optional<uint64_t> api_credits;
    bool operator==(const TavilyUsage&) const = default;
};

struct TavilySearchResponse {
    std::optional<std::vector<TavilyResultEntry>> results;
    std::optional<TavilyUsage> usage;
    bool operator==(const TavilySearchResponse&) const = default;
};

// The answer of shape "snippets": one result per entry with a non-empty url.
ExternalSearchResponse parse_tavily_response(TavilySearchResponse reply, std::string_view query,
                                             std::string_view provider_id, uint64_t latency_ms);

// The answer of shape "chunks": one result per distinct source URL and one
// chunk per usable snippet. `rate_limit_remaining` comes from the reply's
// "x-ratelimit-remaining" header.
ExternalSearchResponse brave_context_to_chunks(BraveLlmContextResponse reply, std::string_view query,
                                               std::string_view provider_id, uint64_t latency_ms,
                                               std::optional<uint64_t> rate_limit_remaining);

}  // namespace ormalux::records
