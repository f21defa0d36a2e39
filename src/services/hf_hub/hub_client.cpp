#include "services/hf_hub/hub_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "records/json/parse.h"
#include "records/json/text.h"
#include "services/hf_hub/cache.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/http.h"
#include "util/http_status.h"
#include "util/random.h"
#include "util/sys.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::hf_hub {
namespace fs = std::filesystem;
namespace {

using Kind = HubFailure::Kind;

constexpr int kMaxRedirects = 5;
constexpr uint64_t kMaxInfoBytes = 32u << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// Bytes of a blob the hasher is woken for (one read-back each).
constexpr uint64_t kHashStep = 1u << 20;
// A download that stays under this rate for the whole window is given up: a
// hub that trickles a byte now and then never trips the idle time-out.
constexpr uint64_t kMinBytesPerSecond = 1024;
constexpr int64_t kSlowWindowMs = 60'000;

// Hashes a blob on a thread of its own while the download writes it, reading
// back what was written (from the page cache): the download's thread no
// longer spends half its time in SHA-256, and the digest is that of the bytes
// the file holds. It is woken once per step, not per piece: a wake-up and a
// read per 16 KiB piece cost more than the hashing.
class TrailingHasher {
public:
    explicit TrailingHasher(UniqueFd read_fd) : fd_(std::move(read_fd)), thread_([this] { run(); }) {}
    ~TrailingHasher() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        more_.notify_one();
        thread_.join();
    }
    TrailingHasher(const TrailingHasher&) = delete;
    TrailingHasher& operator=(const TrailingHasher&) = delete;

    // The file now holds `bytes` bytes.
    void advance(uint64_t bytes) {
        bool step;
        {
            std::lock_guard lock(mu_);
            step = bytes / kHashStep != written_ / kHashStep;
            written_ = bytes;
        }
        if (step) more_.notify_one();
    }
    // The hex digest of the first `total` bytes once they are hashed, or the
    // errno of a failed read.
    Result<std::string, int> finish(uint64_t total) {
        std::unique_lock lock(mu_);
        written_ = target_ = total;
        more_.notify_one();
        done_cv_.wait(lock, [&] { return done_; });
        if (error_) return Err{error_};
        return sha_.hex_digest();
    }

private:
    void run() {
        std::vector<char> buf(kHashStep);
        uint64_t at = 0;
        std::unique_lock lock(mu_);
        for (;;) {
            more_.wait(lock, [&] {
                return stop_ || at == target_ || written_ / kHashStep > at / kHashStep ||
                       (target_ != UINT64_MAX && at < written_);
            });
            if (stop_) return;
            if (at == target_) break;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(written_ - at, buf.size()));
            lock.unlock();
            ssize_t n = sys::retry([&] { return ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(at)); });
            int e = n < 0 ? errno : EIO;
            if (n > 0) sha_.update(std::string_view(buf.data(), static_cast<size_t>(n)));
            lock.lock();
            if (n <= 0) {
                error_ = e;
                break;
            }
            at += static_cast<uint64_t>(n);
        }
        done_ = true;
        done_cv_.notify_all();
    }

    UniqueFd fd_;
    Sha256 sha_;
    std::mutex mu_;
    std::condition_variable more_, done_cv_;
    uint64_t written_ = 0, target_ = UINT64_MAX;
    bool stop_ = false, done_ = false;
    int error_ = 0;
    std::thread thread_;  // last: starts once the members above exist
};

Err<HubFailure> failure(Kind kind, std::string text, int status = 0, int sys_errno = 0) {
    return Err{HubFailure{kind, status, sys_errno, std::move(text)}};
}

Err<HubFailure> fs_failure(int e, const std::string& what) {
    Kind kind = (e == ENOSPC || e == EDQUOT) ? Kind::Disk : Kind::FileSystem;
    return failure(kind, what + ": " + sys::errno_text(e), 0, e);
}

std::string percent_encode(std::string_view segment) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Each "/"-separated segment encoded on its own.
std::string encode_path(std::string_view path) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        out += percent_encode(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += '/';
        start = end + 1;
    }
}

struct Origin {
    std::string scheme, authority, host;
};

std::optional<Origin> origin_of(std::string_view url) {
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    Origin o;
    o.scheme = lower_case_ascii(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    o.authority = lower_case_ascii(rest.substr(0, rest.find_first_of("/?#")));
    if (o.authority.empty() || o.authority.find('@') != std::string::npos) return std::nullopt;
    if (o.authority[0] == '[')
        o.host = o.authority.substr(0, o.authority.find(']') + 1);
    else
        o.host = o.authority.substr(0, o.authority.find(':'));
    return o;
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// https anywhere, plain http only on this machine.
bool allowed_origin(const std::optional<Origin>& o) {
    if (!o || o->host.empty()) return false;
    return o->scheme == "https" || (o->scheme == "http" && is_loopback_host(o->host));
}

bool is_lower_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return !s.empty();
}

// An ETag names a blob file: only the hub's hex digests are taken.
std::optional<std::string> blob_name_of(std::string value) {
    if (value.rfind("W/", 0) == 0) value.erase(0, 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if ((value.size() == 40 || value.size() == 64) && is_lower_hex(value)) return value;
    return std::nullopt;
}

// The digest that a blob's name states, of the file's bytes: SHA-256 for a
// 64-digit name (an LFS blob), git's blob id for a 40-digit one (SHA-1 of
// "blob <size>" NUL and the bytes). The errno of a failed read.
Result<std::string, int> file_digest(const fs::path& file, const std::string& name) {
    auto fd = sys::open_regular(file, O_RDONLY);
    if (!fd) return Err{fd.error().code};
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return Err{errno};
    Sha256 sha256;
    Sha1 sha1;
    Digest& digest = name.size() == 64 ? static_cast<Digest&>(sha256) : sha1;
    if (name.size() != 64) digest.update("blob " + std::to_string(st.st_size) + std::string(1, '\0'));
    std::vector<char> buf(kHashStep);
    for (off_t at = 0; at < st.st_size;) {
        ssize_t n = sys::retry([&] { return ::pread(fd->get(), buf.data(), buf.size(), at); });
        if (n < 0) return Err{errno};
        if (n == 0) break;  // shrunk meanwhile: the digest tells
        digest.update(std::string_view(buf.data(), static_cast<size_t>(n)));
        at += n;
    }
    return digest.hex_digest();
}

std::optional<uint64_t> decimal(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

Err<HubFailure> http_failure(const http::ResponseHead& head, std::string_view what) {
    return failure(Kind::Http, "hub answered " + http::status_text(head.status) + " for " + std::string(what),
                   head.status);
}

Err<HubFailure> transport_failure(const http::Error& e, std::string_view what) {
    if (e.kind == http::ErrorKind::Cancelled) return failure(Kind::Cancelled, "cancelled");
    return failure(Kind::Transport, std::string(what) + ": " + e.message);
}

// A Location resolved against the URL it came with (absolute or "/path").
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    if (location.empty() || location[0] != '/' || location.rfind("//", 0) == 0) return std::nullopt;
    size_t sep = base.find("://");
    size_t path_start = base.find('/', sep + 3);
    return base.substr(0, path_start) + location;
}

std::string random_tag() {
    auto bytes = random_bytes(8);
    return bytes ? hex_lower(bytes.value()) : std::to_string(::getpid());
}

Status<HubFailure> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fs_failure(ec.value(), "create " + dir.string());
    return Unit{};
}

// `link` -> `target`, replacing what stood there, in one rename.
Status<HubFailure> place_link(const fs::path& link, const std::string& target) {
    if (auto st = make_dirs(link.parent_path()); !st) return Err{st.error()};
    fs::path tmp = link.parent_path() / (".link-" + random_tag());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return fs_failure(errno, "link " + link.string());
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fs_failure(e, "link " + link.string());
    }
    return Unit{};
}

// Moves every entry of `from` into `to`, replacing links of the same name.
Status<HubFailure> merge_into(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (auto st = make_dirs(to); !st) return Err{st.error()};
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path dest = to / it->path().filename();
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (auto st = merge_into(it->path(), dest); !st) return Err{st.error()};
        } else if (::rename(it->path().c_str(), dest.c_str()) != 0) {
            return fs_failure(errno, "move " + dest.string());
        }
    }
    if (ec) return fs_failure(ec.value(), "read " + from.string());
    return Unit{};
}

}  // namespace

Result<HubClient> HubClient::from_environment(const Endpoints& endpoints, std::optional<std::string> token) {
    std::string root = endpoints.hub_root;
    if (const char* env = std::getenv("HF_ENDPOINT"); env && *env) root = env;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (!allowed_origin(origin_of(root)) || root.find_first_of("?#") != std::string::npos)
        return err("hub address must be https, or http to a loopback host");
    auto cache = hub_cache_dir();
    if (!cache) return err("HF_HOME not set and home directory cannot be determined");
    if (token && token->empty()) token.reset();
    return HubClient(std::move(root), std::move(token), std::move(*cache));
}

std::vector<std::pair<std::string, std::string>> HubClient::headers_for(const std::string& url) const {
    std::vector<std::pair<std::string, std::string>> headers;
    auto here = origin_of(url), hub = origin_of(root_);
    if (token_ && here && hub && here->scheme == hub->scheme && here->authority == hub->authority)
        headers.emplace_back("Authorization", "Bearer " + *token_);
    return headers;
}

Result<RepoInfo, HubFailure> HubClient::repo_info(const std::string& repo_id, std::stop_token stop) const {
    if (!is_valid_repo_id(repo_id)) return failure(Kind::BadAnswer, "invalid hf_repo_id: " + repo_id);
    size_t slash = repo_id.find('/');
    std::string url = root_ + "/api/models/" + percent_encode(repo_id.substr(0, slash)) + "/" +
                      percent_encode(repo_id.substr(slash + 1)) + "/revision/main";
    http::Request req{.method = "GET", .url = url, .headers = headers_for(url)};
    req.connect_timeout = kConnectTimeout;
    req.idle_timeout = kIdleTimeout;
    req.max_body_bytes = kMaxInfoBytes;
    req.cancel = stop;
    auto reply = http::fetch(req);
    if (!reply) return transport_failure(reply.error(), "repository information of " + repo_id);
    const http::Response& r = reply.value();
    if (r.head.status != 200) return http_failure(r.head, "repository " + repo_id);

    auto bad = [&](std::string why) {
        return failure(Kind::BadAnswer, "repository information of " + repo_id + ": " + why);
    };
    auto doc = json::parse(r.body);
    if (!doc || !doc.value().is_object()) return bad("not a JSON object");
    const json::Value* sha = doc.value().find("sha");
    if (!sha || !sha->is_string() || sha->as_string().size() > 64 || !is_lower_hex(sha->as_string()))
        return bad("no commit sha");
    RepoInfo info;
    info.sha = sha->as_string();
    const json::Value* siblings = doc.value().find("siblings");
    if (siblings && !siblings->is_null()) {
        if (!siblings->is_array()) return bad("siblings is not a list");
        for (const auto& s : siblings->as_array()) {
            const json::Value* name = s.find("rfilename");
            if (!name || !name->is_string()) return bad("a sibling without rfilename");
            // A name that could leave the repository's folder refuses the
            // whole answer: nothing of it is written.
            if (!is_safe_repo_path(name->as_string())) {
                std::string quoted;
                json::append_quoted(quoted, name->as_string());
                return bad("unsafe file name " + quoted);
            }
            info.files.push_back(name->as_string());
        }
    }
    return info;
}

namespace {

// What a download killed mid-way left in the repository folder: staging
// folders of processes that are gone, and partial blobs that nobody holds
// locked (a running download keeps its lock until it ends).
void remove_leftovers(const fs::path& repo_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(repo_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(".staging-", 0) != 0) continue;
        pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + 9));
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            std::error_code rec;
            fs::remove_all(it->path(), rec);
        }
    }
    for (fs::directory_iterator it(repo_dir / "blobs", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".incomplete") continue;
        auto fd = sys::open_regular(it->path(), O_RDONLY);
        if (!fd) continue;
        if (sys::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
    }
}

}  // namespace

SnapshotWriter::SnapshotWriter(const HubClient& client, std::string repo_id, std::string commit)
    : client_(client), repo_id_(std::move(repo_id)), commit_(std::move(commit)) {
    repo_dir_ = client_.cache_dir() / repo_id_to_cache_dir(repo_id_);
    remove_leftovers(repo_dir_);
    std::error_code ec;
    // Links go straight into a snapshot that is already present; a new one is
    // staged and appears whole at commit().
    if (!fs::is_directory(repo_dir_ / "snapshots" / commit_, ec))
        staging_ = repo_dir_ / (".staging-" + std::to_string(::getpid()) + "-" + random_tag());
}

SnapshotWriter::~SnapshotWriter() {
    if (!staging_.empty() && !committed_) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
    }
}

Result<fs::path, HubFailure> SnapshotWriter::download(const std::string& path, const FileReporter& reporter,
                                                      std::stop_token stop) {
    if (!is_safe_repo_path(path)) return failure(Kind::BadAnswer, "unsafe file name");
    size_t slash = repo_id_.find('/');
    std::string url = client_.root() + "/" + percent_encode(repo_id_.substr(0, slash)) + "/" +
                      percent_encode(repo_id_.substr(slash + 1)) + "/resolve/" + commit_ + "/" + encode_path(path);
    const fs::path blobs = repo_dir_ / "blobs";

    std::optional<std::string> etag;
    std::optional<uint64_t> size;
    std::optional<std::string> location;
    std::optional<http::ResponseHead> refused;
    std::optional<HubFailure> local;  // a failure on our side during the transfer
    bool have_blob = false, started = false;
    // A blob of the announced size already in the cache is used once its
    // digest matches its name; a damaged one is fetched again over it.
    bool check_cached = true, cached = false;
    UniqueFd fd;
    fs::path partial;
    std::optional<TrailingHasher> hasher;  // for a 64-digit name only
    uint64_t received = 0;
    int64_t window_start_ms = 0;
    uint64_t window_bytes = 0;

    auto drop_partial = [&] {
        hasher.reset();
        fd.reset();
        if (!partial.empty()) ::unlink(partial.c_str());
    };

    for (int hop = 0;; ++hop) {
        if (hop > kMaxRedirects) return failure(Kind::Transport, "too many redirects for " + path);
        if (hop > 0 && !allowed_origin(origin_of(url)))
            return failure(Kind::Transport, "redirect to a disallowed address for " + path);
        location.reset();
        http::Request req{.method = "GET", .url = url, .headers = client_.headers_for(url)};
        req.connect_timeout = kConnectTimeout;
        req.idle_timeout = kIdleTimeout;
        req.cancel = stop;
        auto outcome = http::send(
            req,
            {.on_head =
                 [&](const http::ResponseHead& head) {
                     if (hop == 0) {
                         // The hub's own answer names the blob, also when it redirects.
                         if (auto linked = head.header("X-Linked-Etag"))
                             etag = blob_name_of(*linked);
                         else if (auto plain = head.header("ETag"))
                             etag = blob_name_of(*plain);
                         size = decimal(head.header("X-Linked-Size"));
                         if (!size && head.status >= 200 && head.status <= 299)
                             size = decimal(head.header("Content-Length"));
                         std::error_code ec;
                         fs::path blob = etag ? blobs / *etag : fs::path();
                         if (check_cached && etag && size && fs::is_regular_file(blob, ec) &&
                             fs::file_size(blob, ec) == *size) {
                             cached = true;  // checked once this connection is gone
                             return false;
                         }
                     }
                     if (head.status >= 300 && head.status <= 399) {
                         location = head.header("Location").value_or("");
                         return false;
                     }
                     if (head.status < 200 || head.status > 299) {
                         refused = head;
                         return false;
                     }
                     if (!size) size = decimal(head.header("Content-Length"));
                     if (!etag) {
                         local = HubFailure{Kind::BadAnswer, 0, 0, "no usable ETag for " + path};
                         return false;
                     }
                     if (auto made = make_dirs(blobs); !made) {
                         local = made.error();
                         return false;
                     }
                     partial = blobs / (*etag + ".incomplete");
                     // Emptied only once the lock is ours: another process's
                     // download of the same blob keeps its bytes.
                     auto opened = sys::open_regular(partial, O_WRONLY | O_CREAT, 0644);
                     if (!opened) {
                         local = fs_failure(opened.error().code, "create " + partial.string()).error;
                         partial.clear();
                         return false;
                     }
                     fd = std::move(*opened);
                     if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                         local = HubFailure{Kind::FileSystem, 0, errno, "another download of " + path + " is running"};
                         fd.reset();
                         partial.clear();  // not ours to remove
                         return false;
                     }
                     std::optional<UniqueFd> reader;
                     if (etag->size() == 64) {
                         auto opened_reader = sys::open(partial, O_RDONLY);
                         if (!opened_reader) {
                             local = fs_failure(opened_reader.error().code, "open " + partial.string()).error;
                             return false;
                         }
                         reader = std::move(*opened_reader);
                     }
                     // Only a file that holds bytes (those of a download killed
                     // meanwhile) is emptied: ext4 writes out the whole of a
                     // file that was truncated to nothing when it is closed, and
                     // the close waits while the disk takes it in, a cancelled
                     // download's partial blob included.
                     struct stat st {};
                     if (::fstat(fd.get(), &st) != 0 || (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)) {
                         local = fs_failure(errno, "create " + partial.string()).error;
                         return false;
                     }
                     if (reader) hasher.emplace(std::move(*reader));
                     if (reporter.start) reporter.start(size.value_or(0), path);
                     started = true;
                     window_start_ms = now_ms();
                     return true;
                 },
             .on_body =
                 [&](std::string_view piece) {
                     if (!fd) return true;  // a redirect's or refusal's body
                     if (auto written = sys::write_all(fd.get(), piece); !written) {
                         local = fs_failure(errno ? errno : EIO, "write " + partial.string()).error;
                         return false;
                     }
                     received += piece.size();
                     if (hasher) hasher->advance(received);
                     const int64_t now = now_ms();
                     if (now < window_start_ms) {
                         window_start_ms = now;  // the clock was set back: a new window
                         window_bytes = received;
                     } else if (now - window_start_ms >= kSlowWindowMs) {
                         const auto elapsed = static_cast<uint64_t>(now - window_start_ms);
                         if ((received - window_bytes) * 1000 < kMinBytesPerSecond * elapsed) {
                             local = HubFailure{Kind::Transport, 0, 0,
                                                "download of " + path + " slower than 1 KiB/s for 60 s"};
                             return false;
                         }
                         window_start_ms = now;
                         window_bytes = received;
                     }
                     if (size && received > *size) {
                         local = HubFailure{Kind::Checksum, 0, 0, path + ": more bytes than the hub announced"};
                         return false;
                     }
                     if (reporter.progress) reporter.progress(piece.size());
                     return true;
                 }});
        if (local) {
            drop_partial();
            return Err{*local};
        }
        if (!outcome) {
            drop_partial();
            return transport_failure(outcome.error(), "download of " + path);
        }
        if (refused) return http_failure(*refused, path);
        if (location) {
            auto next = resolve_location(url, *location);
            if (!next) return failure(Kind::Transport, "unusable redirect for " + path);
            url = *next;
            continue;
        }
        if (cached) {
            auto digest = file_digest(blobs / *etag, *etag);
            if (digest && *digest == *etag) {
                have_blob = true;  // already in the cache: nothing to fetch
                break;
            }
            // Asked again from the start, this time for the bytes.
            cached = check_cached = false;
            etag.reset();
            size.reset();
            hop = -1;
            continue;
        }
        break;
    }

    if (have_blob) {
        if (reporter.start) reporter.start(*size, path);
    } else {
        if (size && received != *size) {
            drop_partial();
            return failure(Kind::Checksum, path + ": " + std::to_string(received) + " bytes, the hub announced " +
                                               std::to_string(*size));
        }
        auto hashed = hasher ? hasher->finish(received) : file_digest(partial, *etag);
        if (!hashed) {
            int e = hashed.error();
            drop_partial();
            return fs_failure(e, "read back " + partial.string());
        }
        if (*hashed != *etag) {
            const char* what = hasher ? ": SHA-256 " : ": git blob id ";
            drop_partial();
            return failure(Kind::Checksum, path + what + *hashed + " differs from the hub's " + *etag);
        }
        // Renamed without waiting for the disk, as any download tool does:
        // the checked bytes are in the kernel's hands, which outlive a killed
        // process. Waiting would tie the download to the disk's rate (on a
        // disk slower than the network, half of it); after a power cut a blob
        // can come back shorter than announced, and the next pull's size
        // check fetches it again.
        fd.reset();
        fs::path blob = blobs / *etag;
        if (::rename(partial.c_str(), blob.c_str()) != 0) {
            int e = errno;
            drop_partial();
            return fs_failure(e, "rename " + blob.string());
        }
        partial.clear();
    }
    (void)started;

    // snapshots/<commit>/<path> -> ../../blobs/<etag>, one "../" more per folder of the path.
    std::string target = "../../";
    for (char c : path)
        if (c == '/') target += "../";
    target += "blobs/" + *etag;
    fs::path dir = staging_.empty() ? repo_dir_ / "snapshots" / commit_ : staging_ / commit_;
    if (auto linked = place_link(dir / path, target); !linked) return Err{linked.error()};
    if (reporter.finish) reporter.finish();
    return repo_dir_ / "snapshots" / commit_ / path;
}

Status<HubFailure> SnapshotWriter::commit() {
    if (!staging_.empty()) {
        fs::path staged = staging_ / commit_, final_dir = repo_dir_ / "snapshots" / commit_;
        if (auto st = make_dirs(repo_dir_ / "snapshots"); !st) return Err{st.error()};
        std::error_code ec;
        if (fs::exists(staged, ec) && ::rename(staged.c_str(), final_dir.c_str()) != 0) {
            if (errno != EEXIST && errno != ENOTEMPTY) return fs_failure(errno, "move " + final_dir.string());
            if (auto st = merge_into(staged, final_dir); !st) return Err{st.error()};  // another pull made it meanwhile
        }
        fs::remove_all(staging_, ec);
    }
    if (auto st = make_dirs(repo_dir_ / "refs"); !st) return Err{st.error()};
    if (auto written = write_file_atomic(repo_dir_ / "refs" / "main", commit_); !written)
        return failure(Kind::FileSystem, written.error());
    committed_ = true;
    return Unit{};
}

}  // namespace ormalux::services::hf_hub
