#pragma once
// Reading sealed lines back out of a day's chain, newest first, without
// checking the chain.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/audit_chain.h"
#include "util/result.h"

namespace ormalux::audit {

inline constexpr uint32_t kAuditReadHardCap = 1000;

// The lines of a chain file that read as AuditLine, in file order; blank and
// unreadable lines are skipped.
std::vector<AuditLine> parse_audit_lines(std::string_view text);

// Today's chain: limit 0 answers [] at once; above 1000 is an error.
Result<std::vector<AuditLine>> audit_vault_read_tail(const std::filesystem::path& data_dir, uint32_t limit,
                                                     std::optional<u128> before_timestamp_ms);

// Any day's chain; the limit is cut to 1000. A past day whose file still lies
// in the hot tier (no restart since midnight) is read there.
Result<std::vector<AuditLine>> vault_read_audit_tail_for_date(const std::filesystem::path& data_dir,
                                                              std::string_view date, uint32_t limit,
                                                              std::optional<u128> before_timestamp_ms);

}  // namespace ormalux::audit

namespace ormalux::audit {

// Creates vault/ when missing and shows it in the file manager.
Status<> reveal_audit_vault_dir(const std::filesystem::path& data_dir);

}  // namespace ormalux::audit
