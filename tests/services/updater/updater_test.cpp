// The self-update against a loopback HTTPS server (openssl s_server with a
// certificate made for the test) and packages signed with Debian's minisign:
// a good package installs and `current` follows it; every bad one is refused
// with nothing changed.
#include "services/updater/updater.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "services/updater/minisign.h"
#include "services/updater/semver.h"
#include "services/updater/tar_unpack.h"
#include "support/temp_dir.h"
#include "util/files.h"

extern char** environ;

namespace ormalux::services::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

int sh(const std::string& command) { return std::system(("cd /tmp && (" + command + ") >/dev/null 2>&1").c_str()); }

std::string text_of(const fs::path& p) { return read_file(p).value(); }

// --- versions -------------------------------------------------------------

TEST(UpdaterSemVer, PrecedenceAndRefusals) {
    const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",      "1.0.1",        "1.0.2-rc.1",    "1.0.2",
                               "1.2.0",      "1.10.0",       "2.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare(*b, *a) > 0);
    }
    EXPECT_TRUE(compare(*parse_semver("1.0.1+build.5"), *parse_semver("1.0.1")) == 0);
    for (const char* bad : {"", "1", "1.0", "v1.0.1", "01.0.1", "1.0.1-", "1.0.1-01", "1.0.1-a..b", "1.0.1+", "1.0.x",
                            "1.0.1/../x", "1.0.1 "})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

// --- signatures -----------------------------------------------------------

class Signed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sh("minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string()), 0);
        ASSERT_EQ(sh("minisign -G -W -p " + (dir / "o.pub").string() + " -s " + (dir / "o.key").string()), 0);
        key_text = text_of(dir / "k.pub");
    }
    // The .minisig text of `bytes` signed with key `k` ("k" or "o").
    std::string sign(const std::string& bytes, const std::string& k = "k", bool legacy = false) {
        fs::path f = dir / "payload";
        EXPECT_TRUE(write_file_atomic(f, bytes).ok());
        fs::remove(dir / "payload.minisig");
        EXPECT_EQ(sh("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + (dir / (k + ".key")).string() +
                     " -m " + f.string() + " -t 'ormalux test release'"),
                  0);
        return text_of(dir / "payload.minisig");
    }
    TempDir dir;
    std::string key_text;
};

TEST_F(Signed, AcceptsBothFormsInEveryKeySpelling) {
    const std::string bytes = "release bytes\n";
    auto legacy = sign(bytes, "k", true), prehashed = sign(bytes);
    EXPECT_NE(legacy.find("\nRW"), std::string::npos);     // "Ed": over the bytes
    EXPECT_NE(prehashed.find("\nRU"), std::string::npos);  // "ED": over their BLAKE2b-512
    std::string key_line = key_text.substr(key_text.find('\n') + 1, 56);
    ASSERT_EQ(sh("base64 -w0 " + (dir / "k.pub").string() + " > " + (dir / "k.b64").string()), 0);
    std::string configured = text_of(dir / "k.b64");
    EXPECT_EQ(configured.size(), 152u);
    for (const std::string& spelling : {key_text, key_line, configured}) {
        auto key = parse_minisign_public_key(spelling);
        ASSERT_TRUE(key.ok()) << key.error();
        for (const std::string& sig : {legacy, prehashed}) {
            auto v = verify_minisign(*key, sig, bytes);
            ASSERT_TRUE(v.ok()) << v.error();
            EXPECT_EQ(*v, "ormalux test release");
        }
    }
}

TEST_F(Signed, RefusesWhatDoesNotMatch) {
    const std::string bytes = "release bytes\n";
    auto key = parse_minisign_public_key(key_text).value();
    std::string good = sign(bytes);
    std::string flipped = bytes;
    flipped[3] ^= 1;
    std::string other_key = sign(bytes, "o");
    std::string comment = good;
    comment.replace(comment.find("ormalux test release"), 7, "evilapp");
    struct Case {
        std::string signature, bytes, error;
    } cases[] = {
        {good, flipped, "signature: does not match the downloaded bytes"},
        {good, bytes.substr(0, 5), "signature: does not match the downloaded bytes"},
        {other_key, bytes, "signature: made with another key"},
        {comment, bytes, "signature: the trusted comment's signature does not match"},
        {"", bytes, "signature: not a minisign signature with a trusted comment"},
        {"%%%", bytes, "signature: neither minisign text nor its base64"},
        {good.substr(0, good.find("\ntrusted comment") + 1), bytes,
         "signature: not a minisign signature with a trusted comment"},
    };
    for (const auto& c : cases) {
        auto v = verify_minisign(key, c.signature, c.bytes);
        ASSERT_FALSE(v.ok()) << c.error;
        EXPECT_EQ(v.error(), c.error);
    }
    EXPECT_FALSE(parse_minisign_public_key("RWQ").ok());
}

// --- archives -------------------------------------------------------------

// A ustar archive made by python's tarfile from (name, kind, data) rows:
// kind "f" file, "d" folder, "l" symlink (data = target), "h" hard link,
// "c" character device.
std::string make_tar(const TempDir& dir, const std::string& rows) {
    fs::path out = dir / "made.tar";
    std::string script =
        "import tarfile,io,sys\n"
        "t=tarfile.open(sys.argv[1],'w',format=tarfile.USTAR_FORMAT)\n"
        "for name,kind,data in [" +
        rows +
        "]:\n"
        "  i=tarfile.TarInfo(name); i.mtime=0\n"
        "  if kind=='f': i.size=len(data); i.mode=0o755 if name.endswith('.sh') else 0o644; "
        "t.addfile(i,io.BytesIO(data.encode()))\n"
        "  else:\n"
        "    i.type={'d':tarfile.DIRTYPE,'l':tarfile.SYMTYPE,'h':tarfile.LNKTYPE,'c':tarfile.CHRTYPE}[kind]\n"
        "    i.linkname=data; t.addfile(i)\n"
        "t.close()\n";
    EXPECT_TRUE(write_file_atomic(dir / "make.py", script).ok());
    EXPECT_EQ(sh("python3 " + (dir / "make.py").string() + " " + out.string()), 0);
    return text_of(out);
}

TEST(UpdaterTar, UnpacksFilesFoldersAndInsideLinks) {
    TempDir dir;
    std::string tar = make_tar(dir, R"(("ormalux.sh","f","#!/bin/sh\n"),("assets/legal","d",""),)"
                                    R"(("assets/legal/terms.pdf","f","%PDF"),("legal","l","assets/legal"),)"
                                    R"(("assets/up","l","../ormalux.sh"))");
    fs::path dest = dir / "out";
    fs::create_directory(dest);
    auto r = unpack_tar(tar, dest);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(text_of(dest / "assets/legal/terms.pdf"), "%PDF");
    EXPECT_EQ(text_of(dest / "legal/terms.pdf"), "%PDF");
    EXPECT_TRUE((fs::status(dest / "ormalux.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(fs::read_symlink(dest / "assets/up"), "../ormalux.sh");
}

TEST(UpdaterTar, RefusesWhatCouldReachOutside) {
    struct Case {
        std::string rows, error;
    } cases[] = {
        {R"(("../evil","f","x"))", "entry name with \"..\": ../evil"},
        {R"(("a/../../evil","f","x"))", "entry name with \"..\": a/../../evil"},
        {R"(("/etc/evil","f","x"))", "absolute entry name /etc/evil"},
        {R"(("out","l","../../etc"))", "link out points outside the package"},
        {R"(("out","l","/etc"))", "link out points outside the package"},
        {R"(("a/b","l",".."),("a/b/c","f","x"))", "entry a/b/c lies inside a link or a file"},
        {R"(("h","h","etc/passwd"))", "hard link h refused"},
        {R"(("dev","c",""))", "device or FIFO dev refused"},
        {R"(("x","f","1"),("x","f","2"))", "cannot create x: File exists"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path dest = dir / "out";
        fs::create_directory(dest);
        auto r = unpack_tar(make_tar(dir, c.rows), dest);
        ASSERT_FALSE(r.ok()) << c.rows;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }
    TempDir dir;
    std::string tar = make_tar(dir, R"(("a","f","0123456789"))");
    fs::create_directory(dir / "cut");
    EXPECT_EQ(unpack_tar(tar.substr(0, 600), dir / "cut").error(), "the archive is cut off in a");
}

// --- the whole update over HTTPS ------------------------------------------

// openssl s_server serving the files of a folder over TLS on a free
// loopback port, with a CA-less self-signed certificate made for the test.
class HttpsFolder {
public:
    explicit HttpsFolder(const fs::path& root) : root_(root) {
        fs::path cert = root / "cert.pem", key = root / "key.pem";
        ok_ = sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                 "subjectAltName=IP:127.0.0.1 -keyout " +
                 key.string() + " -out " + cert.string()) == 0;
        port_ = free_port();
        std::string accept = "127.0.0.1:" + std::to_string(port_);
        std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-WWW", "-accept",
                                         accept,    "-cert",    cert,     "-key", key.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, (root / "www").c_str());
        fs::create_directories(root / "www");
        ok_ = ok_ && posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; ok_ && i < 100 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~HttpsFolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_ && listening(); }
    std::string url(const std::string& file) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + file; }
    fs::path www() const { return root_ / "www"; }
    std::string ca_file() const { return (root_ / "cert.pem").string(); }

private:
    static int free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    bool listening() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return up;
    }
    fs::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ok_ = false;
};

class UpdaterOverHttps : public Signed {
protected:
    void SetUp() override {
        Signed::SetUp();
        server = std::make_unique<HttpsFolder>(dir.path());
        if (!server->ok()) GTEST_SKIP() << "openssl s_server could not be started";
        settings.endpoint = server->url("latest.json");
        settings.public_key = key_text;
        settings.current_version = "1.0.1";
        settings.install_root = dir / "opt";
        settings.ca_file = server->ca_file();
        fs::create_directories(settings.install_root / "versions" / "1.0.1");
        fs::create_directory_symlink("versions/1.0.1", settings.install_root / "current");
        package = make_tar(dir, R"(("ormalux","f","new program"),("assets/legal/terms.pdf","f","%PDF"))");
    }
    // Publishes `version` with the package bytes `served` and `signature`.
    void publish(const std::string& version, const std::string& served, const std::string& signature) {
        ASSERT_TRUE(write_file_atomic(server->www() / "pkg.tar", served).ok());
        std::string b64;
        {
            ASSERT_TRUE(write_file_atomic(dir / "sig.txt", signature).ok());
            ASSERT_EQ(sh("base64 -w0 " + (dir / "sig.txt").string() + " > " + (dir / "sig.b64").string()), 0);
            b64 = text_of(dir / "sig.b64");
        }
        std::string manifest = R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
                               R"("platforms":{"linux-x86_64":{"url":")" + server->url("pkg.tar") +
                               R"(","signature":")" + b64 + R"("}}})";
        ASSERT_TRUE(write_file_atomic(server->www() / "latest.json", manifest).ok());
    }
    Result<fs::path> update() {
        auto found = check_for_update(settings);
        if (!found) return err(found.error());
        if (!*found) return err("no update");
        auto file = download_update(settings, **found, nullptr);
        if (!file) return err(file.error());
        return install_update(settings, **found, *file);
    }
    std::string current() const { return fs::read_symlink(settings.install_root / "current").string(); }

    std::unique_ptr<HttpsFolder> server;
    UpdateSettings settings;
    std::string package;
};

TEST_F(UpdaterOverHttps, AGoodPackageInstallsBesideTheOldOne) {
    publish("1.0.2", package, sign(package));
    auto installed = update();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(current(), "versions/1.0.2");
    EXPECT_EQ(text_of(settings.install_root / "current" / "ormalux"), "new program");
    EXPECT_TRUE(fs::is_directory(settings.install_root / "versions" / "1.0.1"));
    EXPECT_FALSE(fs::exists(settings.install_root / "versions" / "1.0.2.partial"));
}

TEST_F(UpdaterOverHttps, BadReleasesChangeNothing) {
    std::string flipped = package;
    flipped[700] ^= 1;
    std::string evil = make_tar(dir, R"(("../escape","f","x"))");
    std::string outside = make_tar(dir, R"(("lib","l","../../../etc"))");
    struct Case {
        std::string name, version, served, signature, error_start;
    } cases[] = {
        {"flipped byte", "1.0.2", flipped, sign(package), "the package is refused: signature: does not match"},
        {"another key", "1.0.2", package, sign(package, "o"),
         "the package is refused: signature: made with another key"},
        {"truncated", "1.0.2", package.substr(0, 1024), sign(package), "the package is refused: signature: does not"},
        {"no signature", "1.0.2", package, "", "the release carries no signature"},
        {"escaping name", "1.0.2", evil, sign(evil), "the package is refused: entry name with \"..\""},
        {"outside link", "1.0.2", outside, sign(outside), "the package is refused: link lib points outside"},
    };
    for (const auto& c : cases) {
        publish(c.version, c.served, c.signature);
        auto r = update();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.name << ": " << r.error();
        EXPECT_EQ(current(), "versions/1.0.1") << c.name;
        EXPECT_FALSE(fs::exists(settings.install_root / "versions" / "1.0.2")) << c.name;
        EXPECT_FALSE(fs::exists(settings.install_root / "versions" / "1.0.2.partial")) << c.name;
    }
    std::string tampered = sign(package);
    tampered.replace(tampered.find("ormalux test release"), 7, "evilapp");
    publish("1.0.2", package, tampered);
    EXPECT_EQ(update().error(), "the package is refused: signature: the trusted comment's signature does not match");
}

TEST_F(UpdaterOverHttps, OnlyNewerVersionsAreOffered) {
    for (const char* v : {"1.0.1", "1.0.0", "1.0.1-rc.1", "0.9.0"}) {
        publish(v, package, sign(package));
        auto found = check_for_update(settings);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_FALSE(found->has_value()) << v;
    }
    publish("1.0.2-rc.1", package, sign(package));
    EXPECT_TRUE(check_for_update(settings)->has_value());
}

TEST_F(UpdaterOverHttps, TrustComesOnlyFromTheGivenCaAndHttps) {
    publish("1.0.2", package, sign(package));
    UpdateSettings untrusted = settings;
    untrusted.ca_file.clear();  // the system's trust store does not know the test certificate
    auto r = check_for_update(untrusted);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("the release manifest could not be fetched: ", 0), 0u) << r.error();
    UpdateSettings plain = settings;
    plain.endpoint = "http://127.0.0.1:1/latest.json";
    EXPECT_EQ(check_for_update(plain).error(), "the release manifest address is not https");
}

}  // namespace
}  // namespace ormalux::services::updater
