#pragma once
// The safe shutdown: unload the local runtime's models, then take the privacy
// sidecar down in stages (ask it, wait for it, kill it, kill its process
// group), reporting each stage on "orma://shutdown-stage", sealing the
// outcome and writing the day's close receipt.
//
// Each stage reaches the outside world through a seam, so the cascade is the
// same code in the program and in its tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "records/json/value.h"
#include "services/ai_runtime/runtime_ops.h"

namespace ormalux::services::lifecycle {

inline constexpr std::string_view kShutdownStageEvent = "orma://shutdown-stage";

enum class ShutdownOutcome { clean, forced, leaked, cascade_error };
std::string_view outcome_word(ShutdownOutcome o);

// The stage-0 seal payload: keys in ascending order, compact.
std::string unload_payload_text(const services::ai_runtime::LocalUnloadSummary& summary);

enum class ExitCheck { exited, running, failed };

// The sidecar's child process, owned by the cascade once taken out of the
// registry. Liveness is decided from this handle, never from a bare pid.
// Destroying it releases its handles.
class SidecarChild {
public:
    virtual ~SidecarChild() = default;
    // Has the process exited? Does not wait.
    virtual ExitCheck try_wait() = 0;
    // Kills the process; failures are ignored.
    virtual void terminate() = 0;
    // Kills the process's whole group; failures are ignored.
    virtual void kill_tree() = 0;
    // Waits at most `bound` for it to end.
    virtual void wait_for_end(std::chrono::milliseconds bound) = 0;
    // Does anything of the process or its group still live?
    virtual bool still_alive() = 0;
};

struct SidecarSnapshot {
    uint32_t pid = 0;
    uint16_t port = 0;
};

struct ShutdownSeams {
    // Cancels the work still running (external chat turns and searches,
    // local streams and pulls, hub downloads, re-index runs) and waits,
    // bounded, for it to end.
    std::function<void()> stop_outside_calls;
    // Unloads every model of the local runtime (blocking). Throwing counts as
    // a failed unload task: an empty summary.
    std::function<services::ai_runtime::LocalUnloadSummary()> unload_models;
    // Under the registry's lock: the sidecar's id and port, nullopt when none
    // is registered. From this call on the registry refuses new sidecars.
    std::function<std::optional<SidecarSnapshot>()> snapshot_sidecar;
    // Sends the sidecar its shutdown request and waits at most `limit`.
    std::function<void(uint16_t port, std::chrono::milliseconds limit)> request_shutdown;
    // Under the registry's lock: takes the sidecar out, leaving it empty;
    // nullptr when it is already gone.
    std::function<std::unique_ptr<SidecarChild>()> take_sidecar;
};

struct ShutdownTimings {
    std::chrono::milliseconds cooperative_limit{500};
    std::chrono::milliseconds await_clean{5000};
    std::chrono::milliseconds forced_kill_wait{2000};
    std::chrono::milliseconds poll_interval{100};
    std::chrono::milliseconds tree_kill_settle{1000};
    // The final wait after the tree kill, unbounded in the original design:
    // a process that survives it must not keep the command from answering.
    std::chrono::milliseconds tree_kill_wait{3000};
};

// Runs the whole cascade once: stages, outcome seal, close receipt.
ShutdownOutcome run_shutdown_cascade(AppHandle& app, const ShutdownSeams& seams, const ShutdownTimings& timings = {});

// The event-type and risk of an outcome's seal.
std::string_view outcome_event_type(ShutdownOutcome o);
std::string_view outcome_risk(ShutdownOutcome o);

}  // namespace ormalux::services::lifecycle
