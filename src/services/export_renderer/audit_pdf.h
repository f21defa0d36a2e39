#pragma once
// The audit vault PDF of today's chain: a summary page with the chain's
// status, a table of every entry (newest first) and an integrity certificate
// with the SHA-256 of the chain file's text.
#include <string>
#include <string_view>
#include <vector>

#include "records/audit_chain.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

// `entries` newest first; `raw_chain` the chain file's text as read (empty
// when there is none). Errors: the font texts or "Audit PDF save failed: ...".
Result<std::string> render_audit_vault_pdf(const std::vector<AuditLine>& entries, std::string_view raw_chain,
                                           std::string_view version, bool chain_ok, const pdf::FontLibrary& fonts);

}  // namespace ormalux::services::export_renderer
