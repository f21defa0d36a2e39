/*
 * Plays a model hub and its download host from one table of repositories. Tests fill the table
 * with add_repo, then adjust it with set_raw_siblings and set_fault; the route handlers read it
 * under the same mutex. A plain file's bytes come straight from answer_hub, while an LFS file gets
 * a redirect whose address answer_cdn takes apart again to find the file. Both hand the bytes to
 * body_reply, where faults that touch the body take effect; a false digest or redirect address is
 * put in by answer_hub.
 */
#include "fakes/fake_hub.h"

#include <openssl/evp.h>

#include "util/hash.h"

namespace ormalux::testing {
namespace {

std::string quoted_json(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as negative signed chars, UTF-8 bytes from 0x80 up would fall
    // into the control character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Feeds the block to the digest `repeat` times, so a huge file is hashed without being built in
// memory.
std::string digest_of(const HubFile& f, const EVP_MD* md, const std::string& prefix) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
    for (uint64_t i = 0; i < f.repeat; ++i) EVP_DigestUpdate(ctx, f.block.data(), f.block.size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    return hex_lower(std::string(reinterpret_cast<char*>(out), n));
}

// "%2F" and the like back to bytes.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape at the very end still decodes ("%2F" has i = 0 and size 3); a percent sign
        // with fewer than two characters after it is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Both handlers capture this. mu_ and repos_ are declared before the servers, so they are
// destroyed after them.
FakeHub::FakeHub() {
    hub_.route("GET", "/*", [this](const RecordedRequest& r) { return answer_hub(r); });
    cdn_.route("GET", "/*", [this](const RecordedRequest& r) { return answer_cdn(r); });
}

Endpoints FakeHub::endpoints() const {
    Endpoints e;
    e.hub_root = hub_.url();
    e.runtime = "http://127.0.0.1:1";
    return e;
}

void FakeHub::add_repo(const std::string& repo_id, const std::string& sha, std::vector<HubFile> files,
                       std::optional<std::string> token) {
    // The initializers follow the field order of Repo; git_sha1 has none and starts empty.
    Repo repo{sha, std::move(files), std::move(token), std::nullopt, {}, {}};
    // Hashing happens before the lock is taken, so a large file does not hold up answers. Only LFS
    // files get a SHA-256, but every file gets a git id, which answer_hub looks up with at().
    for (const auto& f : repo.files) {
        if (f.lfs) repo.sha256[f.path] = sha256_of(f);
        repo.git_sha1[f.path] = git_sha1_of(f);
    }
    // The assignment replaces the whole entry, faults and raw siblings included, so set_fault and
    // set_raw_siblings belong after add_repo.
    std::lock_guard lock(mu_);
    repos_[repo_id] = std::move(repo);
}

void FakeHub::set_raw_siblings(const std::string& repo_id, std::string siblings_json) {
    std::lock_guard lock(mu_);
    repos_[repo_id].raw_siblings = std::move(siblings_json);
}

void FakeHub::set_fault(const std::string& repo_id, const std::string& path, HubFault fault) {
    std::lock_guard lock(mu_);
    repos_[repo_id].faults[path] = fault;
}

// Grouped by server, not by time: a redirected download's second request comes after all of the
// hub's.
std::vector<RecordedRequest> FakeHub::requests() const {
    auto all = hub_.requests();
    for (auto& r : cdn_.requests()) all.push_back(std::move(r));
    return all;
}

size_t FakeHub::cdn_downloads() const { return cdn_.requests().size(); }

std::string FakeHub::sha256_of(const HubFile& f) { return digest_of(f, EVP_sha256(), ""); }
// Git hashes "blob <size>", a zero byte and then the content. The zero byte is built by count
// because a "\0" literal would append nothing.
std::string FakeHub::git_sha1_of(const HubFile& f) {
    return digest_of(f, EVP_sha1(), "blob " + std::to_string(f.size()) + std::string(1, '\0'));
}

Reply FakeHub::body_reply(const HubFile& f, HubFault fault, HeaderList headers) {
    // The full size is announced even when the body will be cut, which is how a client can tell
    // that bytes are missing.
    headers.emplace_back("Content-Length", std::to_string(f.size()));
    headers.emplace_back("Content-Type", "application/octet-stream");
    Reply r = Reply::head(200, headers);
    if (fault == HubFault::Stall || fault == HubFault::Truncate) {
        // Half the body (at least one byte), then a stall or the end.
        std::string half = f.block.substr(0, f.block.size() / 2 + 1);
        // With repeat 5, two whole blocks go out; a single block of 10 bytes sends 10 / 2 + 1 = 6.
        if (f.repeat > 1) {
            r.send_repeated(f.block, f.repeat / 2);
        } else {
            r.send(half);
        }
        if (fault == HubFault::Stall) r.stall();
        return r;
    }
    // The pause comes before each block, so 1000 blocks take at least about two seconds.
    if (fault == HubFault::Trickle) {
        for (uint64_t i = 0; i < f.repeat; ++i) r.pause(std::chrono::milliseconds(2)).send(f.block);
        return r;
    }
    // WrongDigest and RedirectToFile also end here with the full, unaltered bytes, since they only
    // change headers.
    if (f.repeat > 1)
        r.send_repeated(f.block, f.repeat);
    else
        r.send(f.block);
    return r;
}

Reply FakeHub::answer_hub(const RecordedRequest& r) {
    // Held until the reply is built, because `it` and `repo` refer into repos_.
    std::lock_guard lock(mu_);
    std::string path = r.path;
    // Gives the refusal to send, or nothing when the request may go on. The whole header value is
    // compared, so "bearer x" does not match "Bearer x".
    auto auth = [&](const Repo& repo) -> std::optional<Reply> {
        if (!repo.token) return std::nullopt;
        auto given = r.header("Authorization");
        if (!given) return Reply::with_body(401, R"({"error":"Access to model is restricted. Please log in."})");
        if (*given != "Bearer " + *repo.token)
            return Reply::with_body(
                403, R"({"error":"Access to model is restricted and you are not in the authorized list."})");
        return std::nullopt;
    };
    const std::string api = "/api/models/";
    if (path.rfind(api, 0) == 0) {
        // /api/models/<owner>/<name>/revision/main
        std::string rest = path.substr(api.size());
        // For "own/m/revision/main" this is 5 and the id is "own/m". The revision itself is not
        // read.
        size_t rev = rest.find("/revision/");
        if (rev == std::string::npos) return Reply::with_body(404, "{}");
        std::string repo_id = percent_decode(rest.substr(0, rev));
        auto it = repos_.find(repo_id);
        if (it == repos_.end()) return Reply::with_body(404, R"({"error":"Repository not found"})");
        if (auto refused = auth(it->second)) return *refused;
        std::string siblings;
        // Pasted in unescaped and unchecked, so the text must bring its own brackets.
        if (it->second.raw_siblings) {
            siblings = *it->second.raw_siblings;
        } else {
            siblings = "[";
            for (size_t i = 0; i < it->second.files.size(); ++i)
                siblings += (i ? ",{\"rfilename\":" : "{\"rfilename\":") + quoted_json(it->second.files[i].path) + "}";
            siblings += "]";
        }
        return Reply::with_body(200,
                                R"({"_id":"x","id":)" + quoted_json(repo_id) + R"(,"sha":")" + it->second.sha +
                                    R"(","private":false,"siblings":)" + siblings + "}",
                                {{"Content-Type", "application/json"}});
    }
    // /<owner>/<name>/resolve/<rev>/<path>
    size_t res = path.find("/resolve/");
    if (res == std::string::npos) return Reply::with_body(404, "not found");
    std::string repo_id = percent_decode(path.substr(1, res - 1));
    auto it = repos_.find(repo_id);
    if (it == repos_.end()) return Reply::with_body(404, R"({"error":"Repository not found"})");
    if (auto refused = auth(it->second)) return *refused;
    // 9 is the length of "/resolve/". "main/sub/a.bin" splits at the first slash, leaving
    // "sub/a.bin" as the file; the revision is ignored.
    std::string rest = path.substr(res + 9);
    size_t slash = rest.find('/');
    std::string file = percent_decode(rest.substr(slash + 1));
    const Repo& repo = it->second;
    for (const auto& f : repo.files) {
        if (f.path != file) continue;
        auto fit = repo.faults.find(f.path);
        HubFault fault = fit == repo.faults.end() ? HubFault::None : fit->second;
        HeaderList headers = {{"X-Repo-Commit", repo.sha}};
        if (!f.lfs) {
            std::string git_id = fault == HubFault::WrongDigest ? std::string(40, 'a') : repo.git_sha1.at(f.path);
            headers.emplace_back("ETag", "\"" + git_id + "\"");
            return body_reply(f, fault, headers);
        }
        std::string digest = repo.sha256.at(f.path);
        // 64 characters, as long as a real SHA-256 in hex, so the value fails on comparison and
        // not on its form.
        if (fault == HubFault::WrongDigest) digest = std::string(64, 'a');
        headers.emplace_back("X-Linked-Etag", "\"" + digest + "\"");
        headers.emplace_back("X-Linked-Size", std::to_string(f.size()));
        headers.emplace_back("ETag", "\"" + repo.git_sha1.at(f.path) + "\"");
        // The file part is passed on still percent-encoded, because answer_cdn decodes it;
        // decoding here too would spoil names holding a literal percent sign.
        std::string location = fault == HubFault::RedirectToFile
                                   ? "file:///etc/passwd"
                                   : cdn_.url("/blobs/" + repo_id + "/" + rest.substr(slash + 1));
        headers.emplace_back("Location", location);
        headers.emplace_back("Content-Length", "0");
        return Reply::head(302, headers);
    }
    // The error code header tells a missing file from a missing repository, whose 404 lacks it.
    return Reply::with_body(404, R"({"error":"Entry not found"})", {{"X-Error-Code", "EntryNotFound"}});
}

Reply FakeHub::answer_cdn(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    // /blobs/<owner>/<name>/<path>
    std::string rest = percent_decode(r.path.substr(std::string("/blobs/").size()));
    // Repository ids contain a slash themselves, so each known id is tried as a prefix. The added
    // "/" keeps "own/m" from matching "own/m2/a.bin". No token is asked for here.
    for (const auto& [repo_id, repo] : repos_) {
        if (rest.rfind(repo_id + "/", 0) != 0) continue;
        std::string file = rest.substr(repo_id.size() + 1);
        for (const auto& f : repo.files) {
            if (f.path != file) continue;
            auto fit = repo.faults.find(f.path);
            return body_reply(f, fit == repo.faults.end() ? HubFault::None : fit->second, {});
        }
    }
    return Reply::with_body(404, "no such blob");
}

}  // namespace ormalux::testing
