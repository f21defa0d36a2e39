/*
 * Builds a fingerprint of the built-in patterns that a list of layers selects. The list is
 * normalised, spelled out as text lines for the layers and for the table's patterns in them, then
 * sorted, joined and hashed. The manifest pairs that hash with the layer list.
 */
#include "services/privacy_filter/layers.h"

#include <algorithm>

#include "services/privacy_filter/patterns.h"
#include "util/hash.h"

namespace ormalux::services::privacy_filter {

namespace {
bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

std::vector<std::string> normalize_active_layers(const std::vector<std::string>& layers) {
    std::vector<std::string> out;
    // A "global" the caller listed keeps its place: {"a"} becomes {"global", "a"}, but {"a",
    // "global", "a"} becomes {"a", "global"}.
    if (!contains(layers, "global")) out.push_back("global");
    for (const auto& layer : layers)
        if (!contains(out, layer)) out.push_back(layer);
    return out;
}

std::vector<std::string> format_active_layer_lines(const std::vector<std::string>& layers) {
    std::vector<std::string> lines;
    for (const auto& layer : layers) lines.push_back("active-layer|" + layer);
    return lines;
}

std::vector<std::string> format_pattern_layer_lines(const std::vector<std::string>& layers) {
    std::vector<std::string> lines;
    for (const auto& p : builtin_pattern_table()) {
        if (!contains(layers, p.layer)) continue;
        std::string line;
        for (std::string_view part : {p.layer, p.id, p.category, p.super_category, p.provenance, p.status}) {
            if (!line.empty()) line += '|';
            line += part;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string compute_layer_hash(const std::vector<std::string>& layers) {
    // Normalising a normalised list changes nothing, so raw and normalised lists give the same
    // hash.
    std::vector<std::string> normalized = normalize_active_layers(layers);
    std::vector<std::string> lines = format_active_layer_lines(normalized);
    for (auto& line : format_pattern_layer_lines(normalized)) lines.push_back(std::move(line));
    // Sorting frees the hash from the order of the layers and of the pattern table.
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    return sha256_hex(joined);
}

records::ActiveLayerManifest make_layer_manifest(const std::vector<std::string>& normalized_layers) {
    // The list is stored as passed, so it must already be normalised to agree with its hash.
    return records::ActiveLayerManifest{normalized_layers, {}, {}, compute_layer_hash(normalized_layers)};
}

}  // namespace ormalux::services::privacy_filter
