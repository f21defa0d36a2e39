#pragma once
// Fake of the Hugging Face hub on two loopback servers: the hub itself
// (repository information at /api/models/<owner>/<name>/revision/main and
// /<owner>/<name>/resolve/<rev>/<path>) and a second "CDN" host that the hub
// redirects LFS files to, the way the real hub does. Small files are answered
// by the hub with their git ETag; LFS files with a 302 carrying X-Linked-Etag
// (their SHA-256), X-Linked-Size and X-Repo-Commit. Gated repositories answer
// 401 without a token and 403 with a wrong one. Per-file faults script stalls,
// cut bodies and wrong digests.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "fakes/fake_server.h"

namespace ormalux::testing {

struct HubFile {
    std::string path;
    std::string block;  // the content is `block` repeated `repeat` times
    uint64_t repeat = 1;
    bool lfs = false;
    uint64_t size() const { return block.size() * repeat; }
};

enum class HubFault {
    None,
    Stall,           // half the body, then nothing until the client goes
    Truncate,        // half the body, then the connection closes
    WrongDigest,     // the announced SHA-256 (or git blob id) does not match the bytes
    RedirectToFile,  // the redirect names a file:// address
    Trickle,         // the whole body, each `block` as a piece of its own after a short pause
};

class FakeHub {
public:
    FakeHub();

    Endpoints endpoints() const;  // hub_root points here
    std::string root() const { return hub_.url(); }
    FakeServer& hub() { return hub_; }
    FakeServer& cdn() { return cdn_; }

    // `token`: the repository is gated and wants "Bearer <token>".
    void add_repo(const std::string& repo_id, const std::string& sha, std::vector<HubFile> files,
                  std::optional<std::string> token = std::nullopt);
    // The info answer's raw siblings list instead of the files' names.
    void set_raw_siblings(const std::string& repo_id, std::string siblings_json);
    void set_fault(const std::string& repo_id, const std::string& path, HubFault fault);

    // Requests of both servers, the hub's first.
    std::vector<RecordedRequest> requests() const;
    size_t cdn_downloads() const;

    static std::string sha256_of(const HubFile& f);
    static std::string git_sha1_of(const HubFile& f);

private:
    struct Repo {
        std::string sha;
        std::vector<HubFile> files;
        std::optional<std::string> token;
        std::optional<std::string> raw_siblings;
        std::map<std::string, HubFault> faults;
        std::map<std::string, std::string> sha256;  // computed once per LFS file
        // Computed once per file too: a resolve answer must not hash a large
        // blob again, inside the time a client's download is measured.
        std::map<std::string, std::string> git_sha1;
    };
    Reply answer_hub(const RecordedRequest& r);
    Reply answer_cdn(const RecordedRequest& r);
    static Reply body_reply(const HubFile& f, HubFault fault, HeaderList headers);

    mutable std::mutex mu_;
    std::map<std::string, Repo> repos_;
    FakeServer hub_;
    FakeServer cdn_;
};

}  // namespace ormalux::testing
