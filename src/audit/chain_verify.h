#pragma once
// Checks today's chain for breaks and holds its end against two witnesses:
// today's anchor (rewritten by every seal) and today's close receipt
// (written by the safe shutdown).
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "records/audit_chain.h"
#include "util/result.h"
#include "vault/line_text.h"

namespace ormalux::audit {

// The event type that may restart a chain from the genesis hash mid-file.
inline constexpr std::string_view kTamperDetectedEvent = "audit.vault.tamper_detected";

// true when today's chain links and seals hold and its last seal matches a
// witness; false for any finding about the content (also bytes that are not
// UTF-8, an anchor that exists but cannot be read, and an empty chain whose
// witness names a line); an error text when the chain cannot be read. An
// anchor left one line behind by a crash is rolled forward first.
// `once_queued` is called as soon as the check has its place in the writers'
// queue: from then on no seal of this process can change what it sees.
// A stop asked on `stop` (the program closing) ends the check where it is,
// with kCheckStopped, so that it never holds the seals behind it.
// `pace` yield_to_start (the start-up's check, on a thread of its own):
// the day is read in small pieces with rests between them while the window
// starts, and at once when a seal waits behind the check or the start is
// over; the verdict is the same.
inline constexpr std::string_view kCheckStopped =
    "The audit check stopped because the program is closing; it runs again at the next start";
enum class CheckPace { usual, yield_to_start };
Result<bool> verify_audit_vault(const std::filesystem::path& data_dir, const std::function<void()>& once_queued = {},
                                std::stop_token stop = {}, CheckPace pace = CheckPace::usual);

// Today's chain as one reading: the file's text (empty when there is none)
// and the verdict of verify_audit_vault on exactly that text, so an export's
// table, digest and status describe the same bytes.
struct TodayChain {
    std::string text;
    bool verified = false;
};
Result<TodayChain> read_today_chain_checked(const std::filesystem::path& data_dir);

// Pure form of the check over a chain's text and its witnesses (nullptr:
// no such witness).
bool verify_chain_text(std::string_view chain, const std::string* anchor, const std::string* receipt);

// The same check over a chain that arrives in pieces, cut anywhere: feed()
// the bytes in order, finish(), then ask verdict(). It holds one line at a
// time, so a day of any length is checked in the memory of its longest line.
class ChainReader {
public:
    // `each_line` sees every non-blank line as the check read it (nullptr when
    // it does not read as a chain line), so a caller that shows the lines
    // parses each only once.
    using LineSeen = std::function<void(const AuditLine*)>;
    explicit ChainReader(LineSeen each_line = {});
    void feed(std::string_view bytes);
    // Reads the last line when it has no LF.
    void finish();
    // Whether the links and seals hold and the chain's end matches a witness
    // (nullptr: no such witness); bytes that are not UTF-8 are left to
    // is_text().
    bool verdict(const std::string* anchor, const std::string* receipt) const;
    // Whether every byte fed is UTF-8.
    bool is_text() const { return text_; }
    // The last non-blank line, when it reads as a chain line (what the
    // anchor's roll-forward looks at).
    const std::optional<AuditLine>& last_line() const { return last_; }

private:
    void read_line(std::string_view line);

    LineSeen each_line_;
    vault::LinePieces lines_;
    std::string expected_;  // the seal the next line links from
    bool any_ = false;
    bool linked_ = true;
    bool text_ = true;
    std::optional<AuditLine> last_;
};

// Writes close_receipt-<today>.bin = anchor + "|" + now in ms; nothing when
// no real anchor exists today.
Status<> write_close_receipt(const std::filesystem::path& data_dir);

}  // namespace ormalux::audit
