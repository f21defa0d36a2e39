/*
 * Checks how refusals, error events and stop words from chat and search services become the shared
 * error and stop records, compared as compact JSON. A refused response is first reduced to its
 * status, its delay in milliseconds and a shortened, decoded body; the mapping functions take the
 * same three values and choose the error kind from a table of their own service. Errors that
 * arrive inside a stream have no status or headers, so they are mapped by their type string
 * instead. The functions are called directly, with no network and no state shared between cases.
 */
#include "services/external_http/provider_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"
#include "util/text.h"

namespace ormalux::services::external_http {
namespace {

// The error as the page receives it inside a stream_error event.
std::string text(const AdapterError& e) { return json::write_compact(e); }

// Takes the value without a check, so the text given must be valid JSON.
json::Value parse(std::string_view s) { return json::parse(s).value(); }

TEST(ExternalHttpProviderErrors, RetryAfterIsWholeSecondsTimesAThousand) {
    // The largest product that fits comes from 18446744073709551 seconds: times 1000 it is
    // 18446744073709551000, just under the 64-bit limit of 18446744073709551615. One second more
    // would be 18446744073709552000, so it is held at the limit. A count that does not itself fit
    // gives no delay, as do fractions, exponents, signs alone and dates. Zero is a real delay of
    // 0, not a missing one.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"30", 30000},
        {"+5", 5000},
        {" \t7 \t", 7000},
        {"0", 0},
        {"007", 7000},
        {"18446744073709551", 18446744073709551000u},
        {"18446744073709552", UINT64_MAX},       // the product saturates
        {"18446744073709551615", UINT64_MAX},    // the largest count of seconds
        {"18446744073709551616", std::nullopt},  // more seconds than 64 bits hold
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1 2", std::nullopt},
        {"++1", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_retry_after_ms(value), expected) << value;
}

TEST(ExternalHttpProviderErrors, EachServiceMapsRefusedStatusesByItsOwnTable) {
    const std::string body = "{\"error\":\"bad\"}";
    // One status with the error expected from each of the three mappings, which all get the same
    // body and delay.
    struct Row {
        uint16_t status;
        const char* chat;  // deepseek
        const char* brave;
        const char* tavily;
    };
    // The tables agree on 401, 402, 403, 429 and 307 and differ elsewhere. Status 400 blames the
    // query for chat alone, 413 for brave alone with a fixed text, and 422 for chat and tavily
    // with the body as detail. Status 529 means an exhausted quota for chat but is transient for
    // both searches.
    const std::vector<Row> rows = {
        {400, R"({"kind":"query_invalid","provider_id":"deepseek","detail":"{\"error\":\"bad\"}"})",
         R"({"kind":"transient","provider_id":"brave_search","http_status":400})",
         R"({"kind":"transient","provider_id":"tavily_search","http_status":400})"},
        {401, R"({"kind":"key_invalid","provider_id":"deepseek"})",
         R"({"kind":"key_invalid","provider_id":"brave_search"})",
         R"({"kind":"key_invalid","provider_id":"tavily_search"})"},
        {403, R"({"kind":"key_invalid","provider_id":"deepseek"})",
         R"({"kind":"key_invalid","provider_id":"brave_search"})",
         R"({"kind":"key_invalid","provider_id":"tavily_search"})"},
        {402, R"({"kind":"quota_exhausted","provider_id":"deepseek"})",
         R"({"kind":"quota_exhausted","provider_id":"brave_search"})",
         R"({"kind":"quota_exhausted","provider_id":"tavily_search"})"},
        {413, R"({"kind":"transient","provider_id":"deepseek","http_status":413})",
         R"({"kind":"query_invalid","provider_id":"brave_search","detail":"query exceeds /llm/context limits"})",
         R"({"kind":"transient","provider_id":"tavily_search","http_status":413})"},
        {422, R"({"kind":"query_invalid","provider_id":"deepseek","detail":"{\"error\":\"bad\"}"})",
         R"({"kind":"transient","provider_id":"brave_search","http_status":422})",
         R"({"kind":"query_invalid","provider_id":"tavily_search","detail":"{\"error\":\"bad\"}"})"},
        {429, R"({"kind":"rate_limited","provider_id":"deepseek","retry_after_ms":7000})",
         R"({"kind":"rate_limited","provider_id":"brave_search","retry_after_ms":7000})",
         R"({"kind":"rate_limited","provider_id":"tavily_search","retry_after_ms":7000})"},
        {529, R"({"kind":"quota_exhausted","provider_id":"deepseek"})",
         R"({"kind":"transient","provider_id":"brave_search","http_status":529})",
         R"({"kind":"transient","provider_id":"tavily_search","http_status":529})"},
        {307, R"({"kind":"transient","provider_id":"deepseek","http_status":307})",
         R"({"kind":"transient","provider_id":"brave_search","http_status":307})",
         R"({"kind":"transient","provider_id":"tavily_search","http_status":307})"},
    };
    // Statuses on which all three agree: transient, with the status kept. The chat mapping puts
    // the given provider id into its error, here "kimi", while the two searches name themselves.
    for (uint16_t status : {404, 500, 503}) {
        std::string s = std::to_string(status);
        EXPECT_EQ(text(map_http_status_to_adapter_error(status, body, 7000, "kimi")),
                  R"({"kind":"transient","provider_id":"kimi","http_status":)" + s + "}");
        EXPECT_EQ(text(map_brave_status(status, body, 7000)),
                  R"({"kind":"transient","provider_id":"brave_search","http_status":)" + s + "}");
        EXPECT_EQ(text(map_tavily_status(status, body, 7000)),
                  R"({"kind":"transient","provider_id":"tavily_search","http_status":)" + s + "}");
    }
    // The delay 7000 is passed with each status but appears just in the rate_limited errors; the
    // other kinds drop it.
    for (const auto& r : rows) {
        EXPECT_EQ(text(map_http_status_to_adapter_error(r.status, body, 7000, "deepseek")), r.chat) << r.status;
        EXPECT_EQ(text(map_brave_status(r.status, body, 7000)), r.brave) << r.status;
        EXPECT_EQ(text(map_tavily_status(r.status, body, 7000)), r.tavily) << r.status;
    }
}

TEST(ExternalHttpProviderErrors, BodyDetailsKeepTheProvidersTextEvenWhenEmpty) {
    // The chat mapping keeps an empty body as an empty detail.
    EXPECT_EQ(text(map_http_status_to_adapter_error(400, "", std::nullopt, "claude")),
              R"({"kind":"query_invalid","provider_id":"claude","detail":""})");
    EXPECT_EQ(text(map_http_status_to_adapter_error(429, "", std::nullopt, "claude")),
              R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})");
    // The tavily mapping puts a fixed sentence in place of an empty body. The test is for
    // emptiness, not for blanks, so the single space below is kept as the detail.
    EXPECT_EQ(text(map_tavily_status(422, "", std::nullopt)),
              R"({"kind":"query_invalid","provider_id":"tavily_search","detail":"invalid query parameters"})");
    EXPECT_EQ(text(map_tavily_status(422, " ", std::nullopt)),
              R"({"kind":"query_invalid","provider_id":"tavily_search","detail":" "})");
}

TEST(ExternalHttpProviderErrors, ARefusedResponseKeepsItsDelayAndTheFirst500CharactersOfItsBody) {
    // Builds a head with status 429 and the given headers, so that the checks below differ in
    // headers, body and flag alone.
    auto head = [](std::vector<std::pair<std::string, std::string>> headers) {
        http::ResponseHead h;
        h.status = 429;
        h.headers = std::move(headers);
        return h;
    };
    // Header names match without regard to case and the first match wins, so the delay is 7000 and
    // not 9000.
    EXPECT_EQ(read_error_response(head({{"Retry-After", "7"}, {"retry-after", "9"}}), "slow down", true),
              (ErrorResponse{429, 7000, "slow down"}));
    // A value holding a byte outside ASCII gives no delay at all, even though it begins with a
    // digit.
    EXPECT_EQ(read_error_response(head({{"retry-after", "7\x80"}}), "", true), (ErrorResponse{429, std::nullopt, ""}));
    // With the flag false the body text is left out: "x" becomes an empty string, while the status
    // is still kept.
    EXPECT_EQ(read_error_response(head({}), "x", false), (ErrorResponse{429, std::nullopt, ""}));

    std::string long_ascii(600, 'a');
    EXPECT_EQ(read_error_response(head({}), long_ascii, true).body, std::string(500, 'a'));
    std::string thai;
    for (int i = 0; i < 600; ++i) thai += "\xe0\xb8\x81";  // three bytes each
    // The limit counts characters, not bytes: 500 characters of three bytes each make 1500 bytes.
    // A cut at 500 bytes would keep 166 characters and split the next one.
    std::string cut = read_error_response(head({}), thai, true).body;
    EXPECT_EQ(scalar_count(cut), 500u);
    EXPECT_EQ(cut.size(), 1500u);
    // Bytes that do not decode count as one replacement character each.
    EXPECT_EQ(read_error_response(head({}),
                                  "a\xff"
                                  "b",
                                  true)
                  .body,
              "a\xef\xbf\xbd"
              "b");
}

TEST(ExternalHttpProviderErrors, ARefusedBodyIsDecodedInTheCharsetItsContentTypeNames) {
    http::ResponseHead h;
    h.status = 400;
    h.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
    // In ISO-8859-1 the byte e9 is one accented letter, which takes the two bytes c3 a9 in UTF-8.
    EXPECT_EQ(read_error_response(h, "caf\xe9", true).body, "caf\xc3\xa9");
    h.headers = {{"Content-Type", "text/plain; charset=\"utf-16le\""}};
    // The length 4 is given because the text holds zero bytes, at which a plain literal would end.
    // The charset name is accepted in quotes and in lower case.
    EXPECT_EQ(read_error_response(h, std::string("h\0i\0", 4), true).body, "hi");
    h.headers = {{"Content-Type", "text/plain; charset=no-such-charset"}};
    // An unknown charset name falls back to UTF-8, where a lone e9 is not a complete character and
    // becomes the replacement character ef bf bd.
    EXPECT_EQ(read_error_response(h, "caf\xe9", true).body, "caf\xef\xbf\xbd");
}

TEST(ExternalHttpProviderErrors, AnthropicErrorEventsMapByTheirType) {
    // Types are matched exactly, so "Api_error" is unknown and is reported with its message. A
    // type or message that is not a string is read as empty. A null error counts as present with
    // an empty type, while an object without the member, or a value that is no object, gives the
    // "missing .error" detail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"error":{"type":"api_error","message":"m"}})",
         R"({"kind":"transient","provider_id":"claude","http_status":500})"},
        {R"({"error":{"type":"authentication_error"}})", R"({"kind":"key_invalid","provider_id":"claude"})"},
        {R"({"error":{"type":"permission_error"}})", R"({"kind":"key_invalid","provider_id":"claude"})"},
        {R"({"error":{"type":"rate_limit_error"}})",
         R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         R"({"kind":"quota_exhausted","provider_id":"claude"})"},
        {R"({"error":{"type":"invalid_request_error","message":"too long"}})",
         R"({"kind":"query_invalid","provider_id":"claude","detail":"too long"})"},
        {R"({"error":{"type":"Api_error","message":"m"}})",
         R"({"kind":"wire_format","provider_id":"claude","detail":"unknown error.type='Api_error': m"})"},
        {R"({"error":{"type":5,"message":7}})",
         R"({"kind":"wire_format","provider_id":"claude","detail":"unknown error.type='': "})"},
        {R"({"error":null})", R"({"kind":"wire_format","provider_id":"claude","detail":"unknown error.type='': "})"},
        {R"({"type":"error"})",
         R"({"kind":"wire_format","provider_id":"claude","detail":"error event missing .error"})"},
        {R"([1])", R"({"kind":"wire_format","provider_id":"claude","detail":"error event missing .error"})"},
    };
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(text(map_anthropic_error_event(parse(data))), expected) << data;
}

TEST(ExternalHttpProviderErrors, OpenAiErrorObjectsMapByTheirType) {
    // These values are the error object itself, not a chunk around it. A rate limit has a null
    // delay because no header comes with it, and invalid_request_error without a message gives an
    // empty detail. Null and the bare string "server_error" are not objects, so their type reads
    // as empty and they end as wire_format.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"server_error"})", R"({"kind":"transient","provider_id":"kimi","http_status":500})"},
        {R"({"type":"invalid_api_key"})", R"({"kind":"key_invalid","provider_id":"kimi"})"},
        {R"({"type":"authentication_error"})", R"({"kind":"key_invalid","provider_id":"kimi"})"},
        {R"({"type":"insufficient_quota"})", R"({"kind":"quota_exhausted","provider_id":"kimi"})"},
        {R"({"type":"rate_limit_exceeded","message":"m"})",
         R"({"kind":"rate_limited","provider_id":"kimi","retry_after_ms":null})"},
        {R"({"type":"invalid_request_error"})", R"({"kind":"query_invalid","provider_id":"kimi","detail":""})"},
        {R"({"type":"x","message":"y"})",
         R"({"kind":"wire_format","provider_id":"kimi","detail":"unknown error.type='x': y"})"},
        {R"(null)", R"({"kind":"wire_format","provider_id":"kimi","detail":"unknown error.type='': "})"},
        {R"("server_error")", R"({"kind":"wire_format","provider_id":"kimi","detail":"unknown error.type='': "})"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(text(classify_openai_error(parse(value), "kimi")), expected) << value;
}

TEST(ExternalHttpProviderErrors, StopWordsAreCaseSensitiveAndFallBackToOther) {
    auto word = [](const StopReason& r) { return json::write_compact(r); };
    // A word outside the table is not an error: it is carried unchanged in the reason, even when
    // empty.
    const std::vector<std::pair<std::string, std::string>> anthropic = {
        {"end_turn", R"({"kind":"end_turn"})"},
        {"max_tokens", R"({"kind":"max_tokens"})"},
        {"stop_sequence", R"({"kind":"stop_sequence"})"},
        {"tool_use", R"({"kind":"tool_use"})"},
        {"End_turn", R"({"kind":"other","reason":"End_turn"})"},
        {"refusal", R"({"kind":"other","reason":"refusal"})"},
        {"", R"({"kind":"other","reason":""})"},
    };
    for (const auto& [w, expected] : anthropic) EXPECT_EQ(word(parse_stop_reason(w)), expected) << w;
    // The two services have separate vocabularies: "stop_sequence" is known to the Anthropic
    // parser above but falls to other here. Both tool words map to tool_use.
    const std::vector<std::pair<std::string, std::string>> openai = {
        {"stop", R"({"kind":"end_turn"})"},
        {"length", R"({"kind":"max_tokens"})"},
        {"tool_calls", R"({"kind":"tool_use"})"},
        {"function_call", R"({"kind":"tool_use"})"},
        {"content_filter", R"({"kind":"safety_filter"})"},
        {"stop_sequence", R"({"kind":"other","reason":"stop_sequence"})"},
        {"", R"({"kind":"other","reason":""})"},
    };
    for (const auto& [w, expected] : openai) EXPECT_EQ(word(parse_finish_reason(w)), expected) << w;
}

}  // namespace
}  // namespace ormalux::services::external_http
