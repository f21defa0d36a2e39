#include "audit/seal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "audit/kernel_log.h"
#include "audit/write_lock.h"
#include "records/json/scalar_text.h"
#include "util/fault_point.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/sys.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

namespace ormalux::audit {
namespace fs = std::filesystem;

namespace audit_detail {

QueuedMutex& audit_write_mutex() {
    static QueuedMutex mu;
    return mu;
}

FileLock::FileLock(int fd, bool exclusive) : fd_(fd) { sys::flock(fd_, exclusive ? LOCK_EX : LOCK_SH); }
FileLock::~FileLock() { sys::flock(fd_, LOCK_UN); }

}  // namespace audit_detail

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

std::string host_name() {
    for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* v = std::getenv(var);
        if (v && is_valid_utf8(v)) return v;
    }
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] && is_valid_utf8(buf)) return buf;
    return "unknown-device";
}

// What the seal remembers of a day's chain file between seals, so that a seal
// reads only the bytes appended since the last one: the file's identity and
// the count and last link of its complete lines (those ended by LF).
struct ChainCache {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    off_t complete_end = 0;
    std::string boundary;  // the bytes just before complete_end, to notice a replaced file
    uint64_t complete_lines = 0;
    std::string last_seal;               // empty: none yet
    std::optional<AuditLine> last_line;  // the last complete non-blank line, when it reads
};

constexpr off_t kBoundaryBytes = 128;

// The longest line a seal writes (its JSON text and line feed), as the
// interaction log caps its lines.
constexpr size_t kSealLineCap = 1048576;

// One for the process, not one per host: it is a memo that every use checks
// against the file (identity, size, time, the bytes before its end), so a
// seal into another host's data folder only reads that chain afresh; and its
// guard, the audit write lock, has to be process-wide anyway, because the
// kernel log, the verifier and every host of the process share it.
ChainCache g_cache;  // guarded by audit_write_mutex()

struct LineTally {
    uint64_t lines = 0;
    std::string last_seal;
    // The last non-blank line, when it reads as an AuditLine (the anchor's
    // roll-forward looks at it).
    std::optional<AuditLine> last_line;
};

void tally_line(std::string_view raw, LineTally& t) {
    std::string_view trimmed = vault::trim_white_space(raw);
    if (trimmed.empty()) return;
    ++t.lines;
    auto line = json::from_text<AuditLine>(trimmed);
    if (!line) {
        t.last_line.reset();
        return;
    }
    if (line->seal_hash.size() == 64) t.last_seal = line->seal_hash;
    t.last_line = std::move(*line);
}

// Keeps the last kBoundaryBytes before complete_end, after `appended` was
// written there.
void remember_boundary(ChainCache& c, std::string_view appended) {
    std::string joined = c.boundary;
    joined.append(appended);
    size_t keep = std::min<size_t>(joined.size(), kBoundaryBytes);
    c.boundary = joined.substr(joined.size() - keep);
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

constexpr std::string_view kCountFailed = "Failed to read audit chain for count: ";

// The cache as it stands when its bytes are still the file's: the file only
// grew since, or is untouched, and the bytes before complete_end are the ones
// remembered. Otherwise a cache of this file that has read nothing yet.
Result<ChainCache> still_valid(int fd, const std::string& path, const struct stat& st) {
    const ChainCache& c = g_cache;
    bool grew_or_same = c.path == path && c.dev == st.st_dev && c.ino == st.st_ino && st.st_size >= c.size &&
                        (st.st_size > c.size || same_time(c.mtime, st.st_mtim));
    if (grew_or_same) {
        auto seen = sys::pread_range(fd, c.complete_end - static_cast<off_t>(c.boundary.size()), c.complete_end);
        ORMA_TRY_WITH(seen, std::string(kCountFailed));
        // Same name and size class but other bytes: the file was replaced.
        if (*seen == c.boundary) return c;
    }
    ChainCache fresh;
    fresh.path = path;
    fresh.dev = st.st_dev;
    fresh.ino = st.st_ino;
    return fresh;
}

// The bytes of [from, size) read a piece at a time: fn(line) for each line
// ended by LF, until a line is not UTF-8; what follows the last LF is `rest`.
struct Reading {
    bool text = true;
    off_t complete_end = 0;
    std::string rest;
};
template <class Fn>
Result<Reading> read_lines(int fd, off_t from, off_t size, Fn&& fn) {
    Reading r{true, from, {}};
    vault::LinePieces lines;
    std::string piece(audit_detail::kReadPiece, '\0');
    for (off_t at = from; at < size && r.text;) {
        ssize_t n = sys::pread_some(fd, piece.data(), std::min<size_t>(piece.size(), size - at), at);
        if (n < 0) return err(std::string(kCountFailed) + sys::errno_text(errno));
        if (n == 0) break;
        at += n;
        // Lines are cut at LF, which is never part of a longer UTF-8
        // sequence, so checking each line checks the whole text.
        lines.feed(std::string_view(piece.data(), static_cast<size_t>(n)), [&](std::string_view line) {
            r.text = r.text && is_valid_utf8(line);
            if (r.text) fn(line);
        });
        r.complete_end = at - static_cast<off_t>(lines.rest().size());
    }
    r.text = r.text && is_valid_utf8(lines.rest());
    r.rest = lines.rest();
    return r;
}

constexpr size_t kCountPiece = 128 << 10;

// The complete lines of [from, size) as read_lines would hand them on, only
// counted: the non-blank ones, the last of them kept (trimmed), the text
// checked a piece at a time rather than a line at a time; what follows the
// last LF is `rest`.
struct Count {
    bool text = true;
    off_t complete_end = 0;
    uint64_t lines = 0;
    std::string last;
    std::string rest;
};
Result<Count> count_lines(int fd, off_t from, off_t size) {
    Count c;
    c.complete_end = from;
    // A piece that stays in the core's cache: the kernel copies it there and
    // the checks read it from there.
    std::string piece(kCountPiece, '\0');
    std::string carry;  // the line that the pieces so far have not ended
    // A line that begins with a printable ASCII byte is not blank: most lines
    // are judged by their first byte.
    auto non_blank = [](std::string_view line) {
        const auto first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
        return (first > ' ' && first < 0x7F) || !vault::trim_white_space(line).empty();
    };
    for (off_t at = from; at < size;) {
        ssize_t n = sys::pread_some(fd, piece.data(), std::min<size_t>(piece.size(), size - at), at);
        if (n < 0) return err(std::string(kCountFailed) + sys::errno_text(errno));
        if (n == 0) break;
        at += n;
        const std::string_view p(piece.data(), static_cast<size_t>(n));
        const size_t first_lf = p.find('\n');
        if (first_lf == std::string_view::npos) {
            carry.append(p);
            continue;
        }
        // Lines are cut at LF, which is never part of a longer UTF-8
        // sequence, so checking the lines' bytes together checks each line.
        carry.append(p.substr(0, first_lf));
        const size_t last_lf = p.rfind('\n');
        const std::string_view whole = p.substr(first_lf + 1, last_lf - first_lf);
        if (!is_valid_utf8(carry) || !is_valid_utf8(whole)) {
            c.text = false;
            return c;
        }
        std::string_view last;
        if (non_blank(carry)) {
            ++c.lines;
            last = carry;
        }
        for (size_t start = 0; start < whole.size();) {
            const size_t lf = whole.find('\n', start);
            const std::string_view line = whole.substr(start, lf - start);
            if (non_blank(line)) {
                ++c.lines;
                last = line;
            }
            start = lf + 1;
        }
        if (!last.empty()) c.last.assign(vault::trim_white_space(last));
        c.complete_end = at - static_cast<off_t>(p.size() - last_lf - 1);
        carry.assign(p.substr(last_lf + 1));
    }
    c.text = is_valid_utf8(carry);
    c.rest = std::move(carry);
    return c;
}

// Brings the cache up to the file's current content, reading only what came
// after its complete lines, a piece at a time; returns the tally of the bytes
// after the last LF (a torn last line), which the cache leaves out. The cache
// changes only when the whole reading succeeds; bytes that are not UTF-8
// make it forget the file.
Result<LineTally> refresh_cache(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(std::string(kCountFailed) + sys::errno_text(errno));
    ORMA_ASSIGN_OR_RETURN(ChainCache next, still_valid(fd, path, st));
    // Lines are counted and only the last is parsed: when it carries a seal,
    // that is the last seal too, and nothing before it matters.
    const off_t from = next.complete_end;
    ORMA_ASSIGN_OR_RETURN(Count reading, count_lines(fd, from, st.st_size));
    const uint64_t fresh_lines = reading.lines;
    const std::string& last = reading.last;
    if (!reading.text) {
        g_cache = ChainCache{};
        return err(std::string(kCountFailed) + std::string(audit_detail::kNotUtf8));
    }
    LineTally done{next.complete_lines, next.last_seal, next.last_line};
    if (fresh_lines > 0) {
        auto line = json::from_text<AuditLine>(last);
        if (line && line->seal_hash.size() == 64) {
            done.lines += fresh_lines;
            done.last_seal = line->seal_hash;
            done.last_line = std::move(*line);
        } else {
            // Which earlier line carried the last seal is known only from
            // reading every line (a chain whose last line is broken).
            ORMA_TRY(read_lines(fd, from, reading.complete_end, [&](std::string_view l) { tally_line(l, done); }));
        }
    }
    next.complete_end = reading.complete_end;
    next.complete_lines = done.lines;
    next.last_seal = std::move(done.last_seal);
    next.last_line = std::move(done.last_line);
    const off_t kept = std::min<off_t>(next.complete_end, kBoundaryBytes);
    auto boundary = sys::pread_range(fd, next.complete_end - kept, next.complete_end);
    ORMA_TRY_WITH(boundary, std::string(kCountFailed));
    next.boundary = std::move(*boundary);
    next.size = st.st_size;
    next.mtime = st.st_mtim;
    g_cache = std::move(next);

    LineTally tail;
    if (!reading.rest.empty()) tally_line(reading.rest, tail);
    return tail;
}

}  // namespace

std::string device_hash() { return sha256_hex(std::string("linux|") + kArch + "|" + host_name()); }

std::string timestamp_hash(u128 timestamp_ms) {
    std::string digits;
    json::append_u128(digits, timestamp_ms);
    return sha256_hex(digits);
}

std::string compute_seal_hash(const AuditLine& l) {
    std::string joined;
    joined.reserve(7 * 64 + 7 * 3 + l.event_type.size());
    const std::string_view sep = kSealFieldSeparator;
    for (const std::string* f : {&l.device_hash, &l.authenticator_hash, &l.active_model_hash, &l.route_model_hash,
                                 &l.timestamp_hash, &l.payload_hash, &l.previous_hash}) {
        joined.append(*f).append(sep);
    }
    joined.append(l.event_type);
    return sha256_hex(joined);
}

// A crash between a seal's line and its anchor leaves the anchor naming the
// line before the last. When the last line links from the anchor and its own
// seal hash recomputes, the anchor is brought up to it, and the kernel log
// says so.
Result<bool> audit_detail::roll_anchor_forward_to(const fs::path& data_dir, const fs::path& anchor_path,
                                                  const std::optional<AuditLine>& last) {
    if (!last || last->seal_hash.size() != 64 || last->previous_hash == vault::kGenesisHash) return false;
    std::error_code ec;
    if (!fs::exists(anchor_path, ec)) return false;
    auto content = read_file(anchor_path);
    if (!content) return false;
    std::string_view anchor = vault::trim_white_space(*content);
    if (anchor != last->previous_hash || compute_seal_hash(*last) != last->seal_hash) return false;
    const std::string stale(anchor);
    ORMA_TRY_WITH(write_file_atomic(anchor_path, last->seal_hash), "Failed to write audit anchor: ");
    (void)append_kernel_log_note(data_dir, vault::now_ms_clamped(), "audit.vault.anchor_rolled_forward",
                                 {{"reason", "the last seal's line was written but its anchor was not"},
                                  {"stale_anchor", stale},
                                  {"anchor", last->seal_hash}});
    return true;
}

namespace {

// Whether a text is already a hash as the chain holds them.
bool is_sha256_hex(std::string_view v) {
    if (v.size() != 64) return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A "...Hash" field given by a caller holds the hash of its text, never the
// text itself (a page could otherwise put anything into the chain).
std::string hash_field(const std::string& given) { return is_sha256_hex(given) ? given : sha256_hex(given); }

// The last non-blank line of the chain as the cache and the torn tail see it.
const std::optional<AuditLine>& last_line_of(const LineTally& tail) {
    return tail.lines > 0 ? tail.last_line : g_cache.last_line;
}

}  // namespace

namespace {

// The chain's last non-blank line (a torn one too), read from the file's end
// alone: all that the roll-forward judges. A line is at most the seal's cap,
// so twice that from the end holds it whole; none when it does not read.
std::optional<AuditLine> last_line_from_end(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return std::nullopt;
    const off_t window = std::min<off_t>(st.st_size, 2 * static_cast<off_t>(kSealLineCap) + 2);
    auto tail = sys::pread_range(fd, st.st_size - window, st.st_size);
    if (!tail) return std::nullopt;
    std::string_view text = *tail;
    for (;;) {
        const size_t lf = text.find_last_of('\n');
        const std::string_view line = vault::trim_white_space(text.substr(lf == std::string_view::npos ? 0 : lf + 1));
        // A line that begins before the window is not seen whole.
        if (lf == std::string_view::npos && window < st.st_size) return std::nullopt;
        if (!line.empty()) {
            if (!is_valid_utf8(line)) return std::nullopt;
            auto parsed = json::from_text<AuditLine>(line);
            return parsed ? std::optional<AuditLine>(std::move(*parsed)) : std::nullopt;
        }
        if (lf == std::string_view::npos) return std::nullopt;
        text = text.substr(0, lf);
    }
}

}  // namespace

Result<bool> roll_anchor_forward(const fs::path& data_dir, const std::function<void()>& once_queued) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    auto& writers = audit_detail::audit_write_mutex();
    writers.lock(once_queued);
    std::lock_guard guard(writers, std::adopt_lock);
    const std::string date = vault::today_key();
    const fs::path chain_path = vault::hot_file(data_dir, vault::kAuditChain, date);
    auto opened = sys::open_regular(chain_path, O_RDWR | O_APPEND);
    if (!opened) {
        if (opened.error().code == ENOENT) return false;
        return err("Failed to open audit chain: " + opened.error().text);
    }
    const int fd = opened->get();
    audit_detail::FileLock file_lock(fd, true);
    // Only the last line is read, so a long day costs the start nothing; the
    // first seal counts the day's lines.
    return audit_detail::roll_anchor_forward_to(data_dir, vault::hot_file(data_dir, vault::kAuditAnchor, date),
                                                last_line_from_end(fd));
}

namespace {

// The line of a request at `ts`, its hashes defaulted, linked to the genesis
// hash and with a placeholder seal until link_line() gives it its place.
AuditLine unlinked_line(const AuditSealRequest& req, int64_t ts) {
    AuditLine line;
    line.schema_version = 1;
    line.event_type = req.event_type;
    line.timestamp_ms = static_cast<u128>(ts);
    line.device_hash = device_hash();
    line.authenticator_hash = req.authenticator_hash ? hash_field(*req.authenticator_hash)
                              : req.profile_id       ? sha256_hex(*req.profile_id)
                                                     : sha256_hex("local-unknown");
    line.active_model_hash = req.active_model_hash ? hash_field(*req.active_model_hash) : sha256_hex("model:none");
    line.route_model_hash = req.route_model_hash ? hash_field(*req.route_model_hash) : sha256_hex("route:local");
    line.timestamp_hash = timestamp_hash(line.timestamp_ms);
    line.payload_hash = req.payload_hash ? hash_field(*req.payload_hash) : sha256_hex("{}");
    line.previous_hash = vault::kGenesisHash;
    line.risk_tier = req.risk_tier ? *req.risk_tier : "low";
    line.approved = req.approved.value_or(true);
    line.seal_hash = std::string(64, '0');
    return line;
}

// Refused before anything is opened; the previous hash and the seal hash
// have their final length already.
Status<> check_line_cap(const AuditLine& line) {
    if (size_t bytes = json::write_compact(line).size() + 1; bytes > kSealLineCap)
        return err("Audit line exceeds " + std::to_string(kSealLineCap) + " byte cap (was " + std::to_string(bytes) +
                   " bytes)");
    return Unit{};
}

// A FIFO or device in the chain's place is refused: a line written into it
// would be lost while the seal answered success.
Result<UniqueFd> open_chain(const fs::path& chain_path) {
    std::error_code ec;
    create_private_directories(chain_path.parent_path(), ec);
    if (ec) return err("Failed to create audit directory: " + ec.message());
    auto opened = sys::open_regular(chain_path, O_RDWR | O_CREAT | O_APPEND, kPrivateFileMode);
    ORMA_TRY_WITH(opened, "Failed to open audit chain: ");
    return std::move(*opened);
}

// For a seal whose place nobody asks for, on a file the cache has not
// counted: links the line after the chain's last line, read from the file's
// end alone, so that a long day costs it nothing (repairing a stale anchor on
// the way); the cache then knows the file's length alone, and the next seal
// that needs a place counts the day. False when the last line carries no
// seal: the seal then reads the day as any other.
Result<bool> link_line_from_end(int fd, const fs::path& data_dir, const fs::path& anchor_path, AuditLine& line) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(std::string(kCountFailed) + sys::errno_text(errno));
    std::optional<AuditLine> last = last_line_from_end(fd);
    if (st.st_size > 0 && (!last || last->seal_hash.size() != 64)) return false;
    (void)audit_detail::roll_anchor_forward_to(data_dir, anchor_path, last);
    g_cache = ChainCache{};
    g_cache.size = st.st_size;
    g_cache.complete_end = st.st_size;
    if (st.st_size > 0) {
        auto end = sys::pread_range(fd, st.st_size - 1, st.st_size);
        ORMA_TRY_WITH(end, std::string(kCountFailed));
        if (*end != "\n") g_cache.complete_end = st.st_size - 1;  // a torn line, ended first
    }
    line.previous_hash = last ? last->seal_hash : std::string(vault::kGenesisHash);
    line.seal_hash = compute_seal_hash(line);
    return true;
}

// Links the line after the chain's last seal (repairing a stale anchor on the
// way) and seals it; returns its position in the chain.
Result<uint64_t> link_line(int fd, const fs::path& data_dir, const fs::path& chain_path, const fs::path& anchor_path,
                           AuditLine& line) {
    ORMA_ASSIGN_OR_RETURN(auto tail, refresh_cache(fd, chain_path.string()));
    (void)audit_detail::roll_anchor_forward_to(data_dir, anchor_path, last_line_of(tail));
    line.previous_hash = !tail.last_seal.empty()      ? tail.last_seal
                         : !g_cache.last_seal.empty() ? g_cache.last_seal
                                                      : std::string(vault::kGenesisHash);
    line.seal_hash = compute_seal_hash(line);
    return g_cache.complete_lines + tail.lines;
}

// Takes a failed seal's bytes (all or the part a full disk let through) back
// out of the chain, so that a seal that answers an error leaves the chain as
// it found it: its line never links a later seal, and the anchor, which still
// names the line before, keeps matching the chain's end. Done under the
// chain's lock, before any other seal can link from the line. The cache is
// forgotten: the next seal reads the file afresh.
std::string take_back(int fd, off_t size, std::string failure) {
    g_cache = ChainCache{};
    if (::ftruncate(fd, size) != 0 || ::fsync(fd) != 0)
        failure += "; the line could not be taken back: " + sys::errno_text(errno);
    return failure;
}

// Appends the bytes and waits until they are on disk. The line is on disk
// before the anchor names it: a crash in between leaves an anchor one line
// behind, which the roll-forward repairs, never an anchor naming a line that
// was lost.
Status<> append_durably(int fd, off_t size, std::string_view bytes) {
    if (auto written = sys::write_all(fd, bytes); !written)
        return err(take_back(fd, size, "Failed to write audit chain: " + written.error()));
    if (::fsync(fd) != 0) return err(take_back(fd, size, "Failed to write audit chain: " + sys::errno_text(errno)));
    return Unit{};
}

// Brings the cache past the appended line. After ending a torn line the next
// seal reads the file afresh.
void remember_append(int fd, bool torn, const AuditLine& line, uint64_t position, std::string_view bytes) {
    struct stat st {};
    if (torn || ::fstat(fd, &st) != 0) {
        g_cache = ChainCache{};
        return;
    }
    g_cache.complete_lines = position + 1;
    g_cache.last_seal = line.seal_hash;
    g_cache.last_line = line;
    remember_boundary(g_cache, bytes);
    g_cache.complete_end = st.st_size;
    g_cache.size = st.st_size;
    g_cache.mtime = st.st_mtim;
}

Status<> write_anchor(const fs::path& anchor_path, const std::string& seal_hash) {
    std::error_code ec;
    create_private_directories(anchor_path.parent_path(), ec);
    if (ec) return err("Failed to create audit anchor directory: " + ec.message());
    ORMA_TRY_WITH(write_file_atomic(anchor_path, seal_hash), "Failed to write audit anchor: ");
    return Unit{};
}

}  // namespace

namespace {

// The seal; with `counted` false, for a seal whose place nobody asks for:
// its receipt's position is then 0 unless the cache knew the day already.
Result<SealReceipt> seal_line(const fs::path& data_dir, const AuditSealRequest& req, const BesideLine& beside,
                              bool counted) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    std::lock_guard guard(audit_detail::audit_write_mutex());

    // One reading of the clock gives the time and the day of every path.
    const int64_t ts = vault::now_ms_clamped();
    const std::string date = vault::date_key_of_ms(ts);
    const fs::path chain_path = vault::hot_file(data_dir, vault::kAuditChain, date);
    const fs::path anchor_path = vault::hot_file(data_dir, vault::kAuditAnchor, date);

    AuditLine line = unlinked_line(req, ts);
    ORMA_TRY(check_line_cap(line));
    ORMA_ASSIGN_OR_RETURN(auto chain, open_chain(chain_path));
    const int fd = chain.get();
    audit_detail::FileLock file_lock(fd, true);
    bool from_end = false;
    if (!counted && g_cache.path != chain_path.string()) {
        ORMA_ASSIGN_OR_RETURN(from_end, link_line_from_end(fd, data_dir, anchor_path, line));
    }
    uint64_t position = 0;
    if (!from_end) {
        ORMA_ASSIGN_OR_RETURN(position, link_line(fd, data_dir, chain_path, anchor_path, line));
    }

    std::string json = json::write_compact(line);
    // A torn last line (no LF) is ended first, so the new line never merges with it.
    const bool torn = g_cache.size > g_cache.complete_end;
    std::string bytes;
    bytes.reserve(json.size() + 2);
    if (torn) bytes += '\n';
    bytes.append(json).append("\n");
    const off_t size = g_cache.size;  // the file's length, as refresh_cache found it under the lock
    // The line beside goes first: a kill at any instant leaves no chain line
    // without it for the roll-forward to adopt, at worst a line beside that
    // names a seal the chain never got.
    if (beside.store) ORMA_TRY(beside.store(line));
    ORMA_FAULT_POINT("seal.before_chain_append");
    if (auto appended = append_durably(fd, size, bytes); !appended) {
        if (beside.take_back) beside.take_back();
        return err(appended.take_error());
    }
    ORMA_FAULT_POINT("seal.after_chain_append");
    if (auto anchored = write_anchor(anchor_path, line.seal_hash); !anchored) {
        if (beside.take_back) beside.take_back();
        return err(take_back(fd, size, anchored.take_error()));
    }
    if (from_end)
        g_cache = ChainCache{};
    else
        remember_append(fd, torn, line, position, bytes);

    ORMA_FAULT_POINT("seal.before_kernel_log");
    (void)append_kernel_log_entry(data_dir, line);  // a developer mirror; never fails the seal

    return SealReceipt{line, position, json.size() + 1};
}

}  // namespace

Result<SealReceipt> seal_audit_event(const fs::path& data_dir, const AuditSealRequest& req) {
    return seal_line(data_dir, req, BesideLine{}, true);
}

Result<SealReceipt> seal_audit_event(const fs::path& data_dir, const AuditSealRequest& req, const BesideLine& beside) {
    return seal_line(data_dir, req, beside, true);
}

Status<> seal_audit_event_at_end(const fs::path& data_dir, const AuditSealRequest& req) {
    ORMA_TRY(seal_line(data_dir, req, BesideLine{}, false));
    return ok_status();
}

void seal_audit_event_quietly(const fs::path& data_dir, const AuditSealRequest& req) {
    try {
        (void)seal_audit_event(data_dir, req);
    } catch (...) {
    }
}

}  // namespace ormalux::audit
