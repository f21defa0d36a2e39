// The two answer builders of external_search; the search records and their
// JSON tables are in external_search.h.
#include <set>

#include "records/external_search.h"
#include "records/json/writer.h"
#include "records/url_host.h"

namespace ormalux::records {
namespace {

// The fields both shapes of answer fill alike.
ExternalSearchResponse search_answer(std::string shape, std::string_view provider_id, std::string_view query,
                                     json::Array results, uint64_t latency_ms) {
    ExternalSearchResponse answer;
    answer.shape = std::move(shape);
    answer.provider_id = provider_id;
    answer.query = query;
    answer.results = std::move(results);
    answer.latency_ms = latency_ms;
    return answer;
}

}  // namespace

// The reply is taken by value so that its strings can be moved into the JSON rather than copied.
// Entries keep the reply's order, and a reply without a result list still gives an answer, with an
// empty array.
ExternalSearchResponse parse_tavily_response(TavilySearchResponse reply, std::string_view query,
                                             std::string_view provider_id, uint64_t latency_ms) {
    json::Array results;
    if (reply.results) {
        for (TavilyResultEntry& entry : *reply.results) {
            if (!entry.url || entry.url->empty()) continue;
            json::Object r;
            // The host and the fallback title are read from the URL here, so the URL itself is
            // moved out last; moving it earlier would leave them a moved-from string.
            r["sourceHost"] = url_host_or_url(*entry.url);
            r["title"] = entry.title ? std::move(*entry.title) : *entry.url;
            // A missing snippet becomes an empty string, so this key is present either way, while
            // the optional fields below leave their key out.
            r["snippet"] = entry.content ? std::move(*entry.content) : std::string();
            if (entry.favicon) r["faviconUrl"] = std::move(*entry.favicon);
            if (entry.published_date) r["publishedAt"] = std::move(*entry.published_date);
            if (entry.score) r["providerScore"] = *entry.score;
            r["url"] = std::move(*entry.url);
            results.emplace_back(std::move(r));
        }
    }
    ExternalSearchResponse answer = search_answer("snippets", provider_id, query, std::move(results), latency_ms);
    if (reply.usage && reply.usage->api_credits) answer.usage = SearchCredits{reply.usage->api_credits, std::nullopt};
    return answer;
}

// Splits the grounding entries into two arrays: one result for each distinct URL and one chunk for
// each usable snippet. Two entries with the same URL, holding two and one snippets, give one
// result and three chunks, tied together by sourceUrl.
ExternalSearchResponse brave_context_to_chunks(BraveLlmContextResponse reply, std::string_view query,
                                               std::string_view provider_id, uint64_t latency_ms,
                                               std::optional<uint64_t> rate_limit_remaining) {
    json::Array results;
    json::Array chunks;
    std::set<std::string> used;
    // A named empty map lets the lookup below run without a null case, and it outlives the
    // reference bound to it.
    const std::map<std::string, BraveSourceMeta> no_sources;
    const auto& sources = reply.sources ? *reply.sources : no_sources;
    if (reply.grounding && reply.grounding->generic) {
        for (BraveGroundingEntry& entry : *reply.grounding->generic) {
            if (!entry.url || entry.url->empty()) continue;
            const std::string& url = *entry.url;
            // The first entry with a URL supplies the result; a later one skips this block but
            // still adds its snippets.
            if (used.insert(url).second) {
                auto found = sources.find(url);
                const BraveSourceMeta* meta = found == sources.end() ? nullptr : &found->second;
                json::Object r;
                if (entry.title)
                    r["title"] = std::move(*entry.title);
                else if (meta && meta->title)
                    r["title"] = *meta->title;
                else
                    r["title"] = url;
                r["sourceHost"] = meta && meta->hostname ? *meta->hostname : url_host_or_url(url);
                r["url"] = url;
                if (meta && meta->age && !meta->age->empty()) r["publishedAt"] = *meta->age;
                results.emplace_back(std::move(r));
            }
            if (!entry.snippets) continue;
            for (size_t i = 0; i < entry.snippets->size(); ++i) {
                json::Value& snippet = (*entry.snippets)[i];
                std::string text;
                if (snippet.is_null()) continue;
                if (snippet.is_string()) {
                    if (snippet.as_string().empty()) continue;
                    text = std::move(snippet.as_string());
                } else {
                    // A number, object or other non-string value is kept as its compact JSON text.
                    text = json::write_compact(snippet);
                }
                json::Object c;
                // The index is the place in this entry's own list, so skipped snippets leave gaps:
                // ["a", "", "b"] gives chunks 0 and 2.
                c["chunkIndex"] = static_cast<uint64_t>(i);
                c["sourceUrl"] = url;
                c["text"] = std::move(text);
                chunks.emplace_back(std::move(c));
            }
        }
    }
    ExternalSearchResponse answer = search_answer("chunks", provider_id, query, std::move(results), latency_ms);
    answer.chunks = json::Value(std::move(chunks));
    // Tests presence, not value: a remaining count of zero is still reported.
    if (rate_limit_remaining) answer.usage = SearchCredits{std::nullopt, rate_limit_remaining};
    return answer;
}

}  // namespace ormalux::records
