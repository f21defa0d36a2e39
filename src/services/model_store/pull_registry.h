#pragma once
// The running pulls of the local runtime, by model id, in the three steps the
// pull uses them: one pull per model id, a cancel that only signals (the entry
// stays until its pull ends), and the pull's own removal when it has ended.
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ormalux::services::model_store {

class PullRegistry {
public:
    // The new pull's cancel signal, or none while another pull of the id runs.
    std::optional<std::stop_token> add(const std::string& model_id);
    // Sets the flag of the running pull; false when none runs.
    bool signal(const std::string& model_id);
    void remove(const std::string& model_id);

private:
    std::mutex mu_;
    std::map<std::string, std::stop_source> pulls_;
};

}  // namespace ormalux::services::model_store
