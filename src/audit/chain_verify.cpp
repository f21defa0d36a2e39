#include "audit/chain_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "audit/seal.h"
#include "audit/write_lock.h"
#include "records/audit_chain.h"
#include "util/files.h"
#include "util/sys.h"
#include "util/task_runtime.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

namespace ormalux::audit {
namespace fs = std::filesystem;

namespace {

std::string anchor_value(std::string_view content) {
    std::string_view t = vault::trim_white_space(content);
    return t.size() == 64 ? std::string(t) : std::string(vault::kGenesisHash);
}

Result<std::string> read_anchor_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::string(vault::kGenesisHash);
    auto content = read_file(path);
    ORMA_TRY_WITH(content, "Failed to read audit anchor: ");
    if (!is_valid_utf8(*content)) return err("Failed to read audit anchor: " + std::string(audit_detail::kNotUtf8));
    return anchor_value(*content);
}

}  // namespace

ChainReader::ChainReader(LineSeen each_line) : each_line_(std::move(each_line)), expected_(vault::kGenesisHash) {}

void ChainReader::feed(std::string_view bytes) {
    // Lines are cut at LF, which is never part of a longer UTF-8 sequence, so
    // checking each line's bytes checks the whole text.
    lines_.feed(bytes, [&](std::string_view line) {
        text_ = text_ && is_valid_utf8(line);
        read_line(line);
    });
}

void ChainReader::finish() {
    if (lines_.rest().empty()) return;
    text_ = text_ && is_valid_utf8(lines_.rest());
    read_line(lines_.rest());
    lines_.clear_rest();
}

void ChainReader::read_line(std::string_view raw) {
    std::string_view trimmed = vault::trim_white_space(raw);
    if (trimmed.empty()) return;
    auto line = json::from_text<AuditLine>(raw);
    if (each_line_) each_line_(line ? &*line : nullptr);
    if (linked_) {
        bool segment_start =
            line && line->previous_hash == vault::kGenesisHash && line->event_type == kTamperDetectedEvent;
        // The seal covers the time's hash, not the time: a line moved in time
        // keeps its seal, so the hash is recomputed from the time it shows.
        linked_ = line && (segment_start || line->previous_hash == expected_) &&
                  compute_seal_hash(*line) == line->seal_hash &&
                  timestamp_hash(line->timestamp_ms) == line->timestamp_hash;
        if (linked_) {
            expected_ = line->seal_hash;
            any_ = true;
        }
    }
    // The roll-forward reads the line without the white space around it.
    if (trimmed.size() != raw.size()) line = json::from_text<AuditLine>(trimmed);
    if (line)
        last_ = std::move(*line);
    else
        last_.reset();
}

bool ChainReader::verdict(const std::string* anchor, const std::string* receipt) const {
    if (!linked_) return false;
    // No line, yet a witness names one: the chain was emptied.
    if (!any_) return !(anchor && *anchor != vault::kGenesisHash) && !(receipt && *receipt != vault::kGenesisHash);
    if (anchor && receipt) return *anchor == expected_ || *receipt == expected_;
    if (anchor) return *anchor == expected_;
    if (receipt) return *receipt == expected_;
    return true;
}

bool verify_chain_text(std::string_view chain, const std::string* anchor, const std::string* receipt) {
    ChainReader reader;
    reader.feed(chain);
    reader.finish();
    return reader.verdict(anchor, receipt);
}

namespace {

// How long the start-up's check yields to the window's start at most, and
// how: after each piece it rests three times as long as the piece took, so
// it takes at most a quarter of one core while the window starts.
constexpr auto kYieldWhileStarting = std::chrono::seconds(2);
constexpr int kRestPerWork = 3;
// The pieces read while yielding are smaller, so that each rest comes soon.
constexpr size_t kYieldingPiece = 256 << 10;

// Feeds the chain's pieces from `fd` to the reader (and `text`) until its
// end, or a stop. With `pace` yield_to_start it yields to the window's
// start: it rests between pieces until the start is over or a seal waits
// behind it (the check holds the writers' lock), then reads on at once. A
// thread that gave up its priority could not take it back in an
// unprivileged process, so the yielding is the thread's own rests.
Status<> read_pieces(int fd, ChainReader& reader, std::string* text, const std::stop_token& stop, CheckPace pace) {
    bool yielding = pace == CheckPace::yield_to_start;
    const auto until = std::chrono::steady_clock::now() + kYieldWhileStarting;
    std::string buffer(yielding ? kYieldingPiece : audit_detail::kReadPiece, '\0');
    for (;;) {
        if (stop.stop_requested()) return err(std::string(kCheckStopped));
        const auto began = std::chrono::steady_clock::now();
        if (yielding && (began >= until || audit_detail::audit_write_mutex().others_waiting())) {
            yielding = false;
            buffer.resize(audit_detail::kReadPiece);
        }
        ssize_t n = sys::read_some(fd, buffer.data(), buffer.size());
        if (n < 0) return err("Failed to read audit chain: " + sys::errno_text(errno));
        if (n == 0) return Unit{};
        std::string_view piece(buffer.data(), static_cast<size_t>(n));
        reader.feed(piece);
        if (text) text->append(piece);
        if (yielding)
            (void)sleep_for(
                stop, kRestPerWork * std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - began + std::chrono::microseconds(999)));
    }
}

// Today's chain read once under the writers' locks, each piece fed to the
// reader and, when `text` is given, kept there. The anchor is rolled forward
// from what the reading found before it is read.
Result<bool> check_today(const fs::path& data_dir, std::string* text, const std::function<void()>& once_queued,
                         const std::stop_token& stop, CheckPace pace) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    const std::string date = vault::today_key();
    const fs::path chain = vault::hot_file(data_dir, vault::kAuditChain, date);
    const fs::path anchor_path = vault::hot_file(data_dir, vault::kAuditAnchor, date);
    const fs::path receipt_path = vault::hot_file(data_dir, vault::kCloseReceipt, date);

    // Chain and anchor are read under the writers' locks, so that a seal
    // running now is seen whole or not at all (never a new line with an old
    // anchor); the lock is exclusive because the roll-forward may rewrite the anchor.
    ChainReader reader;
    std::optional<std::string> anchor, receipt;
    {
        auto& writers = audit_detail::audit_write_mutex();
        writers.lock(once_queued);
        std::lock_guard guard(writers, std::adopt_lock);
        if (stop.stop_requested()) return err(std::string(kCheckStopped));
        auto fd = sys::open_regular(chain, O_RDONLY);
        if (!fd) {
            if (fd.error().code != ENOENT) return err("Failed to read audit chain: " + fd.error().text);
            std::error_code ec;
            return !fs::exists(fs::symlink_status(anchor_path, ec));
        }
        audit_detail::FileLock lock(fd->get(), true);
        if (struct stat st{}; text && ::fstat(fd->get(), &st) == 0) text->reserve(static_cast<size_t>(st.st_size));
        ORMA_TRY(read_pieces(fd->get(), reader, text, stop, pace));
        reader.finish();
        // A seal cut off between its line and its anchor is repaired first,
        // so a crash is not reported as tampering; nor is a repair that is
        // due and cannot be written now (a full disk): the chain is judged
        // against the anchor it would have.
        std::error_code ec;
        if (reader.is_text() && !audit_detail::roll_anchor_forward_to(data_dir, anchor_path, reader.last_line())) {
            anchor = reader.last_line()->seal_hash;
        } else if (fs::exists(fs::symlink_status(anchor_path, ec))) {
            // An anchor that is there but cannot be read hides the chain's
            // end: that is a finding, not a missing witness.
            auto a = read_anchor_file(anchor_path);
            if (!a) return false;
            anchor = std::move(*a);
        }
    }
    // Bytes that are not text were not written by the seal.
    if (!reader.is_text()) return false;
    if (auto content = read_file(receipt_path); content && is_valid_utf8(*content)) {
        std::string_view t = vault::trim_white_space(*content);
        receipt = std::string(t.substr(0, t.find('|')));
    }
    return reader.verdict(anchor ? &*anchor : nullptr, receipt ? &*receipt : nullptr);
}

}  // namespace

Result<bool> verify_audit_vault(const fs::path& data_dir, const std::function<void()>& once_queued,
                                std::stop_token stop, CheckPace pace) {
    return check_today(data_dir, nullptr, once_queued, stop, pace);
}

Result<TodayChain> read_today_chain_checked(const fs::path& data_dir) {
    TodayChain chain;
    ORMA_ASSIGN_OR_RETURN(chain.verified, check_today(data_dir, &chain.text, {}, {}, CheckPace::usual));
    return chain;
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
    ORMA_TRY_WITH(write_file_atomic(path, anchor + "|" + std::to_string(now)), "Failed to write close receipt: ");
    return ok_status();
}

}  // namespace ormalux::audit
