#pragma once
// Our client of the Hugging Face hub, over the one HTTP wrapper: a
// repository's file list, and the download of files into the hub cache in
// its standard layout (cache.h).
//
//   auto client = HubClient::from_environment(endpoints, token);   // or the set-up's failure text
//   auto info = client->repo_info("acme/tiny-llm", stop);          // sha and files, in the hub's order
//   SnapshotWriter snapshot(*client, "acme/tiny-llm", info->sha);
//   for (file : wanted) snapshot.download(file, reporter, stop);
//   snapshot.commit();                                             // the repository is now present
//
// What it guarantees:
// - the hub root is HF_ENDPOINT when set, else Endpoints.hub_root; either must
//   be https, or http to a loopback host;
// - repository ids and file paths are checked (cache.h) and every path
//   segment is percent-encoded in the URL;
// - the token goes only to the hub's own scheme, host and port (never to a
//   redirect target elsewhere) and into no message;
// - a blob is written as blobs/<etag>.incomplete, checked against the size
//   and the digest its name states (the SHA-256 of an LFS blob, hashed while
//   it streams, from X-Linked-Size / X-Linked-Etag; the git blob id of a small
//   file, from its ETag), and only then renamed (without waiting for the
//   disk: a killed process leaves no blob short of its bytes, but a power cut
//   can, and the next pull's check fetches it again);
// - a blob already in the cache is used only when its size and digest match
//   its name; a damaged one is downloaded again;
// - a download that stays under 1 KiB/s for 60 s is given up (Transport);
// - snapshot links are made in a staging folder and moved into snapshots/
//   by commit(), so a pull that stops halfway (cancelled, failed or killed)
//   leaves nothing that a scan takes for a present repository; a cancel or
//   failure removes its partial files, and the next pull redoes them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "util/result.h"

namespace ormalux::services::hf_hub {

struct HubFailure {
    enum class Kind {
        Http,        // the hub answered an error status (`status`)
        Transport,   // no usable answer: connection, time-out, cut body, bad redirect
        BadAnswer,   // an answer that breaks the hub's contract (unreadable info, unsafe names)
        Checksum,    // a blob whose size or digest differs from what the hub announced
        Disk,        // the cache's file system is full (ENOSPC, EDQUOT)
        FileSystem,  // any other failure to write the cache (`sys_errno`)
        Cancelled,
    };
    Kind kind = Kind::Transport;
    int status = 0;
    int sys_errno = 0;
    std::string text;
};

struct RepoInfo {
    std::string sha;                 // the commit of revision "main"
    std::vector<std::string> files;  // paths relative to the repository root
};

// The hub client's three notifications for one file.
struct FileReporter {
    std::function<void(uint64_t size, const std::string& path)> start;
    std::function<void(uint64_t bytes)> progress;
    std::function<void()> finish;
};

class HubClient {
public:
    // `token` is sent only when given and not empty. The error is the set-up's
    // failure text (no usable hub root, no cache folder).
    static Result<HubClient> from_environment(const Endpoints& endpoints, std::optional<std::string> token);

    // GET <root>/api/models/<owner>/<name>/revision/main.
    Result<RepoInfo, HubFailure> repo_info(const std::string& repo_id, std::stop_token stop) const;

    const std::string& root() const { return root_; }
    const std::filesystem::path& cache_dir() const { return cache_dir_; }

private:
    friend class SnapshotWriter;
    HubClient(std::string root, std::optional<std::string> token, std::filesystem::path cache_dir)
        : root_(std::move(root)), token_(std::move(token)), cache_dir_(std::move(cache_dir)) {}
    // The request's headers: the token only for the hub's own origin.
    std::vector<std::pair<std::string, std::string>> headers_for(const std::string& url) const;

    std::string root_;
    std::optional<std::string> token_;
    std::filesystem::path cache_dir_;
};

// Fills snapshots/<commit> of one repository.
class SnapshotWriter {
public:
    SnapshotWriter(const HubClient& client, std::string repo_id, std::string commit);
    // Removes the staging folder of a snapshot that was not committed.
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    // Fetches one file (or finds its blob already in the cache) and links it
    // into the snapshot; the local path of the link once committed.
    Result<std::filesystem::path, HubFailure> download(const std::string& path, const FileReporter& reporter,
                                                       std::stop_token stop);
    // Moves the links into snapshots/<commit> and writes refs/main.
    Status<HubFailure> commit();

private:
    class BlobFetch;  // one file's requests, partial file and checks

    const HubClient& client_;
    std::string repo_id_;
    std::string commit_;
    std::filesystem::path repo_dir_;
    std::filesystem::path staging_;  // beside snapshots/, same depth
    bool committed_ = false;
};

}  // namespace ormalux::services::hf_hub
