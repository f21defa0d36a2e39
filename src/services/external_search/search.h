#pragma once
// One web search at an outside service: Brave's LLM-context search
// ("brave_search") or Tavily search ("tavily_search"). Finds the profile's
// active key for the service, sends one request, reads the whole reply and
// turns it into the answer. Every failure is one AdapterError.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/endpoints.h"
#include "records/external_chat.h"
#include "records/external_search.h"
#include "services/external_http/provider_key.h"
#include "util/result.h"
#include "util/running_calls.h"

namespace ormalux::services::external_search {

struct SearchSettings {
    Endpoints endpoints;
    // A search that has not answered within this time fails as a network error.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
    // A success reply larger than this fails as a body read failure.
    size_t max_body_bytes = 16 * 1024 * 1024;
    external_http::KeyLookup keys = external_http::manifest_key_lookup();
};

// "x-ratelimit-remaining": visible ASCII or tabs only, an optional "+" and
// digits that fit 64 bits; anything else gives none.
std::optional<uint64_t> parse_rate_limit_remaining(std::string_view header_value);

// The request bodies (compact JSON, keys ascending).
std::string brave_request_body(std::string_view query);
std::string tavily_request_body(std::string_view query);

// Runs one search (registered in `calls` while it runs).
Result<records::ExternalSearchResponse, records::AdapterError> external_search(
    const std::filesystem::path& data_dir, const SearchSettings& settings,
    const records::ExternalSearchRequest& request, RunningCalls& calls);

}  // namespace ormalux::services::external_search
