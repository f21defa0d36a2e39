/*
 * Feeds hand-written streaming events to the Anthropic event handler and compares what comes out
 * with exact expected text. Three of the tests go through run, which keeps one state for a whole
 * event list and flattens records, errors and the end of the turn into one list of lines, so order
 * is checked along with content. Another test holds two narrower readers of block deltas against
 * the general handler, on the same data and equal starting states. The last test serializes
 * request bodies, so key order and number formatting count as part of the result.
 */
#include "services/external_chat/anthropic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"

namespace ormalux::services::external_chat {
namespace {

// The handler gets the name apart from the data and goes by the name: many cases leave "type" out
// of the data and are still handled.
struct Event {
    std::string name, data;
};

// Runs the events through one state: each record as its JSON line, a failure
// as "fail <error>", and "finished" after the event that ended the turn.
std::vector<std::string> run(const std::vector<Event>& events) {
    // One state must span the whole list, because later events depend on earlier ones: the input
    // count from message_start shows up in stream_end, and a tool id from content_block_start
    // shows up in the argument chunks and the tool end.
    AnthropicStreamState state;
    std::vector<std::string> lines;
    for (const auto& e : events) {
        auto handled = handle_anthropic_event(e.name, e.data, "t1", state);
        if (!handled) {
            // Lines from earlier events stay in the result, so an expected list can show what was
            // already emitted before the failure.
            lines.push_back("fail " + json::write_compact(handled.error()));
            break;
        }
        // An event may yield no record at all, and then leaves no line: an ignored event shows
        // only by its absence from the expected list.
        for (const auto& r : handled->events) lines.push_back(json::write_compact(r));
        // The records go in before this marker. Events after it are not fed, so in the error case
        // the trailing kStop is never handled.
        if (handled->finished) {
            lines.push_back("finished");
            break;
        }
    }
    // A list that ends with neither a failure nor "finished" means the turn is still open, as in
    // the thinking and ping cases.
    return lines;
}

// The counts 10 and 1 are picked up later: 10 survives a message_delta that says 99, while 1 gives
// way to 25 but stays when the new output count is -1.
const Event kAnthropicStart{
    "message_start",
    R"({"type":"message_start","message":{"model":"M","usage":{"input_tokens":10,"output_tokens":1}}})"};
// It carries no stop reason. The stream_end record takes the last one stored from a message_delta,
// or end_turn when none came.
const Event kStop{"message_stop", R"({"type":"message_stop"})"};
const std::string kStartLine = R"({"kind":"stream_start","turn_id":"t1","provider_id":"claude","model":"M"})";

// The detail is pasted in without JSON escaping, so it must hold no double quote or backslash; the
// messages used here quote event names with single quotes.
std::string fail(const std::string& detail) {
    return R"(fail {"kind":"wire_format","provider_id":"claude","detail":")" + detail + "\"}";
}

// Whole lists are compared, so a missing, extra or reordered record fails the case. In the tool
// case the second content_block_stop for index 1 yields nothing, because the first one already
// closed that block, whereas an empty partial_json still yields a chunk.
TEST(ExternalChatAnthropic, TurnsProviderEventsIntoRecordsInOrder) {
    struct Case {
        const char* name;
        // Several lists begin without message_start: the handler does not insist on it, and the
        // records then simply lack its counts.
        std::vector<Event> events;
        std::vector<std::string> lines;
    };
    // Usage is merged by rule. A message_delta overwrites only usable counts other than the input
    // count, while a second message_start clears all four, so the earlier cache count of 4 is gone
    // and usage becomes null rather than an object of nulls. A null stop reason does not erase the
    // stored "Refusal", which is kept verbatim under "other". Event names are case-sensitive:
    // "Message_stop" is ignored as unknown and does not end the turn.
    const std::vector<Case> cases = {
        {"text turn",
         {kAnthropicStart,
          {"content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"Hi"}})"},
          {"content_block_stop", R"({"index":0})"},
          {"message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":25}})"},
          kStop},
         {kStartLine, R"({"kind":"text_chunk","turn_id":"t1","text":"Hi"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":{"inputTokens":10,"outputTokens":25,"cacheReadTokens":null,"cacheCreationTokens":null}})",
          "finished"}},
        {"message_delta never changes the input count",
         {kAnthropicStart,
          {"message_delta", R"({"usage":{"input_tokens":99,"cache_read_input_tokens":3,"output_tokens":-1}})"},
          kStop},
         {kStartLine,
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":{"inputTokens":10,"outputTokens":1,"cacheReadTokens":3,"cacheCreationTokens":null}})",
          "finished"}},
        {"message_start replaces all four counts",
         {{"message_start", R"({"message":{"usage":{"cache_creation_input_tokens":4}}})"},
          {"message_start", R"({"message":{"model":"N","usage":{}}})"},
          kStop},
         {R"({"kind":"stream_start","turn_id":"t1","provider_id":"claude","model":""})",
          R"({"kind":"stream_start","turn_id":"t1","provider_id":"claude","model":"N"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":null})", "finished"}},
        {"the last stop reason wins",
         {{"message_delta", R"({"delta":{"stop_reason":"max_tokens"}})"},
          {"message_delta", R"({"delta":{"stop_reason":"Refusal"}})"},
          {"message_delta", R"({"delta":{"stop_reason":null}})"},
          kStop},
         {R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"other","reason":"Refusal"},"usage":null})",
          "finished"}},
        {"tool use block",
         {{"content_block_start",
           R"({"index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{}}})"},
          {"content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\":"}})"},
          {"content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":""}})"},
          {"content_block_stop", R"({"index":1})"},
          {"content_block_stop", R"({"index":1})"},
          {"message_delta", R"({"delta":{"stop_reason":"tool_use"}})"},
          kStop},
         {R"({"kind":"tool_call_start","turn_id":"t1","tool_id":"toolu_1","name":"get_weather"})",
          R"({"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"toolu_1","args_chunk":"{\"city\":"})",
          R"({"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"toolu_1","args_chunk":""})",
          R"({"kind":"tool_call_end","turn_id":"t1","tool_id":"toolu_1"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"tool_use"},"usage":null})", "finished"}},
        {"thinking, empty text and blocks that are not tools",
         {{"content_block_start", R"({"index":0,"content_block":{"type":"thinking","thinking":""}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"signature_delta","signature":"x"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":7}})"},
          {"content_block_stop", R"({"index":0})"}},
         {R"({"kind":"thinking_chunk","turn_id":"t1","text":"hm"})",
          R"({"kind":"text_chunk","turn_id":"t1","text":""})"}},
        {"pings and unknown events",
         {{"ping", R"({"type":"ping"})"}, {"future_event", R"({"x":1})"}, {"Message_stop", "{}"}},
         {R"({"kind":"ping","turn_id":"t1"})"}},
        {"an error event ends the turn with its own record",
         {kAnthropicStart,
          {"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
          kStop},
         {kStartLine,
          R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"quota_exhausted","provider_id":"claude"}})",
          "finished"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.events), c.lines) << c.name;
}

// A member of the wrong type is reported just like an absent one: index "0", 1.0 or -1 is "missing
// .index", and a numeric tool id is "missing .id". The JSON must parse even for event names that
// would otherwise be ignored, which is why future_event with "{" fails.
TEST(ExternalChatAnthropic, MalformedEventsCloseTheTurnWithAWireFormatError) {
    // The parser's own wording and its line and column are part of the expected text, so changing
    // its messages breaks the first two rows.
    const std::vector<std::pair<Event, std::string>> cases = {
        {{"ping", ""}, fail("SSE JSON parse failed on event 'ping': EOF while parsing a value at line 1 column 0")},
        {{"future_event", "{"},
         fail("SSE JSON parse failed on event 'future_event': EOF while parsing an object at line 1 column 1")},
        {{"message_start", R"({"type":"message_start"})"}, fail("message_start: missing .message")},
        {{"content_block_start", R"({"content_block":{}})"}, fail("content_block_start: missing .index")},
        {{"content_block_start", R"({"index":0})"}, fail("content_block_start: missing .content_block")},
        {{"content_block_start", R"({"index":0,"content_block":{"type":"tool_use","id":5}})"},
         fail("tool_use block missing .id")},
        {{"content_block_delta", R"({"index":1.0,"delta":{}})"}, fail("content_block_delta: missing .index")},
        {{"content_block_delta", R"({"index":-1,"delta":{}})"}, fail("content_block_delta: missing .index")},
        {{"content_block_delta", R"({"index":0})"}, fail("content_block_delta: missing .delta")},
        {{"content_block_delta", R"({"index":3,"delta":{"type":"input_json_delta","partial_json":"{"}})"},
         fail("input_json_delta for index 3 with no prior tool_use block")},
        {{"content_block_stop", R"({"index":"0"})"}, fail("content_block_stop: missing .index")},
    };
    // Each event runs alone on a fresh state, so the failure must be the only line.
    for (const auto& [event, line] : cases) EXPECT_EQ(run({event}), std::vector<std::string>{line}) << event.data;
}

// The common delta is read straight into its record; wherever that reading
// answers, the general reading answers the same, and every shape it declines
// (wrong types, missing members, repeated keys, numbers that are no index)
// is left to the general reading's words.
TEST(ExternalChatAnthropic, TheCommonDeltaReadAloneAnswersAsTheGeneralReading) {
    struct Case {
        const char* data;
        // True when the direct reader returns a result, even one with no records, as for
        // signature_delta.
        bool read_alone;
        // Its text relayed from the data as it stands.
        bool plain = false;
    };
    // The index must be an integer in the unsigned 64-bit range: 18446744073709551615 is read and
    // one more is declined, -0 is read as zero, and 1.0 and 1e0 are declined for their form. The
    // plain reader is narrower than the direct one: an escape such as \/, a trailing space, a
    // thinking delta or that largest index makes it decline data which the direct reader still
    // accepts.
    const std::vector<Case> cases = {
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi \u00e9\n"}})", true},
        {R"({"index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})", true},
        {R"({"index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})", true},
        {R"({"index":0,"delta":{"type":"text_delta"}})", true},
        {R"({"index":0,"delta":{"type":"text_delta","text":null}})", true},
        {R"({"index":0,"delta":{"type":null,"text":"x"}})", true},
        {R"({"index":0,"delta":{"type":"signature_delta","signature":"s"}})", true},
        {R"({"index":0,"delta":{"type":"text_delta","text":"a","extra":{"deep":[1,{"x":null}]}},"more":[]})", true},
        {R"({"delta":{"text":"a","type":"text_delta"},"index":18446744073709551615})", true},
        {R"({"index":0,"delta":{"type":"text_delta","text":5}})", false},
        {R"({"index":0,"delta":{"type":7,"text":"x"}})", false},
        {R"({"index":0,"delta":"text"})", false},
        {R"({"index":0,"delta":null})", false},
        {R"({"index":0})", false},
        {R"({"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":null,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":"0","delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":1.0,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":1e0,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":-0,"delta":{"type":"text_delta","text":"a"}})", true},
        {R"({"index":-1,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":18446744073709551616,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":0,"index":1,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})", false},
        {R"({"index":3,"delta":{"type":"input_json_delta","partial_json":"{"}})", false},
        {R"([0,{"type":"text_delta","text":"a"}])", false},
        {R"({"index":0,"delta":{"type":"text_delta","text":"a"}} x)", false},
        {R"({"index":0,"delta":{"type":"text_delta","text":"a"},})", false},
        {"", false},
        // The provider's own layout, which is read by its fixed bytes: every
        // departure from it is read, or refused, as any other layout is.
        {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"a\"b\\c\/\ud83d\ude00\t"}})",
         true},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}} )", true},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d"}})", false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\q"}})", false},
        {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\xff\"}}",
         false},
        {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\tb\"}}", false},
        {R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"a"}})", false},
        {R"({"type":"content_block_delta","index":18446744073709551616,"delta":{"type":"text_delta","text":"a"}})",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})", false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"index":1})", false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a)", false},
        // Texts with no escape, in that layout, are relayed from the data.
        {R"({"type":"content_block_delta","index":12,"delta":{"type":"text_delta","text":"Hi there"}})", true, true},
        {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"caf\xc3\xa9\"}}",
         true, true},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})", true, true},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"a/b"}})", true, true},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\/b"}})", true},
        {R"({"type":"content_block_delta","index":18446744073709551615,"delta":{"type":"text_delta","text":"a"}})",
         true},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a"}})", true},
    };
    AnthropicStreamState state;
    // Index 2 is an open tool block, so its input delta can be read and gets the id tool-a; index
    // 3 is not open, so the same kind of delta is declined there.
    state.open_tool_blocks[2] = "tool-a";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto alone = read_anthropic_block_delta(c.data, "t1", state);
        EXPECT_EQ(alone.has_value(), c.read_alone);
        // Named so that its bounds can be compared with the returned view below; both cover the
        // literal's own bytes.
        const std::string_view data = c.data;
        auto plain = plain_anthropic_text_delta(data);
        EXPECT_EQ(plain.has_value(), c.plain);
        if (plain) {
            // Equal text is not enough: both ends of the view must lie inside the input, so a view
            // into a copy would fail. An empty text must still point between its quotes.
            EXPECT_TRUE(plain->data() >= data.data() && plain->data() + plain->size() <= data.data() + data.size());
            // Whatever the plain reader accepts, the direct reader must accept too. The assertion
            // stops the test here because alone is dereferenced next.
            ASSERT_TRUE(alone);
            const std::vector<records::ChatStreamEvent> expected = {
                records::chat_event::TextChunk{"t1", std::string(*plain)}};
            EXPECT_EQ(alone->events, expected);
        }
        // For declined data only the refusal is checked; what the general handler makes of it is
        // not compared in this table.
        if (!alone) continue;
        // The handler can change the state it is given, so it gets a copy. The original stays the
        // same for later rows and serves as the reference for the comparison below.
        AnthropicStreamState general_state = state;
        auto general = handle_anthropic_event("content_block_delta", c.data, "t1", general_state);
        // Stops the test before general is dereferenced. Accepting data that the general handler
        // rejects would be a mismatch in itself.
        ASSERT_TRUE(general.ok());
        EXPECT_EQ(alone->events, general->events);
        EXPECT_FALSE(general->finished);
        // A delta must neither open nor close a tool block.
        EXPECT_EQ(general_state.open_tool_blocks, state.open_tool_blocks);
    }
}

// Having seen the index is not enough: only a tool_use start makes input deltas valid for it. The
// text block's start yields no record, so the failure stands alone in the list.
TEST(ExternalChatAnthropic, AnInputDeltaForATextBlockFails) {
    EXPECT_EQ(run({{"content_block_start", R"({"index":0,"content_block":{"type":"text"}})"},
                   {"content_block_delta", R"({"index":0,"delta":{"type":"input_json_delta","partial_json":"{"}})"}}),
              std::vector<std::string>{fail("input_json_delta for index 0 with no prior tool_use block")});
}

// One request is filled in step by step, so each later body also contains what was set before it.
TEST(ExternalChatAnthropic, TheBodyHasItsKeysAscendingAndLeavesOutWhatIsAbsent) {
    records::ExternalChatStartRequest r;
    // With only model and messages set, max_tokens falls back to 4096, stream is true without
    // being asked for, and system, temperature and tools are left out.
    r.model = "claude-x";
    // The role comes first here but content comes first in the body, so keys are ordered inside
    // nested objects as well.
    r.messages = json::parse(R"([{"role":"user","content":"hi"}])").value();
    EXPECT_EQ(json::write_compact(build_anthropic_messages_body(r)),
              R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"claude-x","stream":true})");
    r.max_tokens = 7;
    // An empty string still counts as present and is written as "system":"".
    r.system = "";
    // The float nearest to 0.7 is slightly below it, and widening it to double exposes the
    // difference: the body says 0.699999988079071, not 0.7.
    r.temperature = 0.7f;
    r.tools = json::parse(R"([{"name":"f"}])").value();
    EXPECT_EQ(json::write_compact(build_anthropic_messages_body(r)),
              R"({"max_tokens":7,"messages":[{"content":"hi","role":"user"}],"model":"claude-x","stream":true,)"
              R"("system":"","temperature":0.699999988079071,"tools":[{"name":"f"}]})");
    // JSON has no infinity, so the value becomes null while the key stays, unlike an unset
    // temperature, whose key is left out.
    r.temperature = std::numeric_limits<float>::infinity();
    // Null messages are passed through as null, not dropped or turned into an empty array.
    r.messages = json::Value(nullptr);
    EXPECT_EQ(
        json::write_compact(build_anthropic_messages_body(r)),
        R"({"max_tokens":7,"messages":null,"model":"claude-x","stream":true,"system":"","temperature":null,"tools":[{"name":"f"}]})");
}

}  // namespace
}  // namespace ormalux::services::external_chat
