#pragma once
// Text helpers shared by the PDF renderers and the canonical transcript text.
// Every character limit counts Unicode scalar values, never bytes or widths.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/export_renderer/transcript_doc.h"

namespace ormalux::services::export_renderer {

// YYYY-MM-DD HH:MM:SS of the UTC time (the year with at least four digits).
std::string format_utc_timestamp(uint64_t ms);
// The timestamp and " UTC"; for the locale exactly "th" also the UTC+7 time:
// "<t> UTC  (<t+7h> +07)".
std::string format_export_time(uint64_t ms, std::string_view locale);
// A stored time (the chain keeps 128 bits) as ms, capped at the u64 range.
inline uint64_t saturated_ms(unsigned __int128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v); }
// The current time in ms since the epoch; 0 for a clock before 1970.
uint64_t export_now_ms();

// At most `max` characters: longer texts keep max-1 and end with "…".
std::string truncate_with_ellipsis(std::string_view text, size_t max);
// Word wrap at `max` characters per line; words longer than a line are cut.
// An empty text gives one empty line, white space alone none; every
// White_Space run (line breaks included) separates words.
std::vector<std::string> wrap_text(std::string_view text, size_t max);

// Distinct non-empty model (persona) names in first-seen order.
std::vector<std::string> unique_models(const std::vector<TranscriptLine>& lines);
std::vector<std::string> unique_personas(const std::vector<TranscriptLine>& lines);
// The names joined with ", ", or "—" when there is none.
std::string joined_names(const std::vector<std::string>& names);

// Appends "  <key padded to 12>: <value>\n" (a longer key is written whole).
void push_txt_field(std::string& buffer, std::string_view key, std::string_view value);

}  // namespace ormalux::services::export_renderer
