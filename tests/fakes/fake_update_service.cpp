/*
 * Builds a TLS update server, signatures and archives by running openssl, minisign, python3 and
 * base64 as child processes. Constructing the service makes a CA and a server certificate, starts
 * openssl s_server in the www folder and learns the port from its output; the serving methods then
 * only write files there, each a whole HTTP reply. Failed commands are remembered in ok_ instead
 * of thrown, so ok() should be checked first. The helpers reuse fixed file names, so calls that
 * share a folder must not overlap.
 */
#include "fakes/fake_update_service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "util/files.h"

extern char** environ;

namespace ormalux::testing {
namespace fs = std::filesystem;
namespace {

bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only a real connection counts as up; the socket is closed at once without a TLS handshake.
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
}

// A file that cannot be read gives the same empty string as an empty one.
std::string text_of(const fs::path& p) {
    auto t = read_file(p);
    return t ? *t : std::string();
}

std::string base64_of(const fs::path& scratch, const std::string& bytes) {
    fs::path in = scratch / "b64.in", out = scratch / "b64.out";
    (void)write_file_atomic(in, bytes);
    // -w0 keeps the output on one line, so it can stand inside a JSON string without escaping.
    if (run_quietly("base64 -w0 '" + in.string() + "' > '" + out.string() + "'") != 0) return {};
    return text_of(out);
}

}  // namespace

int run_quietly(const std::string& command) {
    // The parentheses make the redirection cover the whole command, while redirections inside it
    // still work. Relative paths resolve against /tmp. The result is the raw status from
    // std::system, where exit code 1 arrives as 256, so compare it with 0 only.
    return std::system(("cd /tmp && (" + command + ") >/dev/null 2>&1").c_str());
}

std::string make_tar(const fs::path& scratch, const std::string& rows) {
    fs::path out = scratch / "made.tar", script_file = scratch / "make_tar.py";
    // `rows` is pasted in as Python source, for example ('run.sh','f','echo'),('d','d',''). The
    // fixed mtime keeps the clock out of the archive, and files ending in ".sh" get mode 755.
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
    if (!write_file_atomic(script_file, script).ok()) return {};
    if (run_quietly("python3 '" + script_file.string() + "' '" + out.string() + "'") != 0) return {};
    return text_of(out);
}

// --- the signing key --------------------------------------------------------

ReleaseKey::ReleaseKey(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    // -W makes the key without a password, so minisign does not stop to ask for one.
    ok_ = run_quietly("minisign -G -W -p '" + (dir_ / "k.pub").string() + "' -s '" + (dir_ / "k.key").string() + "'") ==
          0;
}

std::string ReleaseKey::public_key_text() const { return text_of(dir_ / "k.pub"); }

std::string ReleaseKey::public_key_base64() const { return base64_of(dir_, public_key_text()); }

std::string ReleaseKey::sign(const std::string& bytes, const std::string& comment, bool legacy) const {
    fs::path f = dir_ / "payload";
    if (!write_file_atomic(f, bytes).ok()) return {};
    // Removes the signature of an earlier call, so the text read back below can only come from
    // this run.
    fs::remove(dir_ / "payload.minisig");
    // The comment is handed over through the environment, never spliced
    // into the command line.
    ::setenv("ORMALUX_TEST_SIGN_COMMENT", comment.c_str(), 1);
    // The shell expands the variable inside double quotes, so spaces survive and the comment is
    // not parsed as code. The environment belongs to the whole process, so two threads must not
    // sign at once.
    int status = run_quietly("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s '" + (dir_ / "k.key").string() +
                             "' -m '" + f.string() + "' -t \"$ORMALUX_TEST_SIGN_COMMENT\"");
    ::unsetenv("ORMALUX_TEST_SIGN_COMMENT");
    return status == 0 ? text_of(dir_ / "payload.minisig") : std::string();
}

// --- the service ------------------------------------------------------------

FakeUpdateService::FakeUpdateService(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_ / "www");
    auto p = [&](const char* name) { return std::string("'").append((dir_ / name).string()).append("'"); };
    if (!write_file_atomic(dir_ / "server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n").ok())
        return;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The order matters: first the self-signed CA, then the server's key and request, then the
    // certificate the CA issues for that request. The first failure skips the rest.
    ok_ = run_quietly("openssl req -x509" + ec +
                      "-days 1 -subj /CN=ormalux-test-ca -addext "
                      "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
                      p("ca.key") + " -out " + p("ca.pem")) == 0 &&
          run_quietly("openssl req" + ec + "-subj /CN=127.0.0.1 -keyout " + p("key.pem") + " -out " +
                      p("server.csr")) == 0 &&
          run_quietly("openssl x509 -req -in " + p("server.csr") + " -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
                      " -CAcreateserial -days 1 -extfile " + p("server.ext") + " -out " + p("cert.pem")) == 0;
    if (!ok_) return;
    // Port 0: the server takes a free port itself and prints "ACCEPT
    // 127.0.0.1:<port>" once it listens, so no other program can take the
    // port between our choice and its bind.
    std::vector<std::string> args = {"openssl",
                                     "s_server",
                                     "-HTTP",
                                     "-accept",
                                     "127.0.0.1:0",
                                     "-cert",
                                     (dir_ / "cert.pem").string(),
                                     "-key",
                                     (dir_ / "key.pem").string()};
    // The pointers refer into the strings of `args`, which must stay alive and unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, (dir_ / "www").c_str());
    const fs::path out = dir_ / "server.out";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Success means only that the process was started; the loop below waits until it listens.
    ok_ = posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    const std::string accept = "ACCEPT 127.0.0.1:";
    // At most 600 rounds of 50 ms, about 30 seconds.
    for (int i = 0; ok_ && port_ == 0 && i < 600; ++i) {
        std::string said = text_of(out);
        // The line must be complete: without the newline test, a partly written "43121" could be
        // read as port 43.
        if (auto at = said.find(accept); at != std::string::npos && said.find('\n', at) != std::string::npos) {
            port_ = std::atoi(said.c_str() + at + accept.size());
            break;
        }
        // The server has exited and is reaped here. Clearing pid_ keeps the destructor from
        // signalling a number that may since belong to another process; port_ stays 0, so ok_
        // becomes false.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // poll: the server's ACCEPT line
    }
    ok_ = ok_ && port_ > 0;
}

FakeUpdateService::~FakeUpdateService() {
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Connects anew on each call, so a server that died after construction is noticed.
bool FakeUpdateService::ok() const { return ok_ && listening(port_); }

std::string FakeUpdateService::url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string FakeUpdateService::ca_file() const { return (dir_ / "ca.pem").string(); }

// The file is looked up by name at request time, so replies can be added or replaced while the
// server runs.
void FakeUpdateService::serve(const std::string& name, const std::string& body, const std::string& content_type) {
    (void)write_file_atomic(dir_ / "www" / name, "HTTP/1.0 200 OK\r\nContent-Type: " + content_type +
                                                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                                     body);
}

// With a 10-byte body and `sent` 4, the header announces 10 and 4 follow. A `sent` beyond the size
// sends the whole body.
void FakeUpdateService::serve_cut(const std::string& name, const std::string& body, size_t sent) {
    (void)write_file_atomic(dir_ / "www" / name, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                     "\r\n\r\n" + body.substr(0, sent));
}

void FakeUpdateService::serve_status(const std::string& name, int status) {
    (void)write_file_atomic(dir_ / "www" / name,
                            "HTTP/1.0 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\n\r\n");
}

void FakeUpdateService::publish(const std::string& version, const std::string& package, const std::string& minisig) {
    // The package goes up before the manifest that points to it.
    serve("pkg.tar", package, "application/x-tar");
    // `version` is inserted without JSON escaping, so it must not contain quotes or backslashes.
    // The package URL contains the port, so the server must already be running.
    std::string manifest = R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
                           R"("platforms":{"linux-x86_64":{"url":")" + url("pkg.tar") + R"(","signature":")" +
                           (minisig.empty() ? std::string() : base64_of(dir_, minisig)) + R"("}}})";
    serve("latest.json", manifest);
}

}  // namespace ormalux::testing
