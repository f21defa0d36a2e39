#pragma once
// The running inference streams of one host, by request id: what an abort
// needs to stop a run and what the abort watchdog needs to close it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ormalux {
struct InferenceRun;  // defined by the inference stream module
}

namespace ormalux::services::inference_gateway {

// A running stream: a one-shot cancel signal and the done flag that the
// closing event claims, with what the run's closing record needs when the
// abort watchdog closes it.
struct AbortEntry {
    std::stop_source cancel;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<InferenceRun> run;
};

class AbortRegistry {
public:
    // Stores the entry under the id (replacing any), returns its done flag.
    std::shared_ptr<std::atomic<bool>> add(const std::string& request_id, AbortEntry entry);
    // The entry of the id, no longer registered; none when the run has ended
    // or was already taken.
    std::optional<AbortEntry> take(const std::string& request_id);
    void remove(const std::string& request_id);
    bool empty() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, AbortEntry> streams_;
};

}  // namespace ormalux::services::inference_gateway
