#pragma once
// Active layers and the layer hash: which built-in patterns a scrub runs, and
// a fingerprint of exactly that set.
#include <string>
#include <vector>

#include "records/privacy_filter.h"

namespace ormalux::services::privacy_filter {

// "global" first unless the caller listed it, then the caller's layers in
// order without repeats.
std::vector<std::string> normalize_active_layers(const std::vector<std::string>& layers);
// SHA-256 (lowercase hex) over the sorted identity lines of the normalised
// layers and their built-in patterns.
std::string compute_layer_hash(const std::vector<std::string>& layers);
// "active-layer|<id>" per layer, in the given order.
std::vector<std::string> format_active_layer_lines(const std::vector<std::string>& layers);
// "layer|id|category|super_category|provenance|status" per built-in pattern
// whose layer is listed, in table order.
std::vector<std::string> format_pattern_layer_lines(const std::vector<std::string>& layers);

// The manifest of a scrub over the normalised layers.
records::ActiveLayerManifest make_layer_manifest(const std::vector<std::string>& normalized_layers);

}  // namespace ormalux::services::privacy_filter
