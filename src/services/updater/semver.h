#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their
// precedence: numbers compare as numbers, a pre-release sorts below its
// release, pre-release identifiers compare one by one (numeric ones as
// numbers and below alphanumeric ones, a shorter list first), build metadata
// is ignored.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::updater {

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // empty for a release
    std::string build;
};

// nullopt for text that is not a semantic version (no leading "v", no
// leading zeros, no empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace ormalux::services::updater
