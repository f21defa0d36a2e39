/*
 * Runs the shutdown as one blocking sequence on the caller's thread: outside work is stopped,
 * models are unloaded, the sidecar is taken down, the outcome is sealed and the close receipt is
 * written. The sidecar part escalates from a request to a kill to a group kill, and returns at the
 * first stage that settles the outcome. That outcome alone selects the word, the event type and
 * the risk of the final seal. Failures to emit, seal or write the receipt do not change it.
 */
#include "services/lifecycle/shutdown_cascade.h"

#include <thread>

#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "records/json/writer.h"
#include "records/shutdown_stage.h"
#include "util/hash.h"
#include "util/task_runtime.h"

namespace ormalux::services::lifecycle {

namespace {

using Clock = std::chrono::steady_clock;

void emit_shutdown_stage(AppHandle& app, std::string_view stage, std::string_view status) {
    try {
        app.emit_json(kShutdownStageEvent,
                      json::write_compact(records::ShutdownStage{std::string(stage), std::string(status)}));
    } catch (...) {
        // A failed emission is ignored; the cascade goes on.
    }
}

// Seals with approved set to true, and takes a finished digest instead of the payload text. A seal
// that returns an error is only logged, so the cascade keeps going without that record.
void seal(AppHandle& app, std::string_view event_type, std::string_view risk, std::string payload_hash) {
    AuditSealRequest req;
    req.event_type = std::string(event_type);
    req.payload_hash = std::move(payload_hash);
    req.risk_tier = std::string(risk);
    req.approved = true;
    // The close reads nothing of a long day: its seals link from the chain's end.
    auto sealed = audit::seal_audit_event_at_end(app.data_dir(), req);
    if (!sealed)
        std::fprintf(stderr, "[app_shutdown_safely] seal %s failed (non-fatal): %s\n", req.event_type.c_str(),
                     sealed.error().c_str());
}

services::ai_runtime::LocalUnloadSummary unload_stage(AppHandle& app, const ShutdownSeams& seams) {
    emit_shutdown_stage(app, "0-ollama-unload", "starting");
    services::ai_runtime::LocalUnloadSummary summary;
    if (seams.unload_models) {
        try {
            // The lambda borrows `seams` by reference, which holds because get() blocks until the
            // task has ended. A result without a value leaves the summary empty, just as a throw
            // does.
            auto unloaded = TaskRuntime::shared().spawn_blocking([&] { return seams.unload_models(); }).get();
            if (unloaded) summary = std::move(*unloaded);
        } catch (...) {
            summary = {};
        }
    }
    // The attempted count is tested first, so an empty summary from a missing seam or a failed
    // task reads as "skipped". With 3 models attempted, 1 failure and 3 failures both give
    // "partial"; only 0 failures give "ok".
    std::string_view status = summary.attempted_count == 0 ? "skipped" : summary.failed_count > 0 ? "partial" : "ok";
    emit_shutdown_stage(app, "0-ollama-unload", status);
    std::string_view event = status == "skipped"   ? "audit.lifecycle.local_model_skipped"
                             : status == "partial" ? "audit.lifecycle.local_model_failed"
                                                   : "audit.lifecycle.local_model_unloaded";
    seal(app, event, status == "partial" ? "medium" : "low", sha256_hex(unload_payload_text(summary)));
    return summary;
}

// Polls the child until it has exited or `limit` has passed, checking at
// once first.
ExitCheck poll_exit(SidecarChild& child, std::chrono::milliseconds limit, std::chrono::milliseconds interval) {
    // The limit is measured on the steady clock, so a change of the system time neither shortens
    // nor stretches it. A limit of zero returns running without asking the child at all.
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        ExitCheck c = child.try_wait();
        if (c != ExitCheck::running) return c;
        // The sleep is not cut to the time left, so the wait can overrun by up to about one
        // interval: with 5000 ms and 100 ms, a check at 4950 ms is followed by a return near 5050
        // ms.
        std::this_thread::sleep_for(interval);
    }
    return ExitCheck::running;
}

ShutdownOutcome sidecar_stages(AppHandle& app, const ShutdownSeams& seams, const ShutdownTimings& t) {
    // The snapshot comes before the take because it supplies the port for the request and makes
    // the registry refuse new sidecars from here on. Without a registered sidecar no stage event
    // is sent and the outcome is clean.
    std::optional<SidecarSnapshot> snap = seams.snapshot_sidecar ? seams.snapshot_sidecar() : std::nullopt;
    if (!snap) return ShutdownOutcome::clean;

    emit_shutdown_stage(app, "1-cooperative", "starting");
    if (seams.request_shutdown) seams.request_shutdown(snap->port, t.cooperative_limit);
    // The child is taken out only after the request has had its time. If it has left the registry
    // meanwhile, the result is clean and stage 1 gets no closing status.
    std::unique_ptr<SidecarChild> child = seams.take_sidecar ? seams.take_sidecar() : nullptr;
    if (!child) return ShutdownOutcome::clean;
    emit_shutdown_stage(app, "1-cooperative", "ok");

    emit_shutdown_stage(app, "2-await-clean", "starting");
    switch (poll_exit(*child, t.await_clean, t.poll_interval)) {
        // A failed check ends the cascade here: no status is emitted for the stage and no kill is
        // tried, since the handle can no longer tell whether the process lives.
        case ExitCheck::failed:
            return ShutdownOutcome::cascade_error;
        case ExitCheck::exited:
            emit_shutdown_stage(app, "2-await-clean", "ok");
            return ShutdownOutcome::clean;
        case ExitCheck::running:
            emit_shutdown_stage(app, "2-await-clean", "timeout");
            break;
    }

    emit_shutdown_stage(app, "3-forced-kill", "starting");
    child->terminate();
    switch (poll_exit(*child, t.forced_kill_wait, t.poll_interval)) {
        case ExitCheck::failed:
            return ShutdownOutcome::cascade_error;
        case ExitCheck::exited:
            // The exit seen by the poll concerns the process alone, while still_alive also covers
            // its group. A child process left behind therefore turns a successful kill into
            // "leaked".
            if (child->still_alive()) {
                emit_shutdown_stage(app, "3-forced-kill", "leaked");
                return ShutdownOutcome::leaked;
            }
            emit_shutdown_stage(app, "3-forced-kill", "ok");
            return ShutdownOutcome::forced;
        case ExitCheck::running:
            emit_shutdown_stage(app, "3-forced-kill", "timeout");
            break;
    }

    emit_shutdown_stage(app, "4-tree-kill", "starting");
    child->kill_tree();
    // The group gets a fixed settling time first and then a bounded wait, by default 1000 ms plus
    // at most 3000 ms. The wait returns nothing, so the liveness check after it decides the
    // outcome.
    std::this_thread::sleep_for(t.tree_kill_settle);
    child->wait_for_end(t.tree_kill_wait);
    if (child->still_alive()) {
        emit_shutdown_stage(app, "4-tree-kill", "leaked");
        return ShutdownOutcome::leaked;
    }
    emit_shutdown_stage(app, "4-tree-kill", "ok");
    return ShutdownOutcome::forced;
    // `child` is released here, after the last liveness check.
}

}  // namespace

std::string_view outcome_word(ShutdownOutcome o) {
    switch (o) {
        case ShutdownOutcome::clean:
            return "clean";
        case ShutdownOutcome::forced:
            return "forced";
        case ShutdownOutcome::leaked:
            return "leaked";
        case ShutdownOutcome::cascade_error:
            return "cascade_error";
    }
    // Reached only by a value outside the enumeration; the sibling functions fall back to
    // cascade_error's values in the same way.
    return "cascade_error";
}

std::string_view outcome_event_type(ShutdownOutcome o) {
    switch (o) {
        case ShutdownOutcome::clean:
            return "audit.lifecycle.shutdown_clean";
        case ShutdownOutcome::forced:
            return "audit.lifecycle.shutdown_forced";
        case ShutdownOutcome::leaked:
            return "audit.lifecycle.shutdown_leaked";
        case ShutdownOutcome::cascade_error:
            return "audit.lifecycle.shutdown_cascade_error";
    }
    return "audit.lifecycle.shutdown_cascade_error";
}

std::string_view outcome_risk(ShutdownOutcome o) {
    switch (o) {
        case ShutdownOutcome::clean:
        case ShutdownOutcome::forced:
            return "low";
        case ShutdownOutcome::leaked:
            return "high";
        case ShutdownOutcome::cascade_error:
            return "medium";
    }
    return "medium";
}

// The text is hashed for the seal, so a change of key names, order or spacing changes the digest
// for the same summary.
std::string unload_payload_text(const services::ai_runtime::LocalUnloadSummary& summary) {
    json::Object o;
    o.emplace("attempted_count", json::Value(summary.attempted_count));
    o.emplace("failed_count", json::Value(summary.failed_count));
    o.emplace("per_model", services::ai_runtime::unload_results_value(summary));
    o.emplace("unloaded_count", json::Value(summary.unloaded_count));
    return json::write_compact(json::Value(std::move(o)));
}

ShutdownOutcome run_shutdown_cascade(AppHandle& app, const ShutdownSeams& seams, const ShutdownTimings& timings) {
    // Streams and pulls are cancelled before the unload, so that they are not still using the
    // local runtime while its models are being removed from memory.
    if (seams.stop_outside_calls) seams.stop_outside_calls();
    unload_stage(app, seams);
    ShutdownOutcome outcome = sidecar_stages(app, seams, timings);
    std::string_view event = outcome_event_type(outcome);
    // The payload digest is taken over the event type's own text, so every shutdown with the same
    // outcome seals the same hash.
    seal(app, event, outcome_risk(outcome), sha256_hex(event));
    // The receipt is written after the outcome seal, so that the seal is already in the chain when
    // the day is closed.
    if (auto r = audit::write_close_receipt(app.data_dir()); !r)
        std::fprintf(stderr, "[app_shutdown_safely] close receipt failed (non-fatal): %s\n", r.error().c_str());
    return outcome;
}

}  // namespace ormalux::services::lifecycle
