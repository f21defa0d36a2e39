#include "services/privacy_filter/merge.h"

#include "util/utf8.h"

namespace ormalux::services::privacy_filter {

std::vector<LocatedSpan> locate_detected_spans(const std::vector<records::DetectedSpan>& spans, std::string_view text) {
    std::vector<LocatedSpan> out;
    for (const records::DetectedSpan& s : spans) {
        if (s.start > s.end || s.end > text.size()) continue;
        std::string_view value = text.substr(s.start, s.end - s.start);
        if (!is_valid_utf8(value)) continue;
        out.push_back(
            LocatedSpan{s.category, static_cast<size_t>(s.start), static_cast<size_t>(s.end), std::string(value)});
    }
    return out;
}

std::string normalize_entity_category(std::string_view category) {
    std::string out;
    bool pending_sep = false;
    for (char ch : category) {
        char c = ch;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            pending_sep = true;
            continue;
        }
        if (pending_sep && !out.empty()) out += '_';
        pending_sep = false;
        out += c;
    }
    if (out.empty()) return "ENTITY";
    if (out[0] >= '0' && out[0] <= '9') out.insert(0, "ENTITY_");
    return out;
}

}  // namespace ormalux::services::privacy_filter
