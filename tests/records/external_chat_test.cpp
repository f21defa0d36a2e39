/*
 * Tests the records of an external chat: the request that starts a turn, which is read, and the
 * stream events, stop reasons and adapter errors, which are written. Requests go through a JSON
 * value and are checked for errors first, then for the contents they keep. The written records are
 * compared with complete JSON texts, so member names, their order and explicit nulls all count.
 * Adapter errors are checked in two forms, because direct writing and conversion to a JSON value
 * order the members differently.
 */
#include <gtest/gtest.h>

#include "record_cases.h"
#include "records/external_chat.h"

using namespace ormalux::records;
using namespace ormalux::records::testing;
using ormalux::json::to_value;
using ormalux::json::Value;
using ormalux::json::write_compact;

namespace {
// Leaves out `messages`, the fifth required member, so that a case can supply it in different
// forms or omit it.
const char* kRequiredTurnFields = R"("turnId":"t1","profileId":"p","providerId":"claude","model":"opus")";
// `more` follows the last member directly and must be empty or start with a comma.
std::string request(const std::string& more) { return std::string("{") + kRequiredTurnFields + more + "}"; }
}  // namespace

// `messages` must be present, but null will do. When members are missing, the first one in field
// order is named: with `messages` alone, that is `turnId`.
TEST(ExternalChatRecords, StartRequestEdgeCases) {
    const std::string msgs = R"(,"messages":[{"role":"user","content":"hi"}])";
    struct Case {
        std::string input;
        // The expected message; an empty text means the input is read without error.
        const char* error;
    };
    // The limit for `maxTokens` lies between 4294967295, which is accepted, and 4294967296, which
    // is not; `4096.0` is refused although it is a whole number. In array form all nine elements
    // are needed, even where null stands for an absent option, so eight fail with `invalid length
    // 8`.
    const Case cases[] = {
        {request(R"(,"messages":null)"), ""},
        {request(msgs + R"(,"maxTokens":4294967295)"), ""},
        {request(msgs + R"(,"maxTokens":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {request(msgs + R"(,"maxTokens":4096.0)"), "invalid type: floating point `4096.0`, expected u32"},
        {request(msgs + R"(,"maxTokens":-1)"), "invalid value: integer `-1`, expected u32"},
        {request(msgs + R"(,"temperature":"0.7")"), "invalid type: string \"0.7\", expected f32"},
        {request(msgs + R"(,"system":5)"), "invalid type: integer `5`, expected a string"},
        {request(""), "missing field `messages`"},
        {R"({"messages":[]})", "missing field `turnId`"},
        {R"({"turnId":"t","providerId":"c","model":"m","messages":[]})", "missing field `profileId`"},
        {R"({"turnId":"t","profileId":"p","messages":[]})", "missing field `providerId`"},
        {R"({"turnId":"t","profileId":"p","providerId":"c","messages":[]})", "missing field `model`"},
        {R"(["t","p","c","m",[],null,null,null])",
         "invalid length 8, expected struct ExternalChatStartRequest with 9 elements"},
        {R"(["t","p","c","m",[],null,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
        {R"(["t","p","c","m",null,1,0.5,"s",[{"name":"x"}]])", ""},
        {"\"t\"", "invalid type: string \"t\", expected struct ExternalChatStartRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_read_error<ExternalChatStartRequest>(c.input), c.error) << c.input;
}

// Messages and tools are kept as JSON values without a check of their structure; even an object in
// place of the message list is accepted.
TEST(ExternalChatRecords, StartRequestKeepsMessagesAndToolsAsReceived) {
    auto only = value_read<ExternalChatStartRequest>(request(R"(,"messages":null,"unknown":1)"));
    EXPECT_TRUE(only.messages.is_null());
    EXPECT_FALSE(only.max_tokens);
    EXPECT_FALSE(only.temperature);
    EXPECT_FALSE(only.system);
    EXPECT_FALSE(only.tools);

    // Sets the four options together. The whole number 1 is accepted as a temperature, and a token
    // limit of 0 stays a set value, distinct from an absent one.
    auto full = value_read<ExternalChatStartRequest>(
        request(R"(,"messages":{"not":"a list"},"tools":[],"temperature":1,"maxTokens":0,"system":"be brief")"));
    EXPECT_EQ(write_compact(full.messages), R"({"not":"a list"})");
    ASSERT_TRUE(full.tools);
    EXPECT_EQ(write_compact(*full.tools), "[]");
    EXPECT_EQ(full.temperature, 1.0f);
    EXPECT_EQ(full.max_tokens, 0u);
    EXPECT_EQ(full.system, "be brief");

    // Null has two meanings in this record: for `tools` it is the same as leaving the member out,
    // while for `messages` it is kept as a null value.
    EXPECT_FALSE(value_read<ExternalChatStartRequest>(request(R"(,"messages":[],"tools":null)")).tools);
}

// `kind` comes first and tells the events apart, followed by the fields in a fixed order. Empty
// optionals such as a citation title are written as null.
TEST(ExternalChatRecords, StreamEventGoldens) {
    using namespace chat_event;
    struct Case {
        ChatStreamEvent event;
        const char* json;
    };
    // The arguments chunk holds the unfinished text `{"q":`, so a chunk is sent as a plain string
    // and need not be valid JSON by itself. The citation end 18446744073709551615 is the largest
    // u64 and would lose digits if it passed through a double. In the stream end, the stop reason
    // is an object with its own `kind`, and the usage has camel case names unlike the event around
    // it.
    const Case cases[] = {
        {StreamStart{"t", "claude", "opus"},
         R"({"kind":"stream_start","turn_id":"t","provider_id":"claude","model":"opus"})"},
        {TextChunk{"t", "Hi \"you\"\n"}, R"({"kind":"text_chunk","turn_id":"t","text":"Hi \"you\"\n"})"},
        {ThinkingChunk{"t", "hm"}, R"({"kind":"thinking_chunk","turn_id":"t","text":"hm"})"},
        {ToolCallStart{"t", "tool1", "search"},
         R"({"kind":"tool_call_start","turn_id":"t","tool_id":"tool1","name":"search"})"},
        {ToolCallArgsChunk{"t", "tool1", "{\"q\":"},
         R"({"kind":"tool_call_args_chunk","turn_id":"t","tool_id":"tool1","args_chunk":"{\"q\":"})"},
        {ToolCallEnd{"t", "tool1"}, R"({"kind":"tool_call_end","turn_id":"t","tool_id":"tool1"})"},
        {Citation{"t", "https://x.example/", std::nullopt, 3, 18446744073709551615ull},
         R"({"kind":"citation","turn_id":"t","url":"https://x.example/","title":null,"start_index":3,"end_index":18446744073709551615})"},
        {Citation{"t", "u", "Title", 0, 1},
         R"({"kind":"citation","turn_id":"t","url":"u","title":"Title","start_index":0,"end_index":1})"},
        {Ping{"t"}, R"({"kind":"ping","turn_id":"t"})"},
        {StreamEnd{"t", stop_reason::EndTurn{}, std::nullopt},
         R"({"kind":"stream_end","turn_id":"t","stop_reason":{"kind":"end_turn"},"usage":null})"},
        {StreamEnd{"t", stop_reason::Other{"refusal"}, TokenUsage{10, 20, std::nullopt, 0}},
         R"({"kind":"stream_end","turn_id":"t","stop_reason":{"kind":"other","reason":"refusal"},)"
         R"("usage":{"inputTokens":10,"outputTokens":20,"cacheReadTokens":null,"cacheCreationTokens":0}})"},
        {StreamError{"t", adapter_error::RateLimited{"kimi", std::nullopt}},
         R"({"kind":"stream_error","turn_id":"t","error":{"kind":"rate_limited","provider_id":"kimi","retry_after_ms":null}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_compact(c.event), c.json);
}

TEST(ExternalChatRecords, StopReasonGoldens) {
    using namespace stop_reason;
    struct Case {
        StopReason reason;
        const char* json;
    };
    // Reasons without data are written as an object with `kind` alone, not as a bare text. `Other`
    // keeps its `reason` member even when that is empty.
    const Case cases[] = {
        {EndTurn{}, R"({"kind":"end_turn"})"},           {MaxTokens{}, R"({"kind":"max_tokens"})"},
        {StopSequence{}, R"({"kind":"stop_sequence"})"}, {ToolUse{}, R"({"kind":"tool_use"})"},
        {SafetyFilter{}, R"({"kind":"safety_filter"})"}, {Other{""}, R"({"kind":"other","reason":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_compact(c.reason), c.json);
    // Counts that are not known come out as null, which keeps them apart from a real 0.
    EXPECT_EQ(write_compact(TokenUsage{}),
              R"({"inputTokens":null,"outputTokens":null,"cacheReadTokens":null,"cacheCreationTokens":null})");
}

TEST(ExternalChatRecords, AdapterErrorInEventsAndAsRejectionValue) {
    using namespace adapter_error;
    // `in_event` is the directly written form with `kind` first; `as_value` is the same error
    // after conversion to a JSON value, whose members come out sorted by name.
    struct Case {
        AdapterError error;
        const char* in_event;
        const char* as_value;
    };
    // Sorting moves `detail` and `http_status` in front of `kind`, so those errors have two
    // different texts. `provider_id` and `retry_after_ms` sort after `kind`, which is why the
    // invalid key, rate limit and quota cases look the same in both columns.
    const Case cases[] = {
        {KeyInvalid{"claude"}, R"({"kind":"key_invalid","provider_id":"claude"})",
         R"({"kind":"key_invalid","provider_id":"claude"})"},
        {QueryInvalid{"claude", "bad"}, R"({"kind":"query_invalid","provider_id":"claude","detail":"bad"})",
         R"({"detail":"bad","kind":"query_invalid","provider_id":"claude"})"},
        {RateLimited{"kimi", 1500}, R"({"kind":"rate_limited","provider_id":"kimi","retry_after_ms":1500})",
         R"({"kind":"rate_limited","provider_id":"kimi","retry_after_ms":1500})"},
        {RateLimited{"kimi", std::nullopt}, R"({"kind":"rate_limited","provider_id":"kimi","retry_after_ms":null})",
         R"({"kind":"rate_limited","provider_id":"kimi","retry_after_ms":null})"},
        {QuotaExhausted{"deepseek"}, R"({"kind":"quota_exhausted","provider_id":"deepseek"})",
         R"({"kind":"quota_exhausted","provider_id":"deepseek"})"},
        {Transient{"claude", 529}, R"({"kind":"transient","provider_id":"claude","http_status":529})",
         R"({"http_status":529,"kind":"transient","provider_id":"claude"})"},
        {Network{"tavily_search", "timed out"},
         R"({"kind":"network","provider_id":"tavily_search","detail":"timed out"})",
         R"({"detail":"timed out","kind":"network","provider_id":"tavily_search"})"},
        {WireFormat{"brave_search", "x"}, R"({"kind":"wire_format","provider_id":"brave_search","detail":"x"})",
         R"({"detail":"x","kind":"wire_format","provider_id":"brave_search"})"},
        {NotConfigured{"nope", "external_search: provider 'nope' not wired"},
         R"({"kind":"not_configured","provider_id":"nope","detail":"external_search: provider 'nope' not wired"})",
         R"({"detail":"external_search: provider 'nope' not wired","kind":"not_configured","provider_id":"nope"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_compact(c.error), c.in_event);
        // Converts first and writes afterwards, so the second comparison sees the member order of
        // the value, not that of the direct writer.
        Value v = to_value(c.error);
        EXPECT_EQ(write_compact(v), c.as_value);
    }
    // The status stays a number in the value, never text.
    EXPECT_TRUE(to_value(AdapterError(Transient{"c", 503})).find("http_status")->is_number());
}
