#pragma once
// The running hub downloads of one host, by model id. Each entry holds the
// stop source of its pull; a pull removes only its own entry, so a cancelled
// pull winding down never takes the entry of a newer pull of the same model.
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace ormalux::services::hf_hub {

class DownloadRegistry {
public:
    // False while another download of the id runs.
    bool add(const std::string& model_id, const std::stop_source& stop);
    // Signals the download of the id and forgets it, so that a new pull of
    // the model may start while this one winds down.
    void cancel(const std::string& model_id);
    // Forgets the entry of the id if it is still this pull's own.
    void remove_own(const std::string& model_id, const std::stop_source& stop);

private:
    std::mutex mu_;
    std::map<std::string, std::stop_source> downloads_;
};

}  // namespace ormalux::services::hf_hub
