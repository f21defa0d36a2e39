#pragma once
// Which of the sidecar's three components are present, and removal of its two
// downloaded models from the Hugging Face hub cache. Nothing here starts or
// tells the sidecar.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/privacy_filter.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter_sidecar {

inline constexpr const char* kGlinerRepo = "urchade--gliner_multi_pii-v1";
inline constexpr const char* kDebertaRepo = "protectai--deberta-v3-base-prompt-injection-v2";

// The hub cache folder of every subsystem (services/hf_hub/cache.h), resolved
// anew on each call; none when no variable names a folder.
std::optional<std::filesystem::path> sidecar_hf_hub_dir();

// models--<repo>/snapshots exists and lists at least one entry.
bool hf_model_snapshot_present(const std::filesystem::path& hub, std::string_view repo);

// gliner and deberta from the hub cache; presidio when the interpreter named
// by ORMA_SIDECAR_PYTHON (<venv>/bin/python3) has presidio_analyzer in its
// <venv>/lib/python3.*/site-packages. Every failure reads as absent.
records::SidecarCacheStatus sidecar_cache_status();

// Removes the model folder of "gliner" or "deberta" (absent: nothing to do).
// Errors: "HF_HOME not resolvable",
// "presidio is a pip package; uninstall via pip, not this command",
// "unknown sidecar target: <target>", "delete <folder>: <why>".
Status<> delete_sidecar_cache(std::string_view target);

}  // namespace ormalux::services::privacy_filter_sidecar
