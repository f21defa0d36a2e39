#include "audit/kernel_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "records/json/scalar_text.h"
#include "util/files.h"
#include "util/sys.h"

namespace ormalux::audit {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader =
    "# Ormalux Kernel Log\n"
    "\n"
    "This markdown log is a developer-readable mirror of audit vault seals. The audit vault remains the source "
    "of truth.\n"
    "\n"
    "Do not store raw passwords, Auth IDs, API keys, tokens, SSH keys, or secrets here.\n";

// A line feed inside a mirrored field would forge further entries, so every
// control character is written as an escape instead.
void append_escaped(std::string& out, std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
}

}  // namespace

fs::path kernel_log_path(const fs::path& data_dir) { return data_dir / "logs" / "kernel-log.md"; }

Status<> ensure_kernel_log(const fs::path& path) {
    std::error_code ec;
    create_private_directories(path.parent_path(), ec);
    if (ec) return err("Failed to create kernel log directory: " + ec.message());
    // O_EXCL: an existing file is never touched, not even by a racing creator.
    auto fd = sys::open(path, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
    if (!fd) {
        if (fd.error().code == EEXIST) return ok_status();
        return err("Failed to create kernel log: " + fd.error().text);
    }
    auto written = sys::write_all(fd->get(), kHeader);
    if (!written) {
        // Half a header would stay for good: the file is made again next time.
        ::unlink(path.c_str());
        return err("Failed to create kernel log: " + written.error());
    }
    return ok_status();
}

std::string kernel_log_entry(const AuditLine& l) {
    std::string e = "\n## ";
    json::append_u128(e, l.timestamp_ms);
    e += " - ";
    append_escaped(e, l.event_type);
    e += "\n\n";
    auto field = [&](std::string_view key, std::string_view value) {
        e.append("- ").append(key).append(": `");
        append_escaped(e, value);
        e += "`\n";
    };
    field("risk_tier", l.risk_tier);
    field("approved", l.approved ? "true" : "false");
    field("device_hash", l.device_hash);
    field("authenticator_hash", l.authenticator_hash);
    field("active_model_hash", l.active_model_hash);
    field("route_model_hash", l.route_model_hash);
    field("timestamp_hash", l.timestamp_hash);
    field("payload_hash", l.payload_hash);
    field("previous_hash", l.previous_hash);
    field("seal_hash", l.seal_hash);
    return e;
}

namespace {

// The kernel log names the data folder in its own words.
Status<> require_known(const fs::path& data_dir) {
    if (data_dir.empty() || !data_dir.is_absolute())
        return err("Failed to resolve app data directory: the data folder is unknown");
    return ok_status();
}

// Keeps the header's making and the appends of this process apart, so that no
// entry lands in a file whose header is not written yet. It is its own lock,
// not the seal's, so that self-healing's check of the file never waits for a
// reading of the whole day; the appenders take it inside the seal's.
std::mutex& kernel_log_mutex() {
    static std::mutex mu;
    return mu;
}

Status<> append_text(const fs::path& data_dir, std::string_view entry) {
    if (auto known = require_known(data_dir); !known) return known;
    std::lock_guard guard(kernel_log_mutex());
    fs::path path = kernel_log_path(data_dir);
    if (auto ensured = ensure_kernel_log(path); !ensured) return ensured;
    auto fd = sys::open_regular(path, O_WRONLY | O_APPEND);
    ORMA_TRY_WITH(fd, "Failed to open kernel log: ");
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return err("Failed to open kernel log: " + sys::errno_text(errno));
    auto written = sys::write_all(fd->get(), entry);
    if (!written) {
        // The part of the entry that a full disk let through goes again; the
        // seal's locks keep every other appender out meanwhile.
        (void)::ftruncate(fd->get(), st.st_size);
        return err("Failed to append kernel log: " + written.error());
    }
    return ok_status();
}

}  // namespace

Status<> append_kernel_log_entry(const fs::path& data_dir, const AuditLine& line) {
    return append_text(data_dir, kernel_log_entry(line));
}

Status<> append_kernel_log_note(const fs::path& data_dir, int64_t timestamp_ms, std::string_view title,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string e = "\n## " + std::to_string(timestamp_ms) + " - ";
    append_escaped(e, title);
    e += "\n\n";
    for (const auto& [key, value] : fields) {
        e.append("- ").append(key).append(": `");
        append_escaped(e, value);
        e += "`\n";
    }
    return append_text(data_dir, e);
}

Result<std::pair<fs::path, bool>> ensure_kernel_log_checked(const fs::path& data_dir) {
    ORMA_TRY(require_known(data_dir));
    std::lock_guard guard(kernel_log_mutex());
    fs::path path = kernel_log_path(data_dir);
    std::error_code ec;
    bool existed = fs::exists(path, ec);
    ORMA_TRY(ensure_kernel_log(path));
    return std::pair{path, !existed};
}

}  // namespace ormalux::audit
