/*
 * Builds the request for one turn of an OpenAI-compatible chat provider, hands it to run_turn, and
 * turns each chunk of the reply into chat records. A chunk goes first to read_openai_delta_chunk,
 * which reads plain text pieces without a JSON tree and declines whatever would change the state;
 * handle_openai_chunk then reads the rest. The shared OpenAiStreamState tells whether the start
 * record is out, and gathers counts, the stop reason and open tool calls. These are reported when
 * the [DONE] text arrives, so chunks must be handled in order.
 */
#include "services/external_chat/openai_compatible.h"

#include <cmath>
#include <cstdio>

#include "records/json/parse.h"
#include "records/json/record.h"
#include "services/external_chat/json_fields.h"
#include "services/external_http/provider_errors.h"
#include "services/external_http/provider_key.h"

namespace ormalux::services::external_chat {

namespace eh = external_http;
namespace ev = records::chat_event;
using records::AdapterError;

// None for an id without a root; the stream function then closes the turn with not_configured
// before it looks for a key.
std::optional<std::string> openai_compatible_root(const Endpoints& endpoints, std::string_view provider_id) {
    if (provider_id == "deepseek") return endpoints.deepseek_root;
    if (provider_id == "kimi") return endpoints.kimi_root;
    return std::nullopt;
}

json::Value build_openai_chat_body(const records::ExternalChatStartRequest& request) {
    json::Object body;
    body["max_tokens"] = json::Value(static_cast<uint64_t>(request.max_tokens.value_or(4096)));
    // This interface takes the system text as the first message, so the list is rebuilt around it:
    // two messages from the caller go out as three. Without a system text the caller's value is
    // copied whole, whatever its JSON kind.
    if (request.system) {
        json::Object system;
        system["content"] = json::Value(*request.system);
        system["role"] = json::Value("system");
        json::Array messages;
        messages.emplace_back(std::move(system));
        if (request.messages.is_array()) {
            for (const auto& m : request.messages.as_array()) messages.push_back(m);
        } else {
            // The turn still goes out here, with the system message alone, and the notice on
            // stderr is the only sign of it.
            std::fprintf(stderr,
                         "openai_compatible: request.messages is not a JSON array (provider_id=%s); falling back to "
                         "system-only payload.\n",
                         request.provider_id.c_str());
        }
        body["messages"] = json::Value(std::move(messages));
    } else {
        body["messages"] = request.messages;
    }
    body["model"] = json::Value(request.model);
    body["stream"] = json::Value(true);
    json::Object options;
    // Asks the provider to send token counts in the stream; handle_openai_chunk gathers them for
    // the StreamEnd.
    options["include_usage"] = json::Value(true);
    body["stream_options"] = json::Value(std::move(options));
    if (request.temperature) {
        double t = *request.temperature;
        // JSON cannot spell NaN or infinity, so such a temperature goes out as null.
        body["temperature"] = std::isfinite(t) ? json::Value(t) : json::Value(nullptr);
    }
    if (request.tools) body["tools"] = *request.tools;
    return json::Value(std::move(body));
}

namespace {

struct ChunkDelta {
    std::optional<std::string> content, reasoning_content;
    // Only the presence of tool calls is noted, since a chunk that has them is left to
    // handle_openai_chunk.
    bool has_tool_calls = false;
};
constexpr auto json_record(json::tag<ChunkDelta>) {
    using R = ChunkDelta;
    return json::record<R>("ChunkDelta", json::optional("content", &R::content),
                           json::optional("reasoning_content", &R::reasoning_content),
                           json::optional<PresentCodec>("tool_calls", &R::has_tool_calls));
}
struct ChunkChoice {
    std::optional<ChunkDelta> delta;
    // Kept undecoded, as the short route asks only whether it is set.
    std::optional<json::Value> finish_reason;
};
constexpr auto json_record(json::tag<ChunkChoice>) {
    using R = ChunkChoice;
    return json::record<R>("ChunkChoice", json::optional<ObjectForm<ChunkDelta>>("delta", &R::delta),
                           json::optional("finish_reason", &R::finish_reason));
}
struct DeltaChunk {
    // Each choice must be a JSON object; a list element in another form fails the reading, and the
    // chunk goes to the tree route.
    std::optional<std::vector<InObjectForm<ChunkChoice>>> choices;
    bool has_error = false, has_usage = false;
};
constexpr auto json_record(json::tag<DeltaChunk>) {
    using R = DeltaChunk;
    return json::record<R>("DeltaChunk", json::optional("choices", &R::choices),
                           json::optional<PresentCodec>("error", &R::has_error),
                           json::optional<PresentCodec>("usage", &R::has_usage));
}

}  // namespace

// None means that handle_openai_chunk must read the chunk, not that it is bad. The state is const
// here, so any chunk that has to change it is declined.
std::optional<Handled> read_openai_delta_chunk(std::string_view data, const std::string& turn_id,
                                               const OpenAiStreamState& state) {
    // The first chunk must also yield the StreamStart and mark it as sent, which only
    // handle_openai_chunk does.
    if (!state.stream_started) return std::nullopt;
    auto chunk = read_object<DeltaChunk>(data);
    // The [DONE] text is declined here as well, as it is no JSON object.
    if (!chunk || chunk->has_error || chunk->has_usage) return std::nullopt;
    Handled out;
    if (!chunk->choices) return out;
    for (auto& [choice] : *chunk->choices) {
        // Declining midway is harmless: records made for earlier choices are dropped with `out`,
        // and the other reader starts again from `data`, so no text goes out twice.
        if (!choice.delta || choice.delta->has_tool_calls || choice.finish_reason) return std::nullopt;
        // Empty pieces yield no record, the rule non_empty_text keeps on the tree route.
        if (auto& text = choice.delta->content; text && !text->empty())
            out.events.push_back(ev::TextChunk{turn_id, std::move(*text)});
        if (auto& text = choice.delta->reasoning_content; text && !text->empty())
            out.events.push_back(ev::ThinkingChunk{turn_id, std::move(*text)});
    }
    return out;
}

Result<Handled, AdapterError> handle_openai_chunk(std::string_view data, const std::string& turn_id,
                                                  std::string_view provider_id, OpenAiStreamState& state) {
    Handled out;
    // Must come before the parse, because this end mark is not JSON and would fail there.
    if (data == "[DONE]") {
        // Calls still open at the end get their end records, so that the page
        // does not wait for them.
        for (auto& [index, id] : state.open_tool_calls) out.events.push_back(ev::ToolCallEnd{turn_id, std::move(id)});
        state.open_tool_calls.clear();
        std::optional<records::TokenUsage> usage;
        // Tests whether a count was told, so a count of 0 still yields a usage. The two cache
        // counts are left as none.
        if (state.prompt_tokens || state.completion_tokens)
            usage = records::TokenUsage{state.prompt_tokens, state.completion_tokens, std::nullopt, std::nullopt};
        out.events.push_back(
            ev::StreamEnd{turn_id, state.stop_reason.value_or(records::stop_reason::EndTurn{}), usage});
        out.finished = true;
        return out;
    }
    auto parsed = json::parse(data);
    if (!parsed) return Err{eh::wire_format_error(provider_id, "SSE JSON parse failed: " + parsed.error())};
    const json::Value& chunk = *parsed;
    // Looked for before the start record, so a turn whose first chunk is an error yields a
    // StreamError and no StreamStart.
    if (const json::Value* error = chunk.find("error")) {
        out.events.push_back(ev::StreamError{turn_id, eh::classify_openai_error(*error, provider_id)});
        out.finished = true;
        return out;
    }
    // Sent once, with the first chunk that parses and holds no error, even when that chunk has no
    // choices.
    if (!state.stream_started) {
        out.events.push_back(ev::StreamStart{turn_id, std::string(provider_id), text_or_empty(&chunk, "model")});
        state.stream_started = true;
    }
    // Read ahead of the choices, because the return below would otherwise skip the counts of a
    // chunk that has no choices array. A later count replaces an earlier one: 10 and then 12 ends
    // as 12.
    if (const json::Value* usage = chunk.find("usage")) {
        if (auto n = unsigned_member(usage, "prompt_tokens")) state.prompt_tokens = n;
        if (auto n = unsigned_member(usage, "completion_tokens")) state.completion_tokens = n;
    }
    const json::Value* choices = chunk.find("choices");
    if (!choices || !choices->is_array()) return out;
    for (const json::Value& choice : choices->as_array()) {
        const json::Value* delta = choice.find("delta");
        if (!delta) continue;
        if (const std::string* text = non_empty_text(delta, "content"))
            out.events.push_back(ev::TextChunk{turn_id, *text});
        if (const std::string* text = non_empty_text(delta, "reasoning_content"))
            out.events.push_back(ev::ThinkingChunk{turn_id, *text});
        if (const json::Value* calls = delta->find("tool_calls"); calls && calls->is_array()) {
            for (const json::Value& call : calls->as_array()) {
                auto index = unsigned_member(&call, "index");
                if (!index) return Err{eh::wire_format_error(provider_id, "tool_calls entry missing .index")};
                const json::Value* function = call.find("function");
                // The id opens a call, and later pieces may carry only the index. After index 0
                // with id "c1", arguments at index 0 alone become a ToolCallArgsChunk for "c1".
                if (const std::string* id = non_empty_text(&call, "id")) {
                    state.open_tool_calls.insert_or_assign(*index, *id);
                    out.events.push_back(ev::ToolCallStart{turn_id, *id, text_or_empty(function, "name")});
                }
                // Handled after the id, so an entry that holds both yields its start record before
                // its first arguments.
                if (const std::string* args = non_empty_text(function, "arguments")) {
                    auto open = state.open_tool_calls.find(*index);
                    if (open == state.open_tool_calls.end())
                        return Err{eh::wire_format_error(
                            provider_id, "tool_calls args for slot " + std::to_string(*index) + " with no prior id")};
                    out.events.push_back(ev::ToolCallArgsChunk{turn_id, open->second, *args});
                }
            }
        }
        if (const json::Value* reason = choice.find("finish_reason"); reason && reason->is_string()) {
            // Only noted here: the StreamEnd waits for [DONE], so counts that arrive after the
            // finish reason still get into it.
            state.stop_reason = eh::parse_finish_reason(reason->as_string());
            if (reason->as_string() == "tool_calls") {
                for (auto& [index, id] : state.open_tool_calls)
                    out.events.push_back(ev::ToolCallEnd{turn_id, std::move(id)});
                // Their end records are out and their ids moved away, so the calls must leave the
                // list or [DONE] would end them again.
                state.open_tool_calls.clear();
            }
        }
    }
    return out;
}

void stream_openai_compatible_chat(AppHandle& app, const ChatSettings& settings,
                                   records::ExternalChatStartRequest request, std::stop_token stop) {
    const std::string turn_id = request.turn_id;
    const std::string provider = request.provider_id;
    // Settled before the key lookup, so an unknown provider is reported as such and not as a
    // missing key.
    auto root = openai_compatible_root(settings.endpoints, provider);
    if (!root)
        return close_with_error(
            app, turn_id, eh::not_configured_error(provider, "openai_compatible: unknown provider '" + provider + "'"));
    auto secret = eh::resolve_provider_key(settings.keys, app.data_dir(), request.profile_id, provider, provider);
    if (!secret) return close_with_error(app, turn_id, secret.take_error());

    TurnPlan plan;
    plan.provider_id = provider;
    plan.request.method = "POST";
    plan.request.url = *root + "/v1/chat/completions";
    plan.request.headers = {{"content-type", "application/json"},
                            {"authorization", "Bearer " + std::move(*secret)},
                            {"accept", "text/event-stream"}};
    // The caller's objects in "messages" and "tools" go out with their keys
    // in the order the caller gave them; the body's own keys stay ascending.
    plan.request.body = json::write_compact(build_openai_chat_body(request), json::KeyOrder::Given);
    plan.closed_early_detail = "SSE stream closed without [DONE] terminator";
    auto state = std::make_shared<OpenAiStreamState>();
    // Holds turn_id and provider by reference, so the handler must not be called once this
    // function has returned. Event names play no part here: the data alone tells what a chunk is.
    plan.handle = [&turn_id, &provider, state](const eh::SseEvent& event) -> Result<Handled, AdapterError> {
        if (auto read = read_openai_delta_chunk(event.data, turn_id, *state)) return std::move(*read);
        return handle_openai_chunk(event.data, turn_id, provider, *state);
    };
    run_turn(app, settings, turn_id, std::move(plan), stop);
}

}  // namespace ormalux::services::external_chat
