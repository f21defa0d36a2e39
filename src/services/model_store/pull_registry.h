#pragma once
// The pull registry's three steps as the pull uses them: one pull per model
// id, a cancel that only signals (the entry stays until its pull ends), and
// the pull's own removal when it has ended.
#include <optional>
#include <stop_token>
#include <string>

#include "app/registries.h"

namespace ormalux::services::model_store {

// The new pull's cancel signal, or none while another pull of the id runs.
std::optional<std::stop_token> register_pull(Registries& registries, const std::string& model_id);
// Sets the flag of the running pull; false when none runs.
bool signal_pull(Registries& registries, const std::string& model_id);
void remove_pull(Registries& registries, const std::string& model_id);

}  // namespace ormalux::services::model_store
