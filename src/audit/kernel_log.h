#pragma once
// logs/kernel-log.md: a markdown mirror of every seal for developers. Never
// read back; the audit chain stays the record that counts.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "records/audit_chain.h"
#include "util/result.h"

namespace ormalux::audit {

std::filesystem::path kernel_log_path(const std::filesystem::path& data_dir);

// Creates the folder, and the file with its header when it is missing.
Status<> ensure_kernel_log(const std::filesystem::path& path);

// The entry text of one sealed line (control characters escaped).
std::string kernel_log_entry(const AuditLine& line);

// Appends the line's entry with one write. Called by the seal only.
Status<> append_kernel_log_entry(const std::filesystem::path& data_dir, const AuditLine& line);

// Appends a note that is not a seal (the anchor's roll-forward after a cut-off
// seal): the same heading and "- key: `value`" lines as an entry.
Status<> append_kernel_log_note(const std::filesystem::path& data_dir, int64_t timestamp_ms, std::string_view title,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// For self-healing: the path, and true when the file was missing and has now
// been created. Serialised with the appends of this process, so that the
// header is written once and before any entry.
Result<std::pair<std::filesystem::path, bool>> ensure_kernel_log_checked(const std::filesystem::path& data_dir);

}  // namespace ormalux::audit
