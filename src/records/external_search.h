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

#include "records/json/record.h"
#include "records/json/value.h"

namespace ormalux::records {

struct ExternalSearchRequest {
    std::string profile_id;
    std::string provider_id;
    std::string query;
    std::optional<json::Value> options;  // never read; null reads as no value
    bool operator==(const ExternalSearchRequest&) const = default;
};
constexpr auto json_record(json::tag<ExternalSearchRequest>) {
    using R = ExternalSearchRequest;
    return json::record<R>("ExternalSearchRequest", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::required("query", &R::query),
                           json::optional("options", &R::options));
}

struct SearchCredits {
    std::optional<uint64_t> credits_consumed;
    std::optional<uint64_t> rate_limit_remaining;
    bool operator==(const SearchCredits&) const = default;
};
constexpr auto json_record(json::tag<SearchCredits>) {
    return json::record<SearchCredits>("SearchCredits",
                                       json::optional("creditsConsumed", &SearchCredits::credits_consumed),
                                       json::optional("rateLimitRemaining", &SearchCredits::rate_limit_remaining));
}

struct ExternalSearchResponse {
    std::string shape;  // "chunks" or "snippets"; written as held
    std::string provider_id;
    std::string query;
    json::Value results;
    std::optional<json::Value> chunks;          // left out when none
    std::optional<uint64_t> token_budget_used;  // left out when none
    uint64_t latency_ms = 0;
    std::optional<SearchCredits> usage;  // null when none
    bool operator==(const ExternalSearchResponse&) const = default;
};
constexpr auto json_record(json::tag<ExternalSearchResponse>) {
    using R = ExternalSearchResponse;
    return json::record<R>("ExternalSearchResponse", json::required("shape", &R::shape),
                           json::required("providerId", &R::provider_id), json::required("query", &R::query),
                           json::required("results", &R::results), json::optional("chunks", &R::chunks).omit_none(),
                           json::optional("tokenBudgetUsed", &R::token_budget_used).omit_none(),
                           json::required("latencyMs", &R::latency_ms), json::optional("usage", &R::usage));
}

// --- replies of the services --------------------------------------------
// Every key is optional and a short positional form leaves the rest without
// value, so the tables declare each key as defaulted to none.

// --- replies of "brave_search" -------------------------------------------

struct BraveGroundingEntry {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::vector<json::Value>> snippets;
    bool operator==(const BraveGroundingEntry&) const = default;
};
constexpr auto json_record(json::tag<BraveGroundingEntry>) {
    using R = BraveGroundingEntry;
    return json::record<R>("BraveGroundingEntry", json::defaulted("url", &R::url), json::defaulted("title", &R::title),
                           json::defaulted("snippets", &R::snippets));
}

struct BraveGrounding {
    std::optional<std::vector<BraveGroundingEntry>> generic;
    bool operator==(const BraveGrounding&) const = default;
};
constexpr auto json_record(json::tag<BraveGrounding>) {
    return json::record<BraveGrounding>("BraveGrounding", json::defaulted("generic", &BraveGrounding::generic));
}

struct BraveSourceMeta {
    std::optional<std::string> title;
    std::optional<std::string> hostname;
    std::optional<std::string> age;  // as the service words it ("2 days ago"); no other type is read
    bool operator==(const BraveSourceMeta&) const = default;
};
constexpr auto json_record(json::tag<BraveSourceMeta>) {
    using R = BraveSourceMeta;
    return json::record<R>("BraveSourceMeta", json::defaulted("title", &R::title),
                           json::defaulted("hostname", &R::hostname), json::defaulted("age", &R::age));
}

struct BraveLlmContextResponse {
    std::optional<BraveGrounding> grounding;
    std::optional<std::map<std::string, BraveSourceMeta>> sources;  // keyed by source URL
    bool operator==(const BraveLlmContextResponse&) const = default;
};
constexpr auto json_record(json::tag<BraveLlmContextResponse>) {
    using R = BraveLlmContextResponse;
    return json::record<R>("BraveLlmContextResponse", json::defaulted("grounding", &R::grounding),
                           json::defaulted("sources", &R::sources));
}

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
constexpr auto json_record(json::tag<TavilyResultEntry>) {
    using R = TavilyResultEntry;
    return json::record<R>("TavilyResultEntry", json::defaulted("title", &R::title), json::defaulted("url", &R::url),
                           json::defaulted("content", &R::content), json::defaulted("score", &R::score),
                           json::defaulted("favicon", &R::favicon),
                           json::defaulted("published_date", &R::published_date));
}

struct TavilyUsage {
    std::optional<uint64_t> api_credits;
    bool operator==(const TavilyUsage&) const = default;
};
constexpr auto json_record(json::tag<TavilyUsage>) {
    return json::record<TavilyUsage>("TavilyUsage", json::defaulted("api_credits", &TavilyUsage::api_credits));
}

struct TavilySearchResponse {
    std::optional<std::vector<TavilyResultEntry>> results;
    std::optional<TavilyUsage> usage;
    bool operator==(const TavilySearchResponse&) const = default;
};
constexpr auto json_record(json::tag<TavilySearchResponse>) {
    using R = TavilySearchResponse;
    return json::record<R>("TavilySearchResponse", json::defaulted("results", &R::results),
                           json::defaulted("usage", &R::usage));
}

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
