#pragma once
// The interaction log ("Vault B"): one JSON-lines file of chat turns per UTC
// day. Lines are the page's text, never parsed: a line's session and time are
// found by substring (`"sessionId":"<id>"`, `"timestampMs":<digits>`).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::interaction_log {

inline constexpr size_t kInteractionLineCap = 1048576;
// The refusal of a line of `bytes` bytes, over the cap.
std::string line_over_cap_text(size_t bytes);
inline constexpr size_t kInteractionReadCap = 5000;

// 12-48 bytes ("invalid_id_length"); no "/", "\", ":" or ".."
// ("invalid_id_chars"); only a-z, 0-9 and "_" ("invalid_id_format").
Status<> validate_interaction_session_id(std::string_view id);

// The number after the first `"timestampMs":`, when digits follow directly
// and fit in 64 bits.
std::optional<uint64_t> interaction_timestamp_ms(std::string_view line);

// Appends one line to today's file.
Status<> interaction_log_append(const std::filesystem::path& data_dir, std::string_view line);

// The session's lines (trimmed) of every day, oldest day first, in file
// order; at most `limit` (absent or above 5000: 5000; 0 still gives the first).
Result<std::vector<std::string>> interaction_log_read_session(const std::filesystem::path& data_dir,
                                                              std::string_view session_id,
                                                              std::optional<uint32_t> limit);

// Today's newest lines with a time, newest first (limit 0 reads as 1, at most
// 5000), only those older than `before` when given.
Result<std::vector<std::string>> interaction_log_read_tail(const std::filesystem::path& data_dir, uint32_t limit,
                                                           std::optional<uint64_t> before_timestamp_ms);

// The same for any day; a past day not yet rolled over is read from the hot tier.
Result<std::vector<std::string>> vault_read_interaction_tail_for_date(const std::filesystem::path& data_dir,
                                                                      std::string_view date, uint64_t limit,
                                                                      std::optional<uint64_t> before_timestamp_ms);

// Removes the session's lines from every day's file; the count removed.
Result<uint64_t> interaction_log_delete_session(const std::filesystem::path& data_dir, std::string_view session_id);

}  // namespace ormalux::interaction_log
