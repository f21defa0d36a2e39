/*
 * Starts a local inference run, carries its text pieces to the page as events, and closes it once.
 * start_inference_stream seals the started and route records, registers the run and spawns
 * run_inference_stream, which takes the gateway's items through a sink. abort_inference_stream
 * requests a stop and spawns abort_watchdog, which closes the run itself if the task has not done
 * so within the grace time. Task and watchdog share the run, its emit_mu and one done flag:
 * whoever flips the flag first emits the closing event and seals the closing record, and the other
 * does neither.
 */
#include "services/inference_gateway/local_stream.h"

#include <openssl/rand.h>

#include <cstdio>
#include <limits>
#include <random>

#include "audit/seal.h"
#include "services/ai_runtime/runtime_client.h"
#include "services/inference_gateway/gateway.h"
#include "services/inference_gateway/inference_audit.h"
#include "services/inference_gateway/stage_marks.h"
#include "util/task_runtime.h"
#include "util/text.h"

namespace ormalux::services::inference_gateway {
namespace {

using records::InferenceProtocol;
using records::InferenceRole;
using records::LoadedModelCheck;

// The steady clock keeps changes of the system time out of the result. Part milliseconds are cut
// off, so 1.9 ms gives 1.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    auto d = std::chrono::steady_clock::now() - start;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One "inference://stream" payload, written by its record's writer so that
// its keys arrive in their declared order ("type" first).
void emit_quietly(AppHandle& app, const records::InferenceStreamEvent& payload) {
    try {
        app.emit_json(kStreamEvent, json::write_compact(payload));
    } catch (...) {
        // A failed emission is ignored; the run goes on.
    }
}

// Emits the closing event of a run unless it has been closed already; true
// when this call closed it.
bool close_run(AppHandle& app, InferenceRun& run, std::atomic<bool>& done,
               const records::InferenceStreamEvent& closing) {
    bool expected = false;
    // The flag is flipped before the lock is taken. A token already being emitted under emit_mu
    // finishes first, and one that takes the lock later finds the flag set and is dropped, so the
    // closing event comes after the last token.
    if (!done.compare_exchange_strong(expected, true)) return false;
    std::lock_guard lock(run.emit_mu);
    emit_quietly(app, closing);
    return true;
}

struct StreamTask {
    std::shared_ptr<AppHandle> app;
    Endpoints endpoints;
    std::shared_ptr<InferenceRun> run;
    std::shared_ptr<std::atomic<bool>> done;
    std::stop_source cancel;
    AbortRegistry* streams = nullptr;  // the host's, kept alive by `app`
    services::inference_gateway::GatewayRequest gateway;
    std::string persistence_mode;
};

// Runs the gateway to its end on this thread, then picks the closing event from outcome. The
// registry entry is removed last, whoever closed the run.
void run_inference_stream(StreamTask t, std::stop_token cancel) {
    InferenceRun& run = *t.run;
    const std::string id = run.request_id;
    uint64_t response_chars = 0;
    std::optional<services::inference_gateway::GatewayItem> outcome;

    // The gateway reads on this thread and hands each piece over directly: a
    // token reaches the page without a second thread having to wake up.
    auto take = [&](services::inference_gateway::GatewayItem item) {
        auto* token = std::get_if<services::inference_gateway::GatewayToken>(&item);
        if (!token) {
            // The end or the error is only stored here and acted on after the gateway returns;
            // false tells the gateway to stop.
            outcome = std::move(item);
            return false;
        }
        std::lock_guard lock(run.emit_mu);
        if (t.done->load()) return true;  // closed by the watchdog: nothing more reaches the page
        // Counted only once it is sure to be emitted, so the watchdog's
        // closing record holds what the page received.
        uint32_t n = run.tokens_emitted.load();
        if (n != std::numeric_limits<uint32_t>::max()) run.tokens_emitted.store(n + 1);
        // Counted before the text is moved into the event below. The sum stops at the largest
        // uint64_t instead of wrapping to a small number.
        uint64_t chars = scalar_count(token->text);
        response_chars = chars > std::numeric_limits<uint64_t>::max() - response_chars
                             ? std::numeric_limits<uint64_t>::max()
                             : response_chars + chars;
        if (services::inference_gateway::stage_marks_on.load(std::memory_order_relaxed))
            services::inference_gateway::current_stage_marks.emit_ms = services::inference_gateway::stage_clock_ms();
        emit_quietly(*t.app, records::stream_event::Token{id, std::move(token->text)});
        return true;
    };
    // The sink gets a copy of take, but its captures are references, so it still writes to the
    // outcome and response_chars of this function, which are used below once the call has
    // returned.
    services::inference_gateway::run_local_gateway(t.gateway, t.endpoints,
                                                   services::inference_gateway::GatewaySink(take), cancel);

    const uint64_t duration = elapsed_ms(run.start);
    const auto data_dir = t.app->data_dir();
    if (outcome && std::holds_alternative<services::inference_gateway::GatewayDone>(*outcome)) {
        uint32_t total = std::get<services::inference_gateway::GatewayDone>(*outcome).total_tokens;
        if (close_run(*t.app, run, *t.done, records::stream_event::Done{id, total}))
            audit::seal_audit_event_quietly(data_dir, completed_seal({id, run.model, run.protocol, duration, total,
                                                                      response_chars, t.persistence_mode}));
    } else if (outcome && std::get<services::inference_gateway::GatewayError>(*outcome).kind ==
                              services::inference_gateway::GatewayError::Case::aborted) {
        if (close_run(*t.app, run, *t.done, records::stream_event::Aborted{id, "user_requested"}))
            audit::seal_audit_event_quietly(data_dir, aborted_seal({id, run.model, run.protocol, duration,
                                                                    run.tokens_emitted.load(), "user_requested"}));
    } else {
        // These defaults stand when the gateway returned without a closing item. Otherwise outcome
        // holds an error here: a done item was handled above, and tokens are never stored in it.
        std::string code = "invalid_response", stage = "stream", message = "stream produced no items";
        if (outcome) {
            const auto& err = std::get<services::inference_gateway::GatewayError>(*outcome);
            code = services::inference_gateway::gateway_error_code(err);
            stage = services::inference_gateway::gateway_error_stage(err);
            message = services::inference_gateway::gateway_error_message(err);
        }
        if (close_run(*t.app, run, *t.done, records::stream_event::Error{id, code, message}))
            audit::seal_audit_event_quietly(data_dir,
                                            failed_seal({id, run.model, run.protocol, duration, code, stage}));
    }
    t.streams->remove(id);
}

// A run that ended within the grace time has set done, so close_run returns false and nothing is
// emitted or sealed here. Otherwise the page gets "forced_drop", where a run that stopped by
// itself reports "user_requested".
void abort_watchdog(std::stop_token stop, const GraceWait& wait_grace, std::shared_ptr<AppHandle> app,
                    std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<InferenceRun> run) {
    if (!wait_grace(stop, kAbortGrace)) return;  // the runtime is shutting down
    if (!close_run(*app, *run, *done, records::stream_event::Aborted{run->request_id, "forced_drop"})) return;
    // tokens_emitted is read after close_run has set done and held emit_mu, so no later token can
    // raise it.
    audit::seal_audit_event_quietly(app->data_dir(),
                                    aborted_seal({run->request_id, run->model, run->protocol, elapsed_ms(run->start),
                                                  run->tokens_emitted.load(), "forced_drop"}));
}

}  // namespace

std::string new_request_id() {
    unsigned char b[16];
    // RAND_bytes returns 1 on success; on any other result the bytes come from std::random_device,
    // one call for each byte.
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    // Sets the version 4 and variant bits of a random UUID: 0xff in byte 6 becomes 0x4f, and 0xff
    // in byte 8 becomes 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the closing null make 37.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

Result<std::string> start_inference_stream(std::shared_ptr<AppHandle> app, StreamRegistries registries,
                                           const Endpoints& endpoints, const records::StartInferenceRequest& request) {
    const std::string request_id = new_request_id();
    const std::string model(trim_white_space(request.model));
    // Refused before the first seal and before the run is registered, so a blank model leaves
    // nothing to undo.
    if (model.empty()) return err("Model name is required to start an inference stream.");
    const std::string persistence_mode = request.persistence_mode.value_or("session");
    const InferenceProtocol protocol = request.protocol.value_or(InferenceProtocol::chat);

    StartedRecord started{request_id, model, protocol, request.messages.size()};
    for (const auto& m : request.messages) {
        if (m.role == InferenceRole::system) started.system_prompt_present = true;
        if (m.role == InferenceRole::user) started.user_prompt_chars += scalar_count(m.content);
    }
    if (request.options) {
        started.temperature = request.options->temperature;
        started.num_predict = request.options->num_predict;
        started.top_p = request.options->top_p;
        started.stop = request.options->stop;
    }
    started.persistence_mode = persistence_mode;
    const auto data_dir = app->data_dir();
    audit::seal_audit_event_quietly(data_dir, started_seal(started));

    LoadedModelCheck check = services::ai_runtime::check_loaded_model(endpoints, model);
    RouteRecord route{request_id};
    route.claimed_verified_model = request.verified_inference_model;
    // A mismatch still yields the name of the loaded model; with other outcomes loaded_model stays
    // unset and is sealed as null. The check is only recorded: the run goes on whether or not the
    // model matched.
    if (auto* m = std::get_if<records::LoadedMatch>(&check)) route.loaded_model = m->loaded;
    if (auto* m = std::get_if<records::LoadedMismatch>(&check)) route.loaded_model = m->loaded;
    route.model_match = std::holds_alternative<records::LoadedMatch>(check);
    audit::seal_audit_event_quietly(data_dir, route_seal(route));

    AbortEntry entry;
    entry.run = std::make_shared<InferenceRun>();
    entry.run->request_id = request_id;
    entry.run->model = model;
    entry.run->protocol = protocol;
    // Copies the run pointer and the stop source out of entry before entry is moved into the
    // registry. Copies of a stop_source share one stop state, so a stop requested through the
    // entry reaches this task.
    StreamTask task{app, endpoints, entry.run, nullptr, entry.cancel};
    task.streams = &registries.streams;
    // Added before the spawn: a run that ended quickly could otherwise call remove before its
    // entry existed, and the entry would stay behind.
    task.done = registries.streams.add(request_id, std::move(entry));
    task.persistence_mode = persistence_mode;

    services::inference_gateway::GatewayRequest& g = task.gateway;
    g.request_id = request_id;
    g.model = model;
    g.messages = request.messages;
    g.base_url = request.base_url;
    g.protocol = protocol;
    if (request.options) {
        g.stop = request.options->stop;
        g.temperature = request.options->temperature;
        g.num_predict = request.options->num_predict;
        g.top_p = request.options->top_p;
    }
    // The run's cancel signal is the task's own: an abort and the shutdown
    // both stop the reading through it.
    std::stop_source cancel = task.cancel;
    // Registered before the task starts, so that a shutdown that begins now
    // cannot miss it.
    auto working = std::make_shared<RunningCalls::Entry>(registries.local_work, cancel);
    auto spawned = TaskRuntime::shared().spawn(
        [task = std::move(task), working = std::move(working)](std::stop_token stop) mutable {
            // The handle holds the registries: kept until the entry is gone.
            std::shared_ptr<AppHandle> keep = task.app;
            run_inference_stream(std::move(task), stop);
            working.reset();
        },
        std::move(cancel));
    // The task will not run, so its own remove is never reached and the entry has to go here.
    if (!spawned.started()) {
        registries.streams.remove(request_id);
        return err("Inference stream could not be started: the task runtime has shut down.");
    }
    return request_id;
}

void abort_inference_stream(std::shared_ptr<AppHandle> app, AbortRegistry& streams, const std::string& request_id,
                            GraceWait wait_grace) {
    // An id without an entry is ignored. The stop is requested before the watchdog is spawned, so
    // the grace time starts after the signal.
    auto entry = streams.take(request_id);
    if (!entry) return;
    entry->cancel.request_stop();
    TaskRuntime::shared().spawn(
        [wait_grace = std::move(wait_grace), app = std::move(app), done = entry->done,
         run = entry->run](std::stop_token stop) { abort_watchdog(stop, wait_grace, app, done, run); });
}

}  // namespace ormalux::services::inference_gateway
