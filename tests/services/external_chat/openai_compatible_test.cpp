/*
 * Feeds chunk data straight to the handler for OpenAI-style chat streams, with no network, and
 * compares the resulting records as JSON lines. One state object is carried from chunk to chunk
 * and holds what a later chunk depends on: whether the stream has started, the open tool calls,
 * the stop reason and the token counts. A shortcut for plain delta chunks is checked against the
 * general handler, which must give the same events wherever the shortcut answers. The request body
 * builder is tested separately, including its fallback for messages that are not an array.
 */
#include "services/external_chat/openai_compatible.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"

namespace ormalux::services::external_chat {
namespace {

// Runs the chunks' data through one state: each record as its JSON line, a
// failure as "fail <error>", and "finished" after the chunk that ended the turn.
std::vector<std::string> run(const std::vector<std::string>& chunks, const std::string& provider = "deepseek") {
    // One state for the whole list, because the start record, the tool calls and the usage depend
    // on earlier chunks.
    OpenAiStreamState state;
    std::vector<std::string> lines;
    for (const auto& data : chunks) {
        auto handled = handle_openai_chunk(data, "t1", provider, state);
        if (!handled) {
            lines.push_back("fail " + json::write_compact(handled.error()));
            // A failure ends the run, and the failed chunk has added no records. This is how the
            // tests can show that a bad chunk's earlier parts are dropped.
            break;
        }
        for (const auto& r : handled->events) lines.push_back(json::write_compact(r));
        if (handled->finished) {
            lines.push_back("finished");
            // Chunks after the finishing one are not handed over, so the "{}" that follows [DONE]
            // in one row must leave no trace.
            break;
        }
    }
    return lines;
}

// Holds for chunks that name the model "M" and for the default provider of run.
const std::string kCompatibleStart = R"({"kind":"stream_start","turn_id":"t1","provider_id":"deepseek","model":"M"})";
const std::string kEndTurnNoUsage =
    R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":null})";

// The detail goes in unescaped, so it must hold no quotes or backslashes.
std::string compatible_fail(const std::string& detail) {
    return R"(fail {"kind":"wire_format","provider_id":"deepseek","detail":")" + detail + "\"}";
}

// The start record comes with the first chunk that parses and takes its model from there: a later
// "other" changes nothing, and a missing model becomes an empty string. With [DONE] as the first
// chunk there is no start record at all. The finish reason is kept in the state and is reported at
// [DONE], not when it arrives.
TEST(ExternalChatOpenAiCompatible, TurnsChunksIntoRecordsInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        // The expected output of run, markers included. A row without "finished" at its end is one
        // whose turn is still open when the chunks run out.
        std::vector<std::string> lines;
    };
    // Usage merges field by field: prompt_tokens 3, then null, then completion_tokens 4 with
    // prompt_tokens -1 ends as 3 and 4, since null and negative counts leave the old value. Tool
    // calls start in order of arrival (2, then 0) but end in ascending index order (0, then 2).
    // Later pieces find their call by index and need no id, and empty arguments or an empty id
    // yield no record. A finish reason beside a missing delta is ignored, so "length" still ends
    // as end_turn.
    const std::vector<Case> cases = {
        {"text turn with usage",
         {R"({"model":"M","choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"},"finish_reason":null}]})",
          R"({"model":"other","choices":[{"index":0,"delta":{"content":"lo"}}]})",
          R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":2}})",
          "[DONE]"},
         {kCompatibleStart, R"({"kind":"text_chunk","turn_id":"t1","text":"Hel"})",
          R"({"kind":"text_chunk","turn_id":"t1","text":"lo"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":{"inputTokens":12,"outputTokens":2,"cacheReadTokens":null,"cacheCreationTokens":null}})",
          "finished"}},
        {"[DONE] first", {"[DONE]", "{}"}, {kEndTurnNoUsage, "finished"}},
        {"a first chunk without a model, usage null until the last",
         {R"({"usage":null,"choices":[]})", R"({"usage":{"prompt_tokens":3}})", R"({"usage":null})",
          R"({"usage":{"completion_tokens":4,"prompt_tokens":-1}})", "[DONE]"},
         {R"({"kind":"stream_start","turn_id":"t1","provider_id":"deepseek","model":""})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":{"inputTokens":3,"outputTokens":4,"cacheReadTokens":null,"cacheCreationTokens":null}})",
          "finished"}},
        {"content before reasoning; empty strings yield nothing",
         {R"({"model":"M","choices":[{"delta":{"reasoning_content":"think","content":"say"}},{"delta":{"content":"","reasoning_content":""}}]})"},
         {kCompatibleStart, R"({"kind":"text_chunk","turn_id":"t1","text":"say"})",
          R"({"kind":"thinking_chunk","turn_id":"t1","text":"think"})"}},
        {"a choice without delta is skipped with its finish reason",
         {R"({"model":"M","choices":[{"finish_reason":"length"}]})", "[DONE]"},
         {kCompatibleStart, kEndTurnNoUsage, "finished"}},
        {"tool calls close in ascending index order at finish_reason tool_calls",
         {R"({"model":"M","choices":[{"delta":{"tool_calls":[{"index":2,"id":"call_b","function":{"name":"g","arguments":""}},{"index":0,"id":"call_a","function":{"name":"f","arguments":"{\"x\":"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"{}"}},{"index":0,"function":{"arguments":"1}"}},{"index":0,"id":""}]}}]})",
          R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})", "[DONE]"},
         {kCompatibleStart, R"({"kind":"tool_call_start","turn_id":"t1","tool_id":"call_b","name":"g"})",
          R"({"kind":"tool_call_start","turn_id":"t1","tool_id":"call_a","name":"f"})",
          R"({"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"call_a","args_chunk":"{\"x\":"})",
          R"({"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"call_b","args_chunk":"{}"})",
          R"({"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"call_a","args_chunk":"1}"})",
          R"({"kind":"tool_call_end","turn_id":"t1","tool_id":"call_a"})",
          R"({"kind":"tool_call_end","turn_id":"t1","tool_id":"call_b"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"tool_use"},"usage":null})", "finished"}},
        {"calls still open at [DONE] are closed before the end",
         {R"({"model":"M","choices":[{"delta":{"tool_calls":[{"index":1,"id":"c1","function":{"name":"f"}},{"index":0,"id":"c0"}]}}]})",
          R"({"choices":[{"delta":{},"finish_reason":"function_call"}]})", "[DONE]"},
         {kCompatibleStart, R"({"kind":"tool_call_start","turn_id":"t1","tool_id":"c1","name":"f"})",
          R"({"kind":"tool_call_start","turn_id":"t1","tool_id":"c0","name":""})",
          R"({"kind":"tool_call_end","turn_id":"t1","tool_id":"c0"})",
          R"({"kind":"tool_call_end","turn_id":"t1","tool_id":"c1"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"tool_use"},"usage":null})", "finished"}},
        {"an error chunk ends the turn with its own record",
         {R"({"error":{"type":"rate_limit_exceeded","message":"slow"}})", "[DONE]"},
         {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"rate_limited","provider_id":"deepseek","retry_after_ms":null}})",
          "finished"}},
        {"an error member that is null still ends the turn",
         {R"({"model":"M","choices":[]})", R"({"error":null})"},
         {kCompatibleStart,
          R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"deepseek","detail":"unknown error.type='': "}})",
          "finished"}},
        {"a value that is not an object still starts the stream",
         {"[1]", "5"},
         {R"({"kind":"stream_start","turn_id":"t1","provider_id":"deepseek","model":""})"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.chunks), c.lines) << c.name;
}

// A chunk is taken whole or not at all. In the third row the text "x" and the stream start come
// before the broken tool call, yet the failure is the one line that results.
TEST(ExternalChatOpenAiCompatible, MalformedChunksCloseTheTurnAndDropTheChunksRecords) {
    // The terminator must match exactly: a leading blank or lower case sends the data to the JSON
    // parser, which stops at the first character after the bracket (column 3 with the blank,
    // column 2 without). An index must be a whole number of zero or more, so -1 and 0.5 are
    // reported as missing. Arguments for slot 4 fail because no earlier entry gave that slot an
    // id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" [DONE]", compatible_fail("SSE JSON parse failed: expected value at line 1 column 3")},
        {"[done]", compatible_fail("SSE JSON parse failed: expected value at line 1 column 2")},
        {R"({"model":"M","choices":[{"delta":{"content":"x","tool_calls":[{"id":"a"}]}}]})",
         compatible_fail("tool_calls entry missing .index")},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":-1,"id":"a"}]}}]})",
         compatible_fail("tool_calls entry missing .index")},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":0.5,"id":"a"}]}}]})",
         compatible_fail("tool_calls entry missing .index")},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":4,"function":{"arguments":"{"}}]}}]})",
         compatible_fail("tool_calls args for slot 4 with no prior id")},
    };
    for (const auto& [data, line] : cases) EXPECT_EQ(run({data}), std::vector<std::string>{line}) << data;
}

// The common delta chunk is read straight into its record; wherever that
// reading answers, the general reading answers the same, and every chunk it
// declines (the first, errors, usage, tool calls, finish reasons, wrong
// types, repeated keys) is left to the general reading.
TEST(ExternalChatOpenAiCompatible, TheCommonChunkReadAloneAnswersAsTheGeneralReading) {
    struct Case {
        const char* data;
        // Whether the shortcut must answer. False means that it declines, not that the chunk is
        // bad: an ordinary finish reason or usage is declined too.
        bool read_alone;
    };
    // What matters is often that a key is present, not its value: error, usage and tool_calls
    // cause a decline even when null, while a null finish_reason, content or choices does not.
    // Unknown members are skipped at any depth. A repeated key is declined, and so is text after
    // the closing brace, even though the part before it would be readable.
    const std::vector<Case> cases = {
        {R"({"id":"x","model":"M","choices":[{"index":0,"delta":{"content":"Hi \u00e9"},"finish_reason":null}]})",
         true},
        {R"({"choices":[{"delta":{"reasoning_content":"hmm","content":null}}]})", true},
        {R"({"choices":[{"delta":{"content":""}}]})", true},
        {R"({"choices":[{"delta":{"content":"a","role":"assistant"}},{"delta":{"reasoning_content":"b"}}]})", true},
        {R"({"choices":[]})", true},
        {R"({"choices":null})", true},
        {R"({"model":"M"})", true},
        {R"({"choices":[{"delta":{"content":"a","extra":[{"deep":{"x":[null]}}]}}],"more":{}})", true},
        {R"({"choices":[{"delta":{"content":"a"}}],"error":null})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"error":{"message":"boom"}})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":3}})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"usage":null})", false},
        {R"({"choices":[{"delta":{"content":"a","tool_calls":[{"index":0,"id":"c"}]}}]})", false},
        {R"({"choices":[{"delta":{"content":"a","tool_calls":null}}]})", false},
        {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})", false},
        {R"({"choices":[{"delta":{"content":"a"},"finish_reason":7}]})", false},
        {R"({"choices":[{"finish_reason":"stop"}]})", false},
        {R"({"choices":[{"delta":null}]})", false},
        {R"({"choices":[{"delta":"a"}]})", false},
        {R"({"choices":[["a"]]})", false},
        {R"({"choices":["a"]})", false},
        {R"({"choices":{"delta":{"content":"a"}}})", false},
        {R"({"choices":[{"delta":{"content":5}}]})", false},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false},
        {R"({"choices":[],"choices":[{"delta":{"content":"b"}}]})", false},
        {R"([{"delta":{"content":"a"}}])", false},
        {"[DONE]", false},
        {R"({"choices":[{"delta":{"content":"a"}}]} x)", false},
        {"", false},
    };
    OpenAiStreamState started;
    // Set by hand because the shortcut declines until the stream has started; with a new state no
    // row would be read alone.
    started.stream_started = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto alone = read_openai_delta_chunk(c.data, "t1", started);
        EXPECT_EQ(alone.has_value(), c.read_alone);
        // Uses a default state, so even the rows marked true must be declined here; otherwise the
        // start record would be lost.
        EXPECT_FALSE(read_openai_delta_chunk(c.data, "t1", OpenAiStreamState{})) << "the first chunk starts the stream";
        // Declined rows stop here: what the general handler makes of them, failures included, is
        // not compared.
        if (!alone) continue;
        // A copy for each row, because the general handler may change the state it is given and
        // the next row must begin from the same one.
        OpenAiStreamState general_state = started;
        auto general = handle_openai_chunk(c.data, "t1", "deepseek", general_state);
        ASSERT_TRUE(general.ok());
        EXPECT_EQ(alone->events, general->events);
        EXPECT_FALSE(general->finished);
        // The shortcut has no way to hand back a changed state, so a chunk it answers must leave
        // the general handler's state alone as well. The stop reason and the prompt count stand
        // for that here.
        EXPECT_EQ(general_state.stop_reason, started.stop_reason);
        EXPECT_EQ(general_state.prompt_tokens, started.prompt_tokens);
    }
}

TEST(ExternalChatOpenAiCompatible, TheSystemTextBecomesTheFirstMessage) {
    records::ExternalChatStartRequest r;
    r.provider_id = "kimi";
    r.model = "k";
    r.messages = json::parse(R"([{"role":"user","content":"hi"}])").value();
    // With no limit set, max_tokens is 4096, and unset temperature and tools leave no keys behind.
    // The message went in as role, content and comes out with its keys ascending; the posted body
    // in the stream test keeps the caller's order instead.
    EXPECT_EQ(json::write_compact(build_openai_chat_body(r)),
              R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"k","stream":true,)"
              R"("stream_options":{"include_usage":true}})");
    r.system = "be brief";
    // The float is widened to double before it is written, so 0.7 appears as 0.699999988079071 in
    // the body.
    r.temperature = 0.7f;
    // Tools are passed through as they are, so an empty object still appears as "tools":{}.
    r.tools = json::parse("{}").value();
    r.max_tokens = 10;
    EXPECT_EQ(
        json::write_compact(build_openai_chat_body(r)),
        R"({"max_tokens":10,"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],)"
        R"("model":"k","stream":true,"stream_options":{"include_usage":true},"temperature":0.699999988079071,"tools":{}})");

    // An object in place of the array: the system message cannot be put in front of it, so the
    // caller's value is dropped and a warning is written.
    r.messages = json::parse(R"({"role":"user"})").value();
    ::testing::internal::CaptureStderr();
    std::string body = json::write_compact(build_openai_chat_body(r));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "openai_compatible: request.messages is not a JSON array (provider_id=kimi); falling back to system-only "
              "payload.\n");
    // Searches for the messages alone, since the limit, temperature and tools set above are still
    // in the body.
    EXPECT_NE(body.find(R"("messages":[{"content":"be brief","role":"system"}],)"), std::string::npos) << body;

    // Without a system text nothing has to be put in front, so the same object goes out unchanged
    // and no warning is written.
    r.system.reset();
    ::testing::internal::CaptureStderr();
    body = json::write_compact(build_openai_chat_body(r));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(body.find(R"("messages":{"role":"user"},)"), std::string::npos) << body;
}

}  // namespace
}  // namespace ormalux::services::external_chat
