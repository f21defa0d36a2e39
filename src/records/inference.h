/*
 * Pairs plain structs and enums with constexpr tables that tell the JSON codecs how to read and
 * write them. A struct's table binds wire keys to members and marks them required or optional; an
 * enum's table is a word list in enumerator order; a variant's table gives the tag key and one
 * word per alternative. The codecs find a table by overload on json::tag, so it has to stand in
 * the namespace of the type it describes. A member missing from its table does not reach the wire.
 */
#pragma once
// Local inference records: the page's requests (start a stream, sync a model),
// the runtime's replies listing installed and loaded models, and the answers
// that go back to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json/record.h"
#include "util/result.h"

namespace ormalux::records {

enum class InferenceRole { system, user, assistant };
// The codec casts a word's index to the enum value, so the words must follow the enumerators'
// order: "user" is at index 1, which is InferenceRole::user. Reordering one side alone would
// silently swap roles.
constexpr auto json_enum(json::tag<InferenceRole>) { return json::words("system", "user", "assistant"); }

enum class InferenceProtocol { chat, generate };
constexpr auto json_enum(json::tag<InferenceProtocol>) { return json::words("chat", "generate"); }
// Indexes the word list by the enum's value, so p must be a declared enumerator. The array is a
// temporary, but the returned view points at a string literal and stays valid.
inline std::string_view inference_protocol_word(InferenceProtocol p) {
    return json_enum(json::tag<InferenceProtocol>{})[static_cast<size_t>(p)];
}

struct InferenceMessage {
    // The default serves messages built in code; a message read from JSON must carry the key,
    // since the table marks it required.
    InferenceRole role = InferenceRole::user;
    std::string content;
};
constexpr auto json_record(json::tag<InferenceMessage>) {
    return json::record<InferenceMessage>("InferenceMessage", json::required("role", &InferenceMessage::role),
                                          json::required("content", &InferenceMessage::content));
}

// Optional members keep "not given" apart from a real value: a temperature of 0 is a set option,
// while an absent one is nullopt.
struct InferenceOptions {
    std::optional<float> temperature;
    std::optional<uint32_t> num_predict;
    std::optional<float> top_p;
    // An empty list and no list are different states: [] reads as an engaged optional holding an
    // empty vector, null as nullopt.
    std::optional<std::vector<std::string>> stop;
};
constexpr auto json_record(json::tag<InferenceOptions>) {
    return json::record<InferenceOptions>(
        "InferenceOptions", json::optional("temperature", &InferenceOptions::temperature),
        json::optional("numPredict", &InferenceOptions::num_predict), json::optional("topP", &InferenceOptions::top_p),
        json::optional("stop", &InferenceOptions::stop));
}

// The table demands a model and a message list but not their content, so an empty model name or an
// empty list has to be handled by whoever uses the request.
struct StartInferenceRequest {
    std::string model;
    std::optional<std::string> base_url;
    // Absence is kept as nullopt, so the default protocol is chosen by the code that uses the
    // request. A word outside the list fails the read instead of falling back to a default.
    std::optional<InferenceProtocol> protocol;
    std::vector<InferenceMessage> messages;
    std::optional<InferenceOptions> options;
    std::optional<std::string> persistence_mode;
    std::optional<std::string> verified_inference_model;
};
constexpr auto json_record(json::tag<StartInferenceRequest>) {
    using R = StartInferenceRequest;
    return json::record<R>("StartInferenceRequest", json::required("model", &R::model),
                           json::optional("baseUrl", &R::base_url), json::optional("protocol", &R::protocol),
                           json::required("messages", &R::messages), json::optional("options", &R::options),
                           json::optional("persistenceMode", &R::persistence_mode),
                           json::optional("verifiedInferenceModel", &R::verified_inference_model));
}

struct SyncLocalModelRequest {
    std::string model;
    std::optional<std::string> keep_alive;
};
// Here the wire key is keep_alive in snake case, unlike the camel case keys of
// StartInferenceRequest; changing it to match would stop the value from being read.
constexpr auto json_record(json::tag<SyncLocalModelRequest>) {
    return json::record<SyncLocalModelRequest>("SyncLocalModelRequest",
                                               json::required("model", &SyncLocalModelRequest::model),
                                               json::optional("keep_alive", &SyncLocalModelRequest::keep_alive));
}

// Nothing here is required, so a details object that lacks some or all of these keys still reads.
struct OllamaModelDetails {
    std::optional<std::string> format;
    std::optional<std::string> family;
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization_level;
};
constexpr auto json_record(json::tag<OllamaModelDetails>) {
    using R = OllamaModelDetails;
    return json::record<R>("OllamaModelDetails", json::optional("format", &R::format),
                           json::optional("family", &R::family), json::optional("parameter_size", &R::parameter_size),
                           json::optional("quantization_level", &R::quantization_level));
}

struct OllamaModelSummary {
    std::string name;
    std::optional<std::string> model;
    // Kept as the text received; no date is parsed here, so an unusual format cannot fail the
    // read.
    std::optional<std::string> modified_at;
    // 64 bits wide because model sizes in bytes can pass the 32-bit limit of 4,294,967,295.
    std::optional<uint64_t> size;
    std::optional<std::string> digest;
    std::optional<OllamaModelDetails> details;
};
constexpr auto json_record(json::tag<OllamaModelSummary>) {
    using R = OllamaModelSummary;
    return json::record<R>("OllamaModelSummary", json::required("name", &R::name), json::optional("model", &R::model),
                           json::optional("modified_at", &R::modified_at), json::optional("size", &R::size),
                           json::optional("digest", &R::digest), json::optional("details", &R::details));
}

// The list is required, so a reply without it is an error and is not mistaken for an empty list,
// which is written as [].
struct OllamaTagsResponse {
    std::vector<OllamaModelSummary> models;
};
constexpr auto json_record(json::tag<OllamaTagsResponse>) {
    return json::record<OllamaTagsResponse>("OllamaTagsResponse",
                                            json::required("models", &OllamaTagsResponse::models));
}

// Unlike OllamaModelSummary it has expires_at and size_vram and no modified_at. The same table
// also serves writing, through append_loaded_model_summary, so a changed key affects both
// directions.
struct OllamaLoadedModelSummary {
    std::string name;
    std::optional<std::string> model;
    std::optional<uint64_t> size;
    std::optional<std::string> digest;
    std::optional<OllamaModelDetails> details;
    std::optional<std::string> expires_at;
    // Absent and 0 are distinct: nullopt says no figure was given.
    std::optional<uint64_t> size_vram;
};
constexpr auto json_record(json::tag<OllamaLoadedModelSummary>) {
    using R = OllamaLoadedModelSummary;
    return json::record<R>("OllamaLoadedModelSummary", json::required("name", &R::name),
                           json::optional("model", &R::model), json::optional("size", &R::size),
                           json::optional("digest", &R::digest), json::optional("details", &R::details),
                           json::optional("expires_at", &R::expires_at), json::optional("size_vram", &R::size_vram));
}

struct OllamaPsResponse {
    std::vector<OllamaLoadedModelSummary> models;
};
constexpr auto json_record(json::tag<OllamaPsResponse>) {
    return json::record<OllamaPsResponse>("OllamaPsResponse", json::required("models", &OllamaPsResponse::models));
}

// The loaded-model check, tagged by "kind".
struct LoadedMatch {
    std::string loaded;
    // Member-wise equality on each alternative lets whole LoadedModelCheck values be compared: two
    // are equal when they hold the same alternative with equal members.
    bool operator==(const LoadedMatch&) const = default;
};
// Carries both names, so the difference can be shown without a further lookup.
struct LoadedMismatch {
    std::string loaded;
    std::string intended;
    bool operator==(const LoadedMismatch&) const = default;
};
struct ModelNotLoaded {
    std::string intended;
    bool operator==(const ModelNotLoaded&) const = default;
};
// Kept apart from ModelNotLoaded so that a check that gave no answer is not reported as a model
// that is absent; the reason goes along as text.
struct ProbeFailed {
    std::string intended;
    std::string reason;
    bool operator==(const ProbeFailed&) const = default;
};
// The record name in these four tables is the tag word itself, not the type's name, and repeats
// the word given in the union table below.
constexpr auto json_record(json::tag<LoadedMatch>) {
    return json::record<LoadedMatch>("match", json::required("loaded", &LoadedMatch::loaded));
}
constexpr auto json_record(json::tag<LoadedMismatch>) {
    return json::record<LoadedMismatch>("mismatch", json::required("loaded", &LoadedMismatch::loaded),
                                        json::required("intended", &LoadedMismatch::intended));
}
constexpr auto json_record(json::tag<ModelNotLoaded>) {
    return json::record<ModelNotLoaded>("not_loaded", json::required("intended", &ModelNotLoaded::intended));
}
constexpr auto json_record(json::tag<ProbeFailed>) {
    return json::record<ProbeFailed>("probe_failed", json::required("intended", &ProbeFailed::intended),
                                     json::required("reason", &ProbeFailed::reason));
}
using LoadedModelCheck = std::variant<LoadedMatch, LoadedMismatch, ModelNotLoaded, ProbeFailed>;
// The words stand in the order of the variant's alternatives. A new alternative needs its word at
// the same position, or the tags and the types no longer line up.
constexpr auto json_union(json::tag<LoadedModelCheck>) {
    return json::internally_tagged<LoadedModelCheck>("LoadedModelCheck", "kind", "match", "mismatch", "not_loaded",
                                                     "probe_failed");
}

struct LocalSyncResult {
    std::string provider;
    std::string model;
    // False until set, so a result left half filled does not claim success.
    bool synced = false;
    std::string message;
};
constexpr auto json_record(json::tag<LocalSyncResult>) {
    using R = LocalSyncResult;
    return json::record<R>("LocalSyncResult", json::required("provider", &R::provider),
                           json::required("model", &R::model), json::required("synced", &R::synced),
                           json::required("message", &R::message));
}

// The payload of "inference://stream", tagged by "type", keys in declared
// order after it.
namespace stream_event {
// Like the other events it carries the request's id, so a receiver can tell apart streams that
// share the one channel.
struct Token {
    std::string request_id;
    std::string text;
};
struct Done {
    std::string request_id;
    uint32_t total_tokens = 0;
};
struct Aborted {
    std::string request_id;
    std::string reason;  // "user_requested" or "forced_drop"
};
// The code is a separate member from the message, so a receiver can branch on it without parsing
// prose.
struct Error {
    std::string request_id;
    std::string code;
    std::string message;
};
constexpr auto json_record(json::tag<Token>) {
    return json::record<Token>("Token", json::required("requestId", &Token::request_id),
                               json::required("text", &Token::text));
}
// Done{"r1", 5} is written as {"type":"done","requestId":"r1","totalTokens":5}, the tag coming
// from the union table and the rest from here.
constexpr auto json_record(json::tag<Done>) {
    return json::record<Done>("Done", json::required("requestId", &Done::request_id),
                              json::required("totalTokens", &Done::total_tokens));
}
constexpr auto json_record(json::tag<Aborted>) {
    return json::record<Aborted>("Aborted", json::required("requestId", &Aborted::request_id),
                                 json::required("reason", &Aborted::reason));
}
constexpr auto json_record(json::tag<Error>) {
    return json::record<Error>("Error", json::required("requestId", &Error::request_id),
                               json::required("code", &Error::code), json::required("message", &Error::message));
}
}  // namespace stream_event
using InferenceStreamEvent =
    std::variant<stream_event::Token, stream_event::Done, stream_event::Aborted, stream_event::Error>;
namespace stream_event {
// The namespace is reopened for this table because the variant is only an alias:
// argument-dependent lookup searches the namespaces of its alternatives, which is stream_event,
// and would not find a table placed in records. The alias in turn needs the four structs declared
// first.
constexpr auto json_union(json::tag<InferenceStreamEvent>) {
    return json::internally_tagged<InferenceStreamEvent>("InferenceStreamEvent", "type", "token", "done", "aborted",
                                                         "error");
}
}  // namespace stream_event

}  // namespace ormalux::records
