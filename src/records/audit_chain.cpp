/*
 * Converts the audit records to JSON text and back by handing each one to the json layer. The
 * record's type selects its json_record table in the header, so a change to a key there affects
 * reading and writing alike.
 */
#include "records/audit_chain.h"

#include "records/json/record.h"

namespace ormalux {

std::string audit_line_to_json(const AuditLine& line) { return json::write_compact(line); }
std::string seal_receipt_to_json(const SealReceipt& receipt) { return json::write_compact(receipt); }
std::string audit_meta_entry_to_json(const AuditMetaEntry& entry) { return json::write_compact(entry); }
std::string chrono_state_to_json(const ChronoState& state) { return json::write_indented(state); }

Result<AuditLine> audit_line_from_text(std::string_view text) { return json::from_text<AuditLine>(text); }
Result<ChronoState> chrono_state_from_text(std::string_view text) { return json::from_text<ChronoState>(text); }
Result<AuditMetaEntry> audit_meta_entry_from_text(std::string_view text) {
    return json::from_text<AuditMetaEntry>(text);
}

// The element type selects the table, so listed lines keep the schemaVersion, riskTier and
// approved keys that a receipt omits.
std::string audit_lines_answer_json(const std::vector<AuditLine>& lines) { return json::write_compact(lines); }
std::string audit_meta_entries_answer_json(const std::vector<AuditMetaEntry>& entries) {
    return json::write_compact(entries);
}
std::string json_string_list(const std::vector<std::string>& texts) { return json::write_compact(texts); }

}  // namespace ormalux
