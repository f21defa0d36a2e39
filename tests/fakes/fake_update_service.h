#pragma once
// The release service of the self-update, for tests: openssl s_server on a
// free loopback port, with a server certificate issued by a CA made for the
// test (pass ca_file() to the client), answering each path with a whole HTTP
// reply written by the test, so that a reply may announce more bytes than it
// sends. Beside it, a release signing key made by Debian's minisign, which
// signs packages the way scripts/package does.
//
//   FakeUpdateService service(dir.path());
//   ReleaseKey key(dir.path() / "key");
//   service.publish("1.0.2", package_bytes, key.sign(package_bytes, "ormalux 1.0.2 linux-x86_64"));
//   ... point the updater at service.url("latest.json"), trusting service.ca_file()
//   and key.public_key_base64() ...
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ormalux::testing {

// A minisign key pair in `dir`, made without a password.
class ReleaseKey {
public:
    explicit ReleaseKey(std::filesystem::path dir);
    bool ok() const { return ok_; }
    // The two-line .pub text, and its base64 (the settings form).
    std::string public_key_text() const;
    std::string public_key_base64() const;
    // The .minisig text of `bytes` with `comment` as its trusted comment;
    // `legacy` makes the older form over the bytes themselves.
    std::string sign(const std::string& bytes, const std::string& comment, bool legacy = false) const;

private:
    std::filesystem::path dir_;
    bool ok_ = false;
};

class FakeUpdateService {
public:
    explicit FakeUpdateService(std::filesystem::path dir);
    ~FakeUpdateService();
    FakeUpdateService(const FakeUpdateService&) = delete;
    FakeUpdateService& operator=(const FakeUpdateService&) = delete;

    bool ok() const;
    std::string url(const std::string& name) const;
    std::string ca_file() const;

    // Answers /name with `body` (Content-Length given).
    void serve(const std::string& name, const std::string& body, const std::string& content_type = "application/json");
    // Announces all of `body` but sends only its first `sent` bytes, then closes.
    void serve_cut(const std::string& name, const std::string& body, size_t sent);
    // Answers /name with a bare status.
    void serve_status(const std::string& name, int status);
    // Puts `package` at /pkg.tar and a manifest naming `version`, the package
    // and `minisig` (base64-encoded as the manifest carries it; none when empty)
    // at /latest.json.
    void publish(const std::string& version, const std::string& package, const std::string& minisig);

private:
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Runs a shell command quietly in /tmp; its exit status.
int run_quietly(const std::string& command);

// A ustar archive made by python's tarfile from (name, kind, data) rows in
// Python syntax: kind "f" file, "d" folder, "l" symlink (data = target), "h"
// hard link, "c" character device. `scratch` holds the script.
std::string make_tar(const std::filesystem::path& scratch, const std::string& rows);

}  // namespace ormalux::testing
