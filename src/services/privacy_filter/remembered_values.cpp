/*
 * Decides which known values are distinctive enough to search for and expands each into the forms
 * a text may hold. The constructor passes every value through the length, digit and common-word
 * test, then through the splitting into lines, and builds the matcher from the result. Forms and
 * names are parallel lists, so one index serves both.
 */
#include "services/privacy_filter/scrub.h"

#include <algorithm>
#include <iterator>

namespace ormalux::services::privacy_filter {
namespace {

constexpr std::string_view kCommonWords[] = {"true", "false", "yes", "no", "on", "off", "null", "none"};

}  // namespace

bool worth_remembering(std::string_view value) {
    size_t characters = 0, digits = 0;
    bool numeric = true;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c != '.' && c != ',' && c != '-' && c != '+')
            numeric = false;
    }
    // Length counts UTF-8 characters, not bytes. "12,50" is numeric with four digits and is
    // dropped; "12345" stays.
    if (characters <= 2 || (numeric && digits < 5)) return false;
    auto same_word = [&](std::string_view word) {
        if (word.size() != value.size()) return false;
        // Setting bit 0x20 lower-cases ASCII letters, so "TRUE" equals "true".
        for (size_t i = 0; i < word.size(); ++i)
            if ((value[i] | 0x20) != word[i]) return false;
        return true;
    };
    return std::none_of(std::begin(kCommonWords), std::end(kCommonWords), same_word);
}

namespace {

// The forms of the values worth remembering, each one's name beside it in
// `names`.
std::vector<std::string_view> worth_remembering_of(const KnownValues& known, std::vector<std::string_view>& names) {
    std::vector<std::string_view> values;
    for (const auto& [value, name] : known) {
        if (!worth_remembering(value)) continue;
        for (std::string_view form : remembered_forms(value)) {
            values.push_back(form);
            names.push_back(name);
        }
    }
    return values;
}

}  // namespace

std::vector<std::string_view> remembered_forms(std::string_view value) {
    constexpr size_t kLongLine = 16;
    std::vector<std::string_view> forms{value};
    if (value.find('\n') == std::string_view::npos) return forms;
    // A trailing newline leaves one empty last line, which the length test drops; `end + 1` then
    // passes the size and ends the loop.
    for (size_t at = 0; at <= value.size();) {
        size_t end = value.find('\n', at);
        if (end == std::string_view::npos) end = value.size();
        std::string_view line = value.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        const auto characters = static_cast<size_t>(std::count_if(
            line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        if (characters >= kLongLine) forms.push_back(line);
        at = end + 1;
    }
    return forms;
}

// The forms are views into `known_`, not the parameter, so `known_` must outlive them. `names_` is
// filled while `values_` is initialised, so both `known_` and `names_` must be constructed
// earlier.
RememberedValues::RememberedValues(KnownValues known)
    : known_(std::move(known)), values_(worth_remembering_of(known_, names_)), matcher_(values_) {}

}  // namespace ormalux::services::privacy_filter
