#pragma once
// The four shared registries, created empty at start-up and handed to commands
// by the host, never by the page. Each guards its own contents; what an entry
// holds is decided by the subsystem that owns the registry.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/export_destination.h"

namespace ormalux {

struct InferenceRun;  // defined by the inference stream module

// A running inference stream: a one-shot cancel signal and the done flag that
// the closing event claims, with what the run's closing record needs when the
// abort watchdog closes it.
struct AbortEntry {
    std::stop_source cancel;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<InferenceRun> run;
};

struct AbortRegistry {
    std::mutex mu;
    std::map<std::string, AbortEntry> streams;  // by request id
};

struct PullCancelRegistry {
    std::mutex mu;
    std::map<std::string, std::stop_source> pulls;  // by model id
};

struct HfPullCancelRegistry {
    std::mutex mu;
    std::map<std::string, std::stop_source> pulls;  // by model id
};

struct SidecarProcess;  // defined by the sidecar module

struct SidecarRegistry {
    std::mutex mu;
    std::shared_ptr<SidecarProcess> process;  // the one optional sidecar
    // Kept by the sidecar module: a start in progress (others wait on
    // `changed` instead of holding `mu` through it) and the safe shutdown's
    // refusal of any further start.
    std::condition_variable changed;
    bool starting = false;
    bool closed = false;
};

struct Registries {
    AbortRegistry abort;
    PullCancelRegistry pull_cancel;
    HfPullCancelRegistry hf_pull_cancel;
    SidecarRegistry sidecar;
    app::ExportDestinations export_destinations;  // what save dialogs returned in this run
};

}  // namespace ormalux
