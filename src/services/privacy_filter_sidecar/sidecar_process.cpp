/*
 * Brings a sidecar from a script path to a usable port. ensure_sidecar_running asks the registry
 * first and launches only when it is made the starter; launch then prepares the work folder,
 * spawns the interpreter, hands its error output to a background thread and waits for the
 * greeting. Whether the sidecar was recorded or new, its port is checked against the process's own
 * sockets before it is returned.
 */
#include "services/privacy_filter_sidecar/sidecar_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "util/files.h"
#include "util/sys.h"
#include "util/text.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A greeting is a few bytes; a first line longer than this is not one.
constexpr size_t kMaxGreetingBytes = 8192;
// An error-output line longer than this is copied in pieces.
constexpr size_t kMaxStderrLine = 64 * 1024;

Result<fs::path> choose_interpreter() {
    // A variable that is set decides alone: a relative or empty value is an error, with no falling
    // back to PATH.
    if (const char* v = std::getenv("ORMA_SIDECAR_PYTHON")) {
        fs::path p(v);
        if (!p.is_absolute())
            return err("sidecar spawn (" + std::string(v) + "): ORMA_SIDECAR_PYTHON must name an absolute path");
        return p;
    }
    if (auto found = platform::find_in_path("python3")) return *found;
    return err(std::string("sidecar spawn (python3): not found on the absolute entries of PATH"));
}

// A failed write is ignored so that the caller goes on draining the pipe; a full pipe would block
// the sidecar.
void emit_stderr_line(int to, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    (void)sys::write_all(to, "[sidecar.py] " + utf8_lossy(line) + "\n");
}

// Kills a process that was started but will not be recorded, with whatever
// it started in its group, and waits briefly for them to go (dropping the
// handle then reaps the child).
void discard(platform::ChildProcess& child) {
    (void)child.kill_tree();
    // Up to 2 s for the child, then up to 100 looks 20 ms apart for its group, so a caller may be
    // held for about 4 s.
    child.wait_exit(std::chrono::seconds(2));
    for (int i = 0; i < 100 && child.tree_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Result<std::shared_ptr<SidecarProcess>> launch(const SidecarLocation& where, const LaunchOptions& options) {
    std::error_code ec;
    // Must exist before the spawn, which uses it as the child's current folder.
    create_private_directories(where.work_dir, ec);
    if (ec) return err("sidecar workdir: " + ec.message());
    ORMA_ASSIGN_OR_RETURN(auto interpreter, choose_interpreter());

    platform::SpawnSpec spec;
    spec.program = interpreter;
    spec.args = {where.script.string()};
    spec.cwd = where.work_dir;
    spec.pipe_stdout = true;
    spec.pipe_stderr = true;
    auto child = platform::ChildProcess::spawn(spec);
    ORMA_TRY_WITH(child, "sidecar spawn (" + interpreter.string() + "): ");

    // From here on the child exists, so each failing path has to discard it before returning.
    int err_fd = child->take_stderr();
    if (err_fd < 0) {
        discard(*child);
        return err(std::string("sidecar stderr missing"));
    }
    // Started before the greeting is awaited: a child that writes a lot while loading would
    // otherwise fill the error pipe and never get to its greeting. The detached thread owns err_fd
    // and ends with the stream.
    std::thread([err_fd] { forward_sidecar_stderr(err_fd, STDERR_FILENO); }).detach();

    int out_fd = child->take_stdout();
    if (out_fd < 0) {
        discard(*child);
        return err(std::string("sidecar stdout missing"));
    }
    // Closes out_fd on success as well, so the sidecar has no reader for anything it prints to
    // standard output after the greeting.
    auto port = read_sidecar_greeting(out_fd, options.greeting_limit);
    if (!port) {
        discard(*child);
        return err(port.error());
    }
    return std::make_shared<SidecarProcess>(SidecarProcess{std::move(child).value(), Clock::now(), *port});
}

// With the lock held: the recorded sidecar's port once it is known to be
// that process's listening socket.
Result<uint16_t> checked_port(const SidecarProcess& p) {
    // The port is only what the child printed; this keeps requests from reaching another process
    // that holds it. ensure_sidecar_running calls this after the registry has released its lock,
    // and its shared_ptr keeps the record alive even if the registry forgets it meanwhile.
    if (!platform::process_listens_on_loopback(p.child.pid(), p.port))
        return err("sidecar port " + std::to_string(p.port) + " is not a listening socket of pid " +
                   std::to_string(p.pid()));
    return p.port;
}

}  // namespace

Result<SidecarLocation> locate_sidecar_script(AppHandle& app) {
    fs::path resources = app.resource_dir();
    fs::path script = resources / "sidecar" / "sidecar.py";
    std::error_code ec;
    // A relative resource folder would make the current folder decide which
    // code runs.
    if (!resources.is_absolute() || !fs::exists(fs::symlink_status(script, ec)))
        return err("sidecar.py not found; tried: " + script.string());
    fs::path data = app.data_dir();
    if (data.empty()) return err(std::string("app_data_dir: the data folder cannot be resolved"));
    return SidecarLocation{script, data / "sidecar"};
}

Result<uint16_t> ensure_sidecar_running(SidecarRegistry& registry, const SidecarLocation& where,
                                        const LaunchOptions& options) {
    ORMA_ASSIGN_OR_RETURN(auto recorded, registry.begin_start());
    if (recorded) return checked_port(*recorded);
    // A failure is held back until finish_start has run. Returning at once would leave starting_
    // set and the other callers waiting.
    auto launched = launch(where, options);
    bool kept = registry.finish_start(launched ? *launched : nullptr);
    if (!launched) return err(launched.error());
    // The shutdown began during the launch. The registry did not take the process, so nobody else
    // would stop it.
    if (!kept) {
        discard((*launched)->child);
        return err(std::string("sidecar start refused: shutdown in progress"));
    }
    // The process is recorded by now and stays so if this check fails; the next call checks it
    // again.
    return checked_port(**launched);
}

Result<uint16_t> read_sidecar_greeting(int fd, std::chrono::milliseconds limit) {
    UniqueFd owned(fd);
    auto deadline = Clock::now() + limit;
    std::string line;
    bool complete = false, ended = false;
    char buf[512];
    // Ends at a line feed, at the end of the stream or a read error, at the deadline or a failed
    // poll, or after 8192 bytes without a line feed.
    while (!complete && !ended && line.size() < kMaxGreetingBytes) {
        if (Clock::now() >= deadline) break;
        if (sys::poll_until(fd, POLLIN, deadline) <= 0) break;
        // Byte by byte: the greeting is short, and nothing after its line
        // feed is taken from the pipe.
        ssize_t n = sys::read_some(fd, buf, 1);
        if (n <= 0) {
            ended = true;
            break;
        }
        line.push_back(buf[0]);
        if (buf[0] == '\n') complete = true;
    }
    owned.reset();
    // `PORT 8123` followed by the end of the stream is parsed, but `PORT 81` followed by silence
    // is a timeout, so a number cut short is not taken for the whole port. A child that exits
    // without printing anything also reads as a timeout.
    if (line.empty() || (!complete && !ended && line.size() < kMaxGreetingBytes))
        return err(std::string("sidecar greeting timeout"));
    return parse_sidecar_greeting(line);
}

Result<uint16_t> parse_sidecar_greeting(std::string_view raw) {
    std::string text = utf8_lossy(raw);
    std::string_view line = trim_ascii_space(text);
    if (line.size() < 5 || line.substr(0, 5) != "PORT ")
        return err("sidecar greeting malformed: " + debug_quoted(line));
    std::string_view digits = line.substr(5);
    if (digits.empty()) return err(std::string("sidecar port parse: cannot parse integer from empty string"));
    // One leading plus is accepted: `+8080` gives 8080, while `+` alone and `-1` are invalid
    // digits.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return err(std::string("sidecar port parse: invalid digit found in string"));
    }
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return err(std::string("sidecar port parse: invalid digit found in string"));
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Tested after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow 32 bits. 65535 passes, 65536 stops at its last digit, and leading zeros
        // do no harm.
        if (value > 65535) return err(std::string("sidecar port parse: number too large to fit in target type"));
    }
    return static_cast<uint16_t>(value);
}

void forward_sidecar_stderr(int from, int to) {
    UniqueFd owned(from);
    std::string pending;
    char buf[8192];
    for (;;) {
        ssize_t n = sys::read_some(from, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        // With `ab\ncd` pending, `ab` is written and `cd` waits for the next read.
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            emit_stderr_line(to, std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
        // Keeps a stream without line feeds from growing the buffer without end: at most 64 KiB
        // stay behind for the next read.
        while (pending.size() > kMaxStderrLine) {
            // Cut at a character boundary so the piece decodes as it was.
            size_t cut = valid_utf8_prefix(std::string_view(pending).substr(0, kMaxStderrLine));
            // No valid prefix at all: cut at the full length, since a cut of 0 would loop forever.
            if (cut == 0) cut = kMaxStderrLine;
            emit_stderr_line(to, std::string_view(pending).substr(0, cut));
            pending.erase(0, cut);
        }
    }
    // The stream may end without a line feed; its last words are still copied.
    if (!pending.empty()) emit_stderr_line(to, pending);
}

}  // namespace ormalux::services::privacy_filter_sidecar
