/*
 * Runs one web search from start to finish: the provider id picks the service, the key is
 * resolved, one POST is sent, and its head and body are gathered in a Reply by callbacks. What
 * happened is then judged in a fixed order: no head, a refusing status, a body over the cap, a
 * broken transfer, and last the parsing of the decoded text. Each step relies on the ones before
 * it having been ruled out. The two services share this path and differ in their request, their
 * status map and their record conversion.
 */
#include "services/external_search/search.h"

#include <algorithm>
#include <limits>

#include "records/json/record.h"
#include "services/external_http/provider_errors.h"
#include "util/charset.h"
#include "util/http.h"

namespace ormalux::services::external_search {

namespace eh = external_http;
using records::AdapterError;
using Clock = std::chrono::steady_clock;

namespace {

enum class Service { brave, tavily };

struct Reply {
    // Empty until a response head arrives, which tells a failed connection from a reply that broke
    // off later.
    std::optional<http::ResponseHead> head;
    std::string body;
    // Set for a success reply alone; a refusal cut at its cap is not a failure of its own.
    bool too_large = false;
};

}  // namespace

// Empty text and a lone "+" give none, not zero.
std::optional<uint64_t> parse_rate_limit_remaining(std::string_view v) {
    bool visible = std::all_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
    if (!visible) return std::nullopt;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so n * 10 + digit can't wrap. With n = 1844674407370955161 a
        // digit of 5 gives exactly the 64-bit maximum and passes; a 6 lowers the bound to
        // 1844674407370955160, and the result is none.
        if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// The query passes through the JSON writer, so quotes in it can't break the body. A query of cats
// gives {"maximum_number_of_tokens":8192,"q":"cats"}.
std::string brave_request_body(std::string_view query) {
    json::Object body;
    body["maximum_number_of_tokens"] = json::Value(uint64_t{8192});
    body["q"] = json::Value(query);
    return json::write_compact(json::Value(std::move(body)));
}

std::string tavily_request_body(std::string_view query) {
    json::Object body;
    body["include_favicon"] = json::Value(true);
    body["include_usage"] = json::Value(true);
    body["max_results"] = json::Value(uint64_t{5});
    body["query"] = json::Value(query);
    return json::write_compact(json::Value(std::move(body)));
}

namespace {

// The ids are matched exactly, case included. This runs before the key lookup, so an unknown
// provider fails without a read of the key list.
Result<Service, AdapterError> service_of(const std::string& provider_id) {
    if (provider_id == "brave_search") return Service::brave;
    if (provider_id == "tavily_search") return Service::tavily;
    return Err{eh::not_configured_error(provider_id, "external_search: provider '" + provider_id + "' not wired")};
}

// Takes the secret by value and moves it into the one header of the branch that runs; the caller's
// string is spent afterwards.
http::Request search_request(Service service, const SearchSettings& settings, std::string_view query,
                             std::string secret) {
    http::Request req;
    req.method = "POST";
    if (service == Service::brave) {
        req.url = settings.endpoints.brave_root + "/res/v1/llm/context";
        req.headers = {{"content-type", "application/json"},
                       {"accept", "application/json"},
                       {"x-subscription-token", std::move(secret)}};
        req.body = brave_request_body(query);
    } else {
        req.url = settings.endpoints.tavily_root + "/search";
        req.headers = {{"content-type", "application/json"},
                       {"accept", "application/json"},
                       {"authorization", "Bearer " + std::move(secret)}};
        req.body = tavily_request_body(query);
    }
    req.total_timeout = settings.total_timeout;
    return req;
}

// Sends the search and takes in its reply: a success up to the body cap, a
// refusal up to the characters its error needs.
Result<http::Outcome, http::Error> receive(const http::Request& req, size_t max_body_bytes, Reply& reply,
                                           bool& success) {
    // The callbacks write to `reply` and `success` by reference, so both must outlive the send.
    // on_body chooses its cap from the `success` that on_head has set.
    return http::send(req, {.on_head =
                                [&](const http::ResponseHead& h) {
                                    reply.head = h;
                                    // Any status outside 200 to 299 that gets here counts as a
                                    // refusal, a 304 for instance.
                                    success = h.status >= 200 && h.status <= 299;
                                    return true;
                                },
                            .on_body =
                                [&](std::string_view piece) {
                                    // A refused reply needs only its first characters.
                                    size_t cap = success ? max_body_bytes : eh::kErrorBodyReadBytes;
                                    // The body never grows past the cap, so cap - size can't wrap.
                                    // For a refusal (cap 65536) with 65000 bytes held, a piece of
                                    // 1000 adds its first 536 and stops the transfer. A body of
                                    // exactly the cap is still accepted whole.
                                    if (reply.body.size() + piece.size() > cap) {
                                        reply.body.append(piece.substr(0, cap - reply.body.size()));
                                        reply.too_large = success;
                                        return false;
                                    }
                                    reply.body.append(piece);
                                    return true;
                                }});
}

// A success reply's text as the service's records, then as the response.
Result<records::ExternalSearchResponse, AdapterError> read_results(Service service, const std::string& provider,
                                                                   const std::string& query,
                                                                   const http::ResponseHead& head,
                                                                   const std::string& text, Clock::time_point start) {
    // Called after the parse, so the latency covers sending, receiving, decoding and parsing.
    auto elapsed = [&] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    if (service == Service::brave) {
        std::optional<uint64_t> remaining;
        // A missing or malformed header leaves `remaining` empty and doesn't fail the search.
        if (auto h = head.header("x-ratelimit-remaining")) remaining = parse_rate_limit_remaining(*h);
        auto parsed = json::from_text<records::BraveLlmContextResponse>(text);
        if (!parsed) return Err{eh::wire_format_error(provider, "response JSON parse failure: " + parsed.error())};
        uint64_t latency = elapsed();
        return records::brave_context_to_chunks(std::move(*parsed), query, provider, latency, remaining);
    }
    auto parsed = json::from_text<records::TavilySearchResponse>(text);
    if (!parsed) return Err{eh::wire_format_error(provider, "response JSON parse failure: " + parsed.error())};
    uint64_t latency = elapsed();
    return records::parse_tavily_response(std::move(*parsed), query, provider, latency);
}

}  // namespace

Result<records::ExternalSearchResponse, AdapterError> external_search(const std::filesystem::path& data_dir,
                                                                      const SearchSettings& settings,
                                                                      const records::ExternalSearchRequest& request,
                                                                      RunningCalls& calls) {
    ORMA_ASSIGN_OR_RETURN(const Service service, service_of(request.provider_id));
    const std::string& provider = request.provider_id;
    // The provider id also serves as the missing name, so the error reads "no active key for
    // tavily_search", for example.
    ORMA_ASSIGN_OR_RETURN(std::string secret,
                          eh::resolve_provider_key(settings.keys, data_dir, request.profile_id, provider, provider));
    http::Request req = search_request(service, settings, request.query, std::move(secret));
    // Started once the key is at hand, so the lookup doesn't count as latency.
    const auto start = Clock::now();
    std::stop_source cancel;
    // The entry and the request's token share one stop state, so a stop requested through the
    // entry reaches the send. As a local it lasts until the function returns, parsing included.
    RunningCalls::Entry registered(calls, cancel);
    req.cancel = cancel.get_token();

    Reply reply;
    bool success = false;
    auto sent = receive(req, settings.max_body_bytes, reply, success);
    // Must come first, since everything below reads the head. A send that reports success without
    // a head still fails here.
    if (!reply.head) return Err{eh::network_error(provider, sent ? std::string("no response") : sent.error().message)};
    const http::ResponseHead& head = *reply.head;

    if (!success) {
        // Checked ahead of the transfer's own result, so a refusal whose body broke off is still
        // reported by its status, with an empty body.
        eh::ErrorResponse refused = eh::read_error_response(head, reply.body, sent.ok());
        if (service == Service::brave)
            return Err{eh::map_brave_status(refused.status, refused.body, refused.retry_after_ms)};
        return Err{eh::map_tavily_status(refused.status, refused.body, refused.retry_after_ms)};
    }
    // Comes before the check of `sent`, because the callback itself ended this transfer; the error
    // then names the size limit whatever the send returned.
    if (reply.too_large)
        return Err{eh::network_error(provider, "response body read failed: body larger than " +
                                                   std::to_string(settings.max_body_bytes) + " bytes")};
    if (!sent) return Err{eh::network_error(provider, "response body read failed: " + sent.error().message)};

    // Without a content-type header the decoder gets an empty one.
    std::string text = decode_body_text(reply.body, head.header("content-type").value_or(""));
    return read_results(service, provider, request.query, head, text, start);
}

}  // namespace ormalux::services::external_search
