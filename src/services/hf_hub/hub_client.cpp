#include "services/hf_hub/hub_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "records/json/parse.h"
#include "records/json/scalar_text.h"
#include "services/hf_hub/blob_digest.h"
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
// A download that stays under this rate for the whole window is given up: a
// hub that trickles a byte now and then never trips the idle time-out.
constexpr uint64_t kMinBytesPerSecond = 1024;
constexpr int64_t kSlowWindowMs = 60'000;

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
    ORMA_TRY(make_dirs(link.parent_path()));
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
    ORMA_TRY(make_dirs(to));
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path dest = to / it->path().filename();
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ORMA_TRY(merge_into(it->path(), dest));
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

// One file's way into blobs/: the requests along the hub's redirects, the
// blob's name and size from the hub's own answer, the partial file the body
// goes into with its slow-transfer window, and the checks before the partial
// file becomes the blob. A fetch that does not end in the blob removes the
// partial file it made.
class SnapshotWriter::BlobFetch {
public:
    BlobFetch(const HubClient& client, fs::path blobs, const std::string& path, const FileReporter& reporter,
              std::stop_token stop)
        : client_(client), blobs_(std::move(blobs)), path_(path), reporter_(reporter), stop_(std::move(stop)) {}
    ~BlobFetch() { drop_partial(); }
    BlobFetch(const BlobFetch&) = delete;
    BlobFetch& operator=(const BlobFetch&) = delete;

    // The blob's name once it is in blobs/, fetched or found sound in the cache.
    Result<std::string, HubFailure> run(std::string url);

private:
    enum class Reply { Body, Redirect, Cached };
    Result<Reply, HubFailure> request(const std::string& url, bool first);
    bool on_head(const http::ResponseHead& head, bool first);
    void read_blob_name(const http::ResponseHead& head);
    bool in_cache() const;
    bool open_partial();
    bool on_body(std::string_view piece);
    bool too_slow();
    Result<std::string, HubFailure> keep();
    // Ends the transfer with a failure on our side.
    bool fail(HubFailure failure) {
        local_ = std::move(failure);
        return false;
    }
    void drop_partial() {
        hasher_.reset();
        fd_.reset();
        if (!partial_.empty()) ::unlink(partial_.c_str());
    }

    const HubClient& client_;
    const fs::path blobs_;
    const std::string& path_;
    const FileReporter& reporter_;
    std::stop_token stop_;

    std::optional<std::string> etag_;
    std::optional<uint64_t> size_;
    std::optional<std::string> location_;
    std::optional<http::ResponseHead> refused_;
    std::optional<HubFailure> local_;  // a failure on our side during the transfer
    // A blob of the announced size already in the cache is used once its
    // digest matches its name; a damaged one is fetched again over it.
    bool check_cached_ = true, cached_ = false;
    UniqueFd fd_;
    fs::path partial_;
    std::optional<TrailingHasher> hasher_;  // for a 64-digit name only
    uint64_t received_ = 0;
    int64_t window_start_ms_ = 0;
    uint64_t window_bytes_ = 0;
};

Result<std::string, HubFailure> SnapshotWriter::BlobFetch::run(std::string url) {
    for (int hop = 0;; ++hop) {
        if (hop > kMaxRedirects) return failure(Kind::Transport, "too many redirects for " + path_);
        if (hop > 0 && !allowed_origin(origin_of(url)))
            return failure(Kind::Transport, "redirect to a disallowed address for " + path_);
        ORMA_ASSIGN_OR_RETURN(Reply reply, request(url, hop == 0));
        switch (reply) {
            case Reply::Redirect: {
                auto next = resolve_location(url, *location_);
                if (!next) return failure(Kind::Transport, "unusable redirect for " + path_);
                url = *next;
                break;
            }
            case Reply::Cached: {
                auto digest = file_digest(blobs_ / *etag_, *etag_);
                if (digest && *digest == *etag_) {  // already in the cache: nothing to fetch
                    if (reporter_.start) reporter_.start(*size_, path_);
                    return *etag_;
                }
                // Asked again from the start, this time for the bytes.
                cached_ = check_cached_ = false;
                etag_.reset();
                size_.reset();
                hop = -1;
                break;
            }
            case Reply::Body:
                return keep();
        }
    }
}

Result<SnapshotWriter::BlobFetch::Reply, HubFailure> SnapshotWriter::BlobFetch::request(const std::string& url,
                                                                                        bool first) {
    location_.reset();
    http::Request req{.method = "GET", .url = url, .headers = client_.headers_for(url)};
    req.connect_timeout = kConnectTimeout;
    req.idle_timeout = kIdleTimeout;
    req.cancel = stop_;
    auto outcome = http::send(req, {.on_head = [&](const http::ResponseHead& head) { return on_head(head, first); },
                                    .on_body = [&](std::string_view piece) { return on_body(piece); }});
    if (local_) return Err{*local_};
    if (!outcome) return transport_failure(outcome.error(), "download of " + path_);
    if (refused_) return http_failure(*refused_, path_);
    if (location_) return Reply::Redirect;
    return cached_ ? Reply::Cached : Reply::Body;
}

bool SnapshotWriter::BlobFetch::on_head(const http::ResponseHead& head, bool first) {
    if (first) {
        read_blob_name(head);
        if (check_cached_ && in_cache()) {
            cached_ = true;  // checked once this connection is gone
            return false;
        }
    }
    if (head.status >= 300 && head.status <= 399) {
        location_ = head.header("Location").value_or("");
        return false;
    }
    if (head.status < 200 || head.status > 299) {
        refused_ = head;
        return false;
    }
    if (!size_) size_ = decimal(head.header("Content-Length"));
    if (!etag_) return fail(HubFailure{Kind::BadAnswer, 0, 0, "no usable ETag for " + path_});
    if (!open_partial()) return false;
    if (reporter_.start) reporter_.start(size_.value_or(0), path_);
    window_start_ms_ = now_ms();
    return true;
}

// The hub's own answer names the blob, also when it redirects.
void SnapshotWriter::BlobFetch::read_blob_name(const http::ResponseHead& head) {
    if (auto linked = head.header("X-Linked-Etag"))
        etag_ = blob_name_of(*linked);
    else if (auto plain = head.header("ETag"))
        etag_ = blob_name_of(*plain);
    size_ = decimal(head.header("X-Linked-Size"));
    if (!size_ && head.status >= 200 && head.status <= 299) size_ = decimal(head.header("Content-Length"));
}

bool SnapshotWriter::BlobFetch::in_cache() const {
    if (!etag_ || !size_) return false;
    std::error_code ec;
    fs::path blob = blobs_ / *etag_;
    return fs::is_regular_file(blob, ec) && fs::file_size(blob, ec) == *size_;
}

// blobs/<etag>.incomplete, locked and empty, read back by the hasher for a
// 64-digit name.
bool SnapshotWriter::BlobFetch::open_partial() {
    if (auto made = make_dirs(blobs_); !made) return fail(made.error());
    partial_ = blobs_ / (*etag_ + ".incomplete");
    // Emptied only once the lock is ours: another process's download of the
    // same blob keeps its bytes.
    auto opened = sys::open_regular(partial_, O_WRONLY | O_CREAT, 0644);
    if (!opened) {
        fail(fs_failure(opened.error().code, "create " + partial_.string()).error);
        partial_.clear();
        return false;
    }
    fd_ = std::move(*opened);
    if (sys::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        fail(HubFailure{Kind::FileSystem, 0, errno, "another download of " + path_ + " is running"});
        fd_.reset();
        partial_.clear();  // not ours to remove
        return false;
    }
    std::optional<UniqueFd> reader;
    if (etag_->size() == 64) {
        auto opened_reader = sys::open(partial_, O_RDONLY);
        if (!opened_reader) return fail(fs_failure(opened_reader.error().code, "open " + partial_.string()).error);
        reader = std::move(*opened_reader);
    }
    // Only a file that holds bytes (those of a download killed meanwhile) is
    // emptied: ext4 writes out the whole of a file that was truncated to
    // nothing when it is closed, and the close waits while the disk takes it
    // in, a cancelled download's partial blob included.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || (st.st_size != 0 && ::ftruncate(fd_.get(), 0) != 0))
        return fail(fs_failure(errno, "create " + partial_.string()).error);
    if (reader) hasher_.emplace(std::move(*reader));
    return true;
}

bool SnapshotWriter::BlobFetch::on_body(std::string_view piece) {
    if (!fd_) return true;  // a redirect's or refusal's body
    if (auto written = sys::write_all(fd_.get(), piece); !written)
        return fail(fs_failure(errno ? errno : EIO, "write " + partial_.string()).error);
    received_ += piece.size();
    if (hasher_) hasher_->advance(received_);
    if (too_slow())
        return fail(HubFailure{Kind::Transport, 0, 0, "download of " + path_ + " slower than 1 KiB/s for 60 s"});
    if (size_ && received_ > *size_)
        return fail(HubFailure{Kind::Checksum, 0, 0, path_ + ": more bytes than the hub announced"});
    if (reporter_.progress) reporter_.progress(piece.size());
    return true;
}

// Whether the window that has just passed moved less than the minimum rate;
// each window that passes starts the next one.
bool SnapshotWriter::BlobFetch::too_slow() {
    const int64_t now = now_ms();
    if (now < window_start_ms_) {
        window_start_ms_ = now;  // the clock was set back: a new window
        window_bytes_ = received_;
        return false;
    }
    if (now - window_start_ms_ < kSlowWindowMs) return false;
    const auto elapsed = static_cast<uint64_t>(now - window_start_ms_);
    if ((received_ - window_bytes_) * 1000 < kMinBytesPerSecond * elapsed) return true;
    window_start_ms_ = now;
    window_bytes_ = received_;
    return false;
}

// The partial file, checked against the announced size and the digest its
// name states, renamed to the blob.
Result<std::string, HubFailure> SnapshotWriter::BlobFetch::keep() {
    if (size_ && received_ != *size_)
        return failure(Kind::Checksum, path_ + ": " + std::to_string(received_) + " bytes, the hub announced " +
                                           std::to_string(*size_));
    auto hashed = hasher_ ? hasher_->finish(received_) : file_digest(partial_, *etag_);
    if (!hashed) return fs_failure(hashed.error(), "read back " + partial_.string());
    if (*hashed != *etag_) {
        const char* what = hasher_ ? ": SHA-256 " : ": git blob id ";
        return failure(Kind::Checksum, path_ + what + *hashed + " differs from the hub's " + *etag_);
    }
    // Renamed without waiting for the disk, as any download tool does: the
    // checked bytes are in the kernel's hands, which outlive a killed process.
    // Waiting would tie the download to the disk's rate (on a disk slower than
    // the network, half of it); after a power cut a blob can come back shorter
    // than announced, and the next pull's size check fetches it again.
    fd_.reset();
    fs::path blob = blobs_ / *etag_;
    if (::rename(partial_.c_str(), blob.c_str()) != 0) return fs_failure(errno, "rename " + blob.string());
    partial_.clear();
    return *etag_;
}

Result<fs::path, HubFailure> SnapshotWriter::download(const std::string& path, const FileReporter& reporter,
                                                      std::stop_token stop) {
    if (!is_safe_repo_path(path)) return failure(Kind::BadAnswer, "unsafe file name");
    size_t slash = repo_id_.find('/');
    std::string url = client_.root() + "/" + percent_encode(repo_id_.substr(0, slash)) + "/" +
                      percent_encode(repo_id_.substr(slash + 1)) + "/resolve/" + commit_ + "/" + encode_path(path);
    BlobFetch fetch(client_, repo_dir_ / "blobs", path, reporter, std::move(stop));
    ORMA_ASSIGN_OR_RETURN(std::string blob, fetch.run(std::move(url)));

    // snapshots/<commit>/<path> -> ../../blobs/<etag>, one "../" more per folder of the path.
    std::string target = "../../";
    for (char c : path)
        if (c == '/') target += "../";
    target += "blobs/" + blob;
    fs::path dir = staging_.empty() ? repo_dir_ / "snapshots" / commit_ : staging_ / commit_;
    ORMA_TRY(place_link(dir / path, target));
    if (reporter.finish) reporter.finish();
    return repo_dir_ / "snapshots" / commit_ / path;
}

Status<HubFailure> SnapshotWriter::commit() {
    if (!staging_.empty()) {
        fs::path staged = staging_ / commit_, final_dir = repo_dir_ / "snapshots" / commit_;
        ORMA_TRY(make_dirs(repo_dir_ / "snapshots"));
        std::error_code ec;
        if (fs::exists(staged, ec) && ::rename(staged.c_str(), final_dir.c_str()) != 0) {
            if (errno != EEXIST && errno != ENOTEMPTY) return fs_failure(errno, "move " + final_dir.string());
            ORMA_TRY(merge_into(staged, final_dir));  // another pull made it meanwhile
        }
        fs::remove_all(staging_, ec);
    }
    ORMA_TRY(make_dirs(repo_dir_ / "refs"));
    if (auto written = write_file_atomic(repo_dir_ / "refs" / "main", commit_); !written)
        return failure(Kind::FileSystem, written.error());
    committed_ = true;
    return Unit{};
}

}  // namespace ormalux::services::hf_hub
