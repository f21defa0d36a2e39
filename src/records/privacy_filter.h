#pragma once
// Records of the privacy filter: the requests of its commands, the layer
// manifest every scrub reports, and the sidecar's replies.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ormalux {

struct ActiveLayerManifest {
    std::vector<std::string> activeLayers;
    std::vector<std::string> disabledCategories;
    std::vector<std::string> enabledParserOverlays;
    std::string layerHash;
    bool operator==(const ActiveLayerManifest&) const = default;
};

// One entity span found by the sidecar: byte offsets into the text it was
// given, end exclusive.
struct DetectedSpan {
    std::string category;
    uint64_t start = 0;
    uint64_t end = 0;
    float confidence = 0;
    bool operator==(const DetectedSpan&) const = default;
};

}  // namespace ormalux
