/*
 * Detects the runtime, loads a chosen model and unloads whatever is loaded, all through the probe
 * client. Loading and unloading send the same generate request and differ in its keep-alive value;
 * both count as done only when the reply's "done" is true. Detection and a confirmed load each
 * seal an audit event that carries digests in place of names and texts, while unloading only
 * returns its summary.
 */
#include "services/ai_runtime/runtime_ops.h"

#include <charconv>

#include "audit/seal.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "services/ai_runtime/api_paths.h"
#include "services/ai_runtime/runtime_client.h"
#include "util/hash.h"
#include "util/text.h"

namespace ormalux::services::ai_runtime {
namespace {

const char* status_message(RuntimeStatus s, LocalHttpError cause = LocalHttpError::Io) {
    switch (s) {
        case RuntimeStatus::missing:
            return "No Ollama-compatible runtime is listening on localhost.";
        case RuntimeStatus::unreachable:
            return cause == LocalHttpError::Timeout ? "The local runtime probe timed out."
                                                    : "The local runtime could not be reached cleanly.";
        case RuntimeStatus::invalid_response:
            return "A localhost service answered, but it did not match the Ollama model-list response.";
        case RuntimeStatus::no_models:
            return "Ollama-compatible runtime detected, but no local models are installed.";
        case RuntimeStatus::detected:
            return "Ollama-compatible runtime detected on localhost.";
    }
    return "";
}

// A signed 64-bit integer in base 10: optional sign, digits, nothing else.
std::optional<int64_t> decimal_i64(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Testing the digits first rejects "+-5": from_chars accepts a minus but no plus, so once the
    // plus is cut off it would read -5.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::string_view parse = s.front() == '+' ? s.substr(1) : s;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    // A value past the 64-bit range, such as 9223372036854775808, fails here, and
    // sync_request_body then sends it as text.
    if (ec != std::errc() || p != parse.data() + parse.size()) return std::nullopt;
    return v;
}

// At most the first `n` bytes of valid UTF-8 text, cut back to a whole character.
std::string_view utf8_head(std::string_view s, size_t n) {
    // s[n] is the first byte left out; if it continues a character, the cut moves back to that
    // character's start. With n = 200 and a two-byte character at bytes 199 and 200, the result is
    // 199 bytes.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

json::Value unload_results_value(const LocalUnloadSummary& summary) { return json::to_value(summary.per_model); }

RuntimeDetection detect_local_ai_runtime(AppHandle& app, const Endpoints& endpoints) {
    RuntimeDetection d;
    d.base_url = local_runtime_base_url(endpoints);
    auto body = local_http_exchange(endpoints, local_get_request(endpoints, kTagsPath), kProbeReadTimeoutMs);
    if (!body) {
        // Only a refused connection counts as missing; a time-out, a non-200 answer and an I/O
        // failure become unreachable. invalid_response is kept for a 200 body that does not read
        // as a model list.
        d.status =
            body.error() == LocalHttpError::ConnectionRefused ? RuntimeStatus::missing : RuntimeStatus::unreachable;
        d.message = status_message(d.status, body.error());
    } else if (auto tags = json::from_text<records::OllamaTagsResponse>(body.value()); !tags) {
        d.status = RuntimeStatus::invalid_response;
        d.message = status_message(d.status);
    } else if (tags.value().models.empty()) {
        d.status = RuntimeStatus::no_models;
        d.message = status_message(d.status);
    } else {
        d.status = RuntimeStatus::detected;
        d.message = status_message(d.status);
        d.models = std::move(tags.value().models);
        // A failed second probe adds no loaded models, and the status stays detected.
        if (auto ps = fetch_loaded_models(endpoints)) d.loaded_models = std::move(ps.value().models);
    }
    // The answer's text holds names reported by whatever listens on the port:
    // only its digest goes into the chain.
    AuditSealRequest seal;
    seal.event_type = "audit.ai_runtime.detected";
    // The digest covers the finished answer, so every field of d has to be set before it.
    seal.payload_hash = sha256_hex(json::write_compact(d));
    seal.risk_tier = "low";
    seal.approved = true;
    audit::seal_audit_event_quietly(app.data_dir(), seal);
    return d;
}

// Text that is a whole number goes out as a JSON number, the rest as a string: "0" becomes 0,
// while "10m", also used when none is given, stays text. The empty prompt lets the runtime load or
// drop the model without generating.
std::string sync_request_body(const std::string& model, const std::optional<std::string>& keep_alive) {
    const std::string text = keep_alive.value_or("10m");
    json::Object body;
    if (auto n = decimal_i64(text))
        body["keep_alive"] = json::Value(*n);
    else
        body["keep_alive"] = json::Value(text);
    body["model"] = json::Value(model);
    body["prompt"] = json::Value("");
    body["stream"] = json::Value(false);
    return json::write_compact(json::Value(std::move(body)));
}

// Seals the event and returns success only after a 200 reply that parses as JSON and has "done"
// set to true; an earlier failure leaves with its own message and no audit entry.
Result<records::LocalSyncResult> sync_local_ai_model(AppHandle& app, const Endpoints& endpoints,
                                                     const records::SyncLocalModelRequest& request) {
    const std::string model(trim_white_space(request.model));
    if (model.empty()) return err("Model name is required before syncing a local brain.");
    auto reply = post_generate(endpoints, sync_request_body(model, request.keep_alive), kSyncReadTimeoutMs);
    if (!reply) return err(std::string("Ollama sync transport error: ") + local_http_error_name(reply.error()));
    const std::string& body = reply.value();
    auto value = json::parse(body);
    if (!value)
        return err("Ollama sync parse error: " + value.error() + " (body bytes: " + std::to_string(body.size()) + ")");
    const json::Value* done = value.value().find("done");
    // A missing or non-boolean "done" is treated like false. utf8_head may cut the snippet because
    // the exchange has already checked the body as UTF-8.
    if (!done || !done->is_bool() || !done->as_bool())
        return err("Ollama did not confirm sync (done=false). Response snippet: " + std::string(utf8_head(body, 200)));

    records::LocalSyncResult result{"ollama", model, true, "Ollama accepted the local brain sync request."};
    AuditSealRequest seal;
    seal.event_type = "audit.ai_runtime.model_synced";
    seal.active_model_hash = sha256_hex(model);
    seal.payload_hash = sha256_hex(json::write_compact(result));
    seal.risk_tier = "medium";
    seal.approved = true;
    audit::seal_audit_event_quietly(app.data_dir(), seal);
    return result;
}

LocalUnloadSummary unload_local_model(const Endpoints& endpoints) {
    LocalUnloadSummary summary;
    auto ps = fetch_loaded_models(endpoints);
    // A failed listing and an empty one look alike to the caller: both give the untouched summary.
    if (!ps || ps.value().models.empty()) return summary;
    summary.attempted_count = ps.value().models.size();
    // Models are handled one after another, and a failure is recorded without stopping the rest;
    // each model raises exactly one of the two outcome counts.
    for (const auto& m : ps.value().models) {
        UnloadModelResult r{m.name};
        // A keep-alive of 0 asks the runtime to drop the model now.
        auto reply = post_generate(endpoints, sync_request_body(m.name, "0"), kUnloadReadTimeoutMs);
        if (!reply) {
            r.error = std::string("transport_error: ") + local_http_error_name(reply.error());
        } else if (auto v = json::parse(reply.value()); !v) {
            r.error = "unparseable_response";
        } else if (const json::Value* done = v.value().find("done"); done && done->is_bool() && done->as_bool()) {
            r.success = true;
        } else {
            r.error = "not_done";
        }
        (r.success ? summary.unloaded_count : summary.failed_count) += 1;
        summary.per_model.push_back(std::move(r));
    }
    return summary;
}

}  // namespace ormalux::services::ai_runtime
