#pragma once
// The one writer of the audit chain. Every subsystem seals its
// security-relevant actions through seal_audit_event:
//
//   AuditSealRequest req;
//   req.event_type = "audit.provider.key_validated";
//   req.profile_id = profile;            // optional; absent fields get defaults
//   req.risk_tier = "medium";
//   auto receipt = seal_audit_event(app.data_dir(), req);
//   if (!receipt) { /* receipt.error() is the text to report */ }
//
// The seal appends one line to today's chain (vault/hot/audit-chain-<date>.jsonl),
// rewrites today's anchor and mirrors the line into the kernel log. It is safe
// to call from any thread and from several processes at once. A "...Hash"
// field that is not 64 lowercase hex digits is stored as the sha256_hex of its
// text; a line over 1 MiB is refused.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/audit_chain.h"
#include "records/audit_seal.h"
#include "util/result.h"

namespace ormalux::audit {

// Joins the eight sealed fields.
inline constexpr std::string_view kSealFieldSeparator = "|||";

// `data_dir` is the per-user data folder (AppHandle::data_dir()).
Result<SealReceipt> seal_audit_event(const std::filesystem::path& data_dir, const AuditSealRequest& request);
// The same, with a line that belongs to the chain line kept in another file:
// `beside.store` is given the sealed line, linked and hashed, before it is
// appended to the chain, so that no chain line is ever on disk without it.
// When it fails, nothing is appended and the seal answers its error; when the
// chain line or the anchor then cannot be written, `beside.take_back` undoes
// it. Either both are stored and the seal answers success, or neither.
struct BesideLine {
    std::function<Status<>(const AuditLine&)> store;
    std::function<void()> take_back;
};
Result<SealReceipt> seal_audit_event(const std::filesystem::path& data_dir, const AuditSealRequest& request,
                                     const BesideLine& beside);
// The same, for a seal whose place in the chain nobody asks for (the close's):
// when this process has not counted the day's lines yet, they are not counted
// for it; the line links from the chain's last line, read from the file's
// end, so that a long day costs it no more than a short one.
Status<> seal_audit_event_at_end(const std::filesystem::path& data_dir, const AuditSealRequest& request);
// The same, for a seal that must never change the answer or stop the run it
// records: its outcome, failure or exception, is dropped.
void seal_audit_event_quietly(const std::filesystem::path& data_dir, const AuditSealRequest& request);

// Repairs today's anchor after a crash between a seal's line and its anchor:
// when the anchor names the line before the last, and the last line links from
// it and its seal hash recomputes, the anchor is rewritten to the last line
// and the kernel log notes it. True when it did. Run at start-up (every seal
// and every verification does it too). `once_queued` is called as soon as it
// has its place in the writers' queue: every seal of this process begun after
// that comes after it.
Result<bool> roll_anchor_forward(const std::filesystem::path& data_dir, const std::function<void()>& once_queued = {});

namespace audit_detail {

// The roll-forward for a reader of the whole chain (the verifier), which
// holds the audit write lock and the chain's exclusive lock: `last` is the
// chain's last non-blank line, when it reads as a line. An error: the anchor
// is due to be rolled forward to `last`, and could not be written.
Result<bool> roll_anchor_forward_to(const std::filesystem::path& data_dir, const std::filesystem::path& anchor_path,
                                    const std::optional<AuditLine>& last);

}  // namespace audit_detail

// sha256_hex of deviceHash, authenticatorHash, activeModelHash,
// routeModelHash, timestampHash, payloadHash, previousHash and eventType,
// joined by kSealFieldSeparator.
std::string compute_seal_hash(const AuditLine& line);

// timestampHash: sha256_hex of the decimal digits of timestampMs. The seal
// writes it and the verifier recomputes it, since the seal hash covers the
// time's hash, not the time.
std::string timestamp_hash(u128 timestamp_ms);

// H("linux|<arch>|<host>") with the host from COMPUTERNAME, HOSTNAME,
// gethostname(), else "unknown-device".
std::string device_hash();

}  // namespace ormalux::audit
