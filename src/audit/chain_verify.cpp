#include "audit/chain_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "audit/seal.h"
#include "audit/write_lock.h"
#include "records/audit_chain.h"
#include "records/json/scalar_text.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/sys.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

namespace ormalux::audit {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string anchor_value(std::string_view content) {
    std::string_view t = vault::trim_white_space(content);
    return t.size() == 64 ? std::string(t) : std::string(vault::kGenesisHash);
}

Result<std::string> read_anchor_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::string(vault::kGenesisHash);
    auto content = read_file(path);
    if (!content) return err("Failed to read audit anchor: " + content.error());
    if (!is_valid_utf8(*content)) return err("Failed to read audit anchor: " + std::string(kNotUtf8));
    return anchor_value(*content);
}

std::string timestamp_hash_of(u128 timestamp_ms) {
    std::string digits;
    json::append_u128(digits, timestamp_ms);
    return sha256_hex(digits);
}

}  // namespace

bool verify_chain_text(std::string_view chain, const std::string* anchor, const std::string* receipt) {
    std::string expected(vault::kGenesisHash);
    bool any = false;
    bool ok = true;
    vault::for_each_line(chain, [&](std::string_view raw) {
        if (!ok || vault::trim_white_space(raw).empty()) return;
        auto line = json::from_text<AuditLine>(raw);
        if (!line) {
            ok = false;
            return;
        }
        bool segment_start = line->previous_hash == vault::kGenesisHash && line->event_type == kTamperDetectedEvent;
        // The seal covers the time's hash, not the time: a line moved in time
        // keeps its seal, so the hash is recomputed from the time it shows.
        if ((!segment_start && line->previous_hash != expected) || compute_seal_hash(*line) != line->seal_hash ||
            timestamp_hash_of(line->timestamp_ms) != line->timestamp_hash) {
            ok = false;
            return;
        }
        expected = std::move(line->seal_hash);
        any = true;
    });
    if (!ok) return false;
    // No line, yet a witness names one: the chain was emptied.
    if (!any) return !(anchor && *anchor != vault::kGenesisHash) && !(receipt && *receipt != vault::kGenesisHash);
    if (anchor && receipt) return *anchor == expected || *receipt == expected;
    if (anchor) return *anchor == expected;
    if (receipt) return *receipt == expected;
    return true;
}

Result<bool> verify_audit_vault(const fs::path& data_dir) {
    ORMA_ASSIGN_OR_RETURN(TodayChain chain, read_today_chain_checked(data_dir));
    return chain.verified;
}

Result<TodayChain> read_today_chain_checked(const fs::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    // A seal cut off between its line and its anchor is repaired first, so a
    // crash is not reported as tampering.
    (void)roll_anchor_forward(data_dir);

    const std::string date = vault::today_key();
    const fs::path chain = vault::hot_file(data_dir, vault::kAuditChain, date);
    const fs::path anchor_path = vault::hot_file(data_dir, vault::kAuditAnchor, date);
    const fs::path receipt_path = vault::hot_file(data_dir, vault::kCloseReceipt, date);

    // Chain and anchor are read under the writers' locks, so that a seal
    // running now is seen whole or not at all (never a new line with an old anchor).
    std::string text;
    std::optional<std::string> anchor, receipt;
    {
        std::lock_guard guard(audit_detail::audit_write_mutex());
        auto fd = sys::open_regular(chain, O_RDONLY);
        if (!fd) {
            if (fd.error().code != ENOENT) return err("Failed to read audit chain: " + fd.error().text);
            std::error_code ec;
            return TodayChain{{}, !fs::exists(fs::symlink_status(anchor_path, ec))};
        }
        audit_detail::FileLock lock(fd->get(), false);
        auto content = sys::read_all(fd->get());
        if (!content) return err("Failed to read audit chain: " + content.error());
        text = std::move(*content);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(anchor_path, ec))) {
            // An anchor that is there but cannot be read hides the chain's
            // end: that is a finding, not a missing witness.
            auto a = read_anchor_file(anchor_path);
            if (!a) return TodayChain{std::move(text), false};
            anchor = std::move(*a);
        }
    }
    // Bytes that are not text were not written by the seal.
    if (!is_valid_utf8(text)) return TodayChain{std::move(text), false};
    if (auto content = read_file(receipt_path); content && is_valid_utf8(*content)) {
        std::string_view t = vault::trim_white_space(*content);
        receipt = std::string(t.substr(0, t.find('|')));
    }
    bool verified = verify_chain_text(text, anchor ? &*anchor : nullptr, receipt ? &*receipt : nullptr);
    return TodayChain{std::move(text), verified};
}

Result<std::string> read_today_anchor(const fs::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    return read_anchor_file(vault::hot_file(data_dir, vault::kAuditAnchor, vault::today_key()));
}

Status<> write_close_receipt(const fs::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    // One clock reading names the anchor's day and the receipt's.
    const int64_t now = vault::now_ms_clamped();
    const std::string date = vault::date_key_of_ms(now);
    ORMA_ASSIGN_OR_RETURN(auto anchor, read_anchor_file(vault::hot_file(data_dir, vault::kAuditAnchor, date)));
    if (anchor == vault::kGenesisHash) return ok_status();
    const fs::path path = vault::hot_file(data_dir, vault::kCloseReceipt, date);
    std::error_code ec;
    create_private_directories(path.parent_path(), ec);
    if (ec) return err("Failed to create receipt dir: " + ec.message());
    if (auto written = write_file_atomic(path, anchor + "|" + std::to_string(now)); !written)
        return err("Failed to write close receipt: " + written.error());
    return ok_status();
}

}  // namespace ormalux::audit
