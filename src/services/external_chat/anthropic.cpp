/*
 * Builds the request for one turn of the Anthropic Messages interface, hands it to run_turn, and
 * turns each event of the reply into chat records. A content_block_delta goes first to
 * read_anthropic_block_delta, which reads it without a JSON tree; what that declines, and every
 * other event, goes to handle_anthropic_event, which parses the document and picks a reader by
 * event name. Both work on one AnthropicStreamState: counts and the stop reason gather there until
 * message_stop reports them, and tool blocks stay listed there from their start to their stop.
 * Events must therefore be handled in the order they arrive, and both routes must give the same
 * records for the same event.
 */
#include "services/external_chat/anthropic.h"

#include <cmath>

#include "records/json/parse.h"
#include "records/json/record.h"
#include "services/external_chat/json_fields.h"
#include "services/external_http/provider_errors.h"
#include "services/external_http/provider_key.h"

namespace ormalux::services::external_chat {

namespace eh = external_http;
namespace ev = records::chat_event;
using records::AdapterError;

namespace {

const std::string kProvider(kAnthropicProviderId);

Err<AdapterError> wire(std::string detail) { return Err{eh::wire_format_error(kProvider, std::move(detail))}; }

}  // namespace

json::Value build_anthropic_messages_body(const records::ExternalChatStartRequest& request) {
    json::Object body;
    // A request without max_tokens goes out with 4096, so the member is in every body.
    body["max_tokens"] = json::Value(static_cast<uint64_t>(request.max_tokens.value_or(4096)));
    body["messages"] = request.messages;
    body["model"] = json::Value(request.model);
    body["stream"] = json::Value(true);
    if (request.system) body["system"] = json::Value(*request.system);
    if (request.temperature) {
        double t = *request.temperature;  // widened: 0.7f goes out as 0.699999988079071
        // JSON has no spelling for NaN or infinity, so such a temperature goes out as null.
        body["temperature"] = std::isfinite(t) ? json::Value(t) : json::Value(nullptr);
    }
    if (request.tools) body["tools"] = *request.tools;
    return json::Value(std::move(body));
}

namespace {

using Step = Status<AdapterError>;

// Takes the first counts from the usage, if there is one, and announces the turn. Only a missing
// "message" is a failure; a missing model becomes an empty text.
Step message_start(const json::Value& d, const std::string& turn_id, AnthropicStreamState& state, Handled& out) {
    const json::Value* message = d.find("message");
    if (!message) return wire("message_start: missing .message");
    if (const json::Value* usage = message->find("usage")) {
        // These are plain assignments: a count the usage does not hold becomes none, whereas
        // message_delta leaves the earlier value standing.
        state.input_tokens = unsigned_member(usage, "input_tokens");
        state.output_tokens = unsigned_member(usage, "output_tokens");
        state.cache_read_tokens = unsigned_member(usage, "cache_read_input_tokens");
        state.cache_creation_tokens = unsigned_member(usage, "cache_creation_input_tokens");
    }
    out.events.push_back(ev::StreamStart{turn_id, kProvider, text_or_empty(message, "model")});
    return Unit{};
}

// Yields no record of its own. The stop reason and counts wait in the state until message_stop
// puts them into the StreamEnd, and a member that is missing or of the wrong type changes nothing.
void message_delta(const json::Value& d, AnthropicStreamState& state) {
    const json::Value* delta = d.find("delta");
    if (const json::Value* reason = delta ? delta->find("stop_reason") : nullptr; reason && reason->is_string())
        state.stop_reason = eh::parse_stop_reason(reason->as_string());
    if (const json::Value* usage = d.find("usage")) {
        // A new count replaces the old one and is not added to it: 1 from message_start and then
        // 25 here ends as 25, not 26.
        if (auto n = unsigned_member(usage, "output_tokens")) state.output_tokens = n;
        if (auto n = unsigned_member(usage, "cache_read_input_tokens")) state.cache_read_tokens = n;
        if (auto n = unsigned_member(usage, "cache_creation_input_tokens")) state.cache_creation_tokens = n;
    }
}

void message_stop(const std::string& turn_id, const AnthropicStreamState& state, Handled& out) {
    std::optional<records::TokenUsage> usage;
    // Tests whether a count was told, not whether it is above zero: a lone output_tokens of 0
    // still yields a usage, and only four absent counts yield none.
    if (state.input_tokens || state.output_tokens || state.cache_read_tokens || state.cache_creation_tokens)
        usage = records::TokenUsage{state.input_tokens, state.output_tokens, state.cache_read_tokens,
                                    state.cache_creation_tokens};
    // A turn that told no stop reason ends as EndTurn.
    out.events.push_back(ev::StreamEnd{turn_id, state.stop_reason.value_or(records::stop_reason::EndTurn{}), usage});
    out.finished = true;
}

// Only a tool_use block yields a record and an entry in the state. Blocks of other types need just
// their index and content_block to pass.
Step content_block_start(const json::Value& d, const std::string& turn_id, AnthropicStreamState& state, Handled& out) {
    auto index = unsigned_member(&d, "index");
    if (!index) return wire("content_block_start: missing .index");
    const json::Value* block = d.find("content_block");
    if (!block) return wire("content_block_start: missing .content_block");
    const json::Value* type = block->find("type");
    if (type && type->is_string() && type->as_string() == "tool_use") {
        const json::Value* id = block->find("id");
        if (!id || !id->is_string()) return wire("tool_use block missing .id");
        // Later pieces of the block carry only its index, so the id is kept here for them. A
        // second start at the same index replaces the id, and pieces after it belong to the newer
        // call.
        state.open_tool_blocks.insert_or_assign(*index, id->as_string());
        out.events.push_back(ev::ToolCallStart{turn_id, id->as_string(), text_or_empty(block, "name")});
    }
    return Unit{};
}

// Turns one piece of a block into a chunk record. A delta of an unknown type, or with no type,
// yields nothing and is no failure.
Step content_block_delta(const json::Value& d, const std::string& turn_id, AnthropicStreamState& state, Handled& out) {
    auto index = unsigned_member(&d, "index");
    if (!index) return wire("content_block_delta: missing .index");
    const json::Value* delta = d.find("delta");
    if (!delta) return wire("content_block_delta: missing .delta");
    const json::Value* type = delta->find("type");
    const std::string kind = type && type->is_string() ? type->as_string() : std::string();
    if (kind == "text_delta") {
        out.events.push_back(ev::TextChunk{turn_id, text_or_empty(delta, "text")});
    } else if (kind == "thinking_delta") {
        out.events.push_back(ev::ThinkingChunk{turn_id, text_or_empty(delta, "thinking")});
    } else if (kind == "input_json_delta") {
        std::string partial = text_or_empty(delta, "partial_json");
        // The records name a tool call by id, the event only by block index. After a start with
        // index 1 and id "t1", a piece with index 1 becomes a ToolCallArgsChunk for "t1"; a piece
        // with index 2 fails, as there is no id to give it.
        auto open = state.open_tool_blocks.find(*index);
        if (open == state.open_tool_blocks.end())
            return wire("input_json_delta for index " + std::to_string(*index) + " with no prior tool_use block");
        out.events.push_back(ev::ToolCallArgsChunk{turn_id, open->second, std::move(partial)});
    }
    return Unit{};
}

Step content_block_stop(const json::Value& d, const std::string& turn_id, AnthropicStreamState& state, Handled& out) {
    auto index = unsigned_member(&d, "index");
    if (!index) return wire("content_block_stop: missing .index");
    // Blocks that are not tools were never listed, so their stop finds no entry and yields
    // nothing.
    if (auto open = state.open_tool_blocks.find(*index); open != state.open_tool_blocks.end()) {
        out.events.push_back(ev::ToolCallEnd{turn_id, std::move(open->second)});
        // The id was moved out just above, so the entry must go before another event can look it
        // up.
        state.open_tool_blocks.erase(open);
    }
    return Unit{};
}

}  // namespace

namespace {

// {"index": N, "delta": {"type": …, "text" | "thinking" | "partial_json": …}},
// other members skipped.
struct BlockDeltaBody {
    // Each member is optional so that a delta lacking its text, or of a type unknown here, can
    // still be read.
    std::optional<std::string> type, text, thinking, partial_json;
};
constexpr auto json_record(json::tag<BlockDeltaBody>) {
    using R = BlockDeltaBody;
    return json::record<R>("BlockDeltaBody", json::optional("type", &R::type), json::optional("text", &R::text),
                           json::optional("thinking", &R::thinking), json::optional("partial_json", &R::partial_json));
}
struct BlockDelta {
    // Kept as a raw value so that count_of can judge it by the same rule unsigned_member applies
    // on the tree route.
    std::optional<json::Value> index;
    std::optional<BlockDeltaBody> delta;
};
constexpr auto json_record(json::tag<BlockDelta>) {
    return json::record<BlockDelta>("BlockDelta", json::optional("index", &BlockDelta::index),
                                    json::optional<ObjectForm<BlockDeltaBody>>("delta", &BlockDelta::delta));
}

// The text of a text delta written the way the provider writes nearly all of
// them, {"type":"content_block_delta","index":N,"delta":{"type":"text_delta",
// "text":"…"}} with no space, read by its fixed bytes: the record reader's
// match of every key costs more than the rest of the event. None for any
// other text, which the record reader then reads.
std::optional<std::string_view> usual_text_delta(std::string_view data, std::string& scratch) {
    constexpr std::string_view head = R"({"type":"content_block_delta","index":)";
    // Ends with the opening quote of the text, so the lexer below starts just inside the string.
    constexpr std::string_view middle = R"(,"delta":{"type":"text_delta","text":")";
    constexpr std::string_view tail = "}}";
    if (!data.starts_with(head)) return std::nullopt;
    data.remove_prefix(head.size());
    // The index as a JSON integer would be (no sign, no leading zero);
    // one of twenty digits or more, rare enough, goes to the record reader,
    // which tells whether it fits.
    size_t digits = 0;
    while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9') ++digits;
    // Nineteen digits fit 64 bits whatever they are, while the largest value,
    // 18446744073709551615, has twenty. So "0" and "12" pass here, and "" and "01" do not.
    if (digits == 0 || digits >= 20 || (digits > 1 && data.front() == '0')) return std::nullopt;
    data.remove_prefix(digits);
    if (!data.starts_with(middle)) return std::nullopt;
    data.remove_prefix(middle.size());
    // After string() the offset stands past the closing quote, and what is left must be exactly
    // the two closing braces. One more member or a single space there sends the event to the
    // record reader.
    json::Lexer text(data);
    std::string_view out;
    if (!text.string(out, scratch) ||
        std::string_view(data.data() + text.offset(), data.size() - text.offset()) != tail)
        return std::nullopt;
    // The view points into `data` or into `scratch`, so the caller must keep both alive and
    // unchanged while it uses the text.
    return out;
}

}  // namespace

std::optional<std::string_view> plain_anthropic_text_delta(std::string_view data) {
    // Gone when this method returns, so a view into it must never be handed out; the test below
    // also sees to that.
    std::string scratch;
    auto text = usual_text_delta(data, scratch);
    // The lexer hands out the bytes between the quotes themselves, not its
    // scratch, only when they hold no escape: then they are valid UTF-8 with
    // no byte a JSON string cannot hold, and need no escaping either.
    if (!text || text->data() == scratch.data()) return std::nullopt;
    return text;
}

// None means that the full reader must try, not that the event is bad. The state is only looked at
// here, so an event that is declined can be read again from the start.
std::optional<Handled> read_anthropic_block_delta(std::string_view data, const std::string& turn_id,
                                                  const AnthropicStreamState& state) {
    std::string scratch;
    // The index is checked for its form but not used, as on the tree route, where a text delta
    // also needs one and ignores its value.
    if (auto text = usual_text_delta(data, scratch)) {
        Handled out;
        out.events.push_back(ev::TextChunk{turn_id, std::string(*text)});
        return out;
    }
    auto read = read_object<BlockDelta>(data);
    const std::optional<uint64_t> index = read ? count_of(read->index) : std::nullopt;
    // Both are failures on the tree route too; declining leaves the wording of the error to
    // handle_anthropic_event.
    if (!index || !read->delta) return std::nullopt;
    BlockDeltaBody& delta = *read->delta;
    Handled out;
    const std::string_view kind = delta.type ? std::string_view(*delta.type) : std::string_view();
    if (kind == "text_delta") {
        // A missing text gives an empty chunk, as text_or_empty does on the tree route.
        out.events.push_back(ev::TextChunk{turn_id, std::move(delta.text).value_or("")});
    } else if (kind == "thinking_delta") {
        out.events.push_back(ev::ThinkingChunk{turn_id, std::move(delta.thinking).value_or("")});
    } else if (kind == "input_json_delta") {
        auto open = state.open_tool_blocks.find(*index);
        if (open == state.open_tool_blocks.end()) return std::nullopt;
        out.events.push_back(ev::ToolCallArgsChunk{turn_id, open->second, std::move(delta.partial_json).value_or("")});
    }
    // For an unknown type this is an empty result rather than none: the event counts as read and
    // is not parsed a second time.
    return out;
}

// The data is parsed before the name is looked at, so even a ping with broken JSON fails. A name
// not listed here yields an empty result, and the turn goes on.
Result<Handled, AdapterError> handle_anthropic_event(std::string_view name, std::string_view data,
                                                     const std::string& turn_id, AnthropicStreamState& state) {
    auto parsed = json::parse(data);
    if (!parsed) return wire("SSE JSON parse failed on event '" + std::string(name) + "': " + parsed.error());
    const json::Value& d = *parsed;
    Handled out;
    if (name == "ping") {
        out.events.push_back(ev::Ping{turn_id});
    } else if (name == "error") {
        out.events.push_back(ev::StreamError{turn_id, eh::map_anthropic_error_event(d)});
        // An error the provider reports is a record that closes the turn, so it is returned as a
        // finished result; Err is kept for events that cannot be read.
        out.finished = true;
    } else if (name == "message_start") {
        ORMA_TRY(message_start(d, turn_id, state, out));
    } else if (name == "message_delta") {
        message_delta(d, state);
    } else if (name == "message_stop") {
        message_stop(turn_id, state, out);
    } else if (name == "content_block_start") {
        ORMA_TRY(content_block_start(d, turn_id, state, out));
    } else if (name == "content_block_delta") {
        ORMA_TRY(content_block_delta(d, turn_id, state, out));
    } else if (name == "content_block_stop") {
        ORMA_TRY(content_block_stop(d, turn_id, state, out));
    }
    return out;
}

void stream_anthropic_messages(AppHandle& app, const ChatSettings& settings, records::ExternalChatStartRequest request,
                               std::stop_token stop) {
    const std::string turn_id = request.turn_id;
    auto secret = eh::resolve_provider_key(settings.keys, app.data_dir(), request.profile_id, kProvider, "anthropic");
    // Without a key the turn is closed with an error record before any request is built.
    if (!secret) return close_with_error(app, turn_id, secret.take_error());

    TurnPlan plan;
    plan.provider_id = kProvider;
    plan.request.method = "POST";
    plan.request.url = settings.endpoints.anthropic_root + "/v1/messages";
    plan.request.headers = {{"content-type", "application/json"},
                            {"x-api-key", std::move(*secret)},
                            {"anthropic-version", "2023-06-01"},
                            {"accept", "text/event-stream"}};
    // The caller's objects in "messages" and "tools" go out with their keys
    // in the order the caller gave them; the body's own keys stay ascending.
    plan.request.body = json::write_compact(build_anthropic_messages_body(request), json::KeyOrder::Given);
    plan.closed_early_detail = "SSE stream closed without message_stop";
    // Held by shared pointer, so each copy of the handler works on the same state.
    auto state = std::make_shared<AnthropicStreamState>();
    plan.plain_text = [](const eh::SseEvent& event) -> std::optional<std::string_view> {
        // An event without a name compares unequal here and so reaches the handler below, which
        // reports it.
        if (event.event != std::string_view("content_block_delta")) return std::nullopt;
        return plain_anthropic_text_delta(event.data);
    };
    // Holds turn_id by reference, so the handler must not be called once this function has
    // returned. The state pointer is its own copy.
    plan.handle = [&turn_id, state](const eh::SseEvent& event) -> Result<Handled, AdapterError> {
        if (!event.event) return wire("SSE event missing 'event:' field");
        if (*event.event == "content_block_delta")
            if (auto read = read_anthropic_block_delta(event.data, turn_id, *state)) return std::move(*read);
        // Reached by all other events and by block deltas the short route declined.
        return handle_anthropic_event(*event.event, event.data, turn_id, *state);
    };
    run_turn(app, settings, turn_id, std::move(plan), stop);
}

}  // namespace ormalux::services::external_chat
