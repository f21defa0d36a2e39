#include "services/document_readers/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/process.h"
#include "services/document_readers/extractor_answer.h"
#include "services/document_readers/limits.h"
#include "util/sys.h"

namespace ormalux::services::document_readers {

namespace fs = std::filesystem;

namespace {

std::optional<uint64_t> answer_length(const char (&head)[kHeaderSize]) {
    if (head[kHeaderSize - 1] != '\n') return std::nullopt;
    uint64_t n = 0;
    for (size_t i = 0; i + 1 < kHeaderSize; ++i) {
        if (head[i] < '0' || head[i] > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(head[i] - '0');
    }
    return n;
}

// What the extractor wrote, up to the document cap and a little.
struct ExtractorOutput {
    std::string bytes;
    std::optional<uint64_t> length;  // the answer's length, from its header
    std::string stopped;             // why we stopped the extractor ourselves
};

// How soon a stop is seen while the extractor works.
constexpr auto kStopTick = std::chrono::milliseconds(20);

// The CPU time the running process `pid` has used so far, in clock ticks;
// nothing once it cannot be read (the process has ended).
std::optional<uint64_t> cpu_ticks(pid_t pid) {
    auto fd = sys::open("/proc/" + std::to_string(pid) + "/stat", O_RDONLY);
    if (!fd) return std::nullopt;
    char buf[1024];
    const ssize_t n = sys::read_some(fd->get(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    // The name in parentheses may hold spaces: the fields are counted after
    // its closing one, utime and stime being the 14th and 15th.
    const char* p = std::strrchr(buf, ')');
    if (!p) return std::nullopt;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return std::nullopt;
    return utime + stime;
}

// Reads the answer's header, then its bytes, until the extractor closes its
// output, it has made no progress for the stall limit, the output passes the
// cap or `stop` is asked. A slow reading on a busy machine goes on: the
// extractor's own CPU limit bounds its work.
ExtractorOutput read_extractor_output(int fd, pid_t pid, const std::stop_token& stop) {
    ExtractorOutput got;
    const uint64_t max_output = kDefaultLimits.max_document_bytes + 4096;
    constexpr auto kStall = std::chrono::seconds(kExtractorStallSeconds);
    auto last_progress = std::chrono::steady_clock::now();
    std::optional<uint64_t> last_cpu = cpu_ticks(pid);
    char head[kHeaderSize];
    size_t head_read = 0;
    char buf[1 << 16];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_progress >= std::chrono::seconds(1)) {
            if (auto cpu = cpu_ticks(pid); cpu && cpu != last_cpu) {
                last_cpu = cpu;
                last_progress = now;
            }
        }
        if (now - last_progress >= kStall) {
            got.stopped = extraction_stalled_text();
            break;
        }
        if (stop.stop_requested()) {
            got.stopped = "Extraction stopped: the program is closing";
            break;
        }
        if (sys::poll_until(fd, POLLIN, now + kStopTick) <= 0) continue;
        last_progress = std::chrono::steady_clock::now();
        if (head_read < kHeaderSize) {
            ssize_t n = sys::read_some(fd, head + head_read, kHeaderSize - head_read);
            if (n <= 0) break;
            head_read += static_cast<size_t>(n);
            if (head_read == kHeaderSize && (got.length = answer_length(head))) {
                got.bytes.reserve(static_cast<size_t>(std::min(*got.length, max_output) + kTrailerSize));
                sys::advise_huge_pages(got.bytes.data(), got.bytes.capacity());
            }
            continue;
        }
        ssize_t n = sys::read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.bytes.append(buf, static_cast<size_t>(n));
        if (got.bytes.size() > max_output) {
            got.stopped = "Refused: the extracted text is larger than " +
                          std::to_string(kDefaultLimits.max_document_bytes >> 20) + " MiB";
            break;
        }
    }
    return got;
}

// Takes the trailer (a NUL, the peak memory, a line break) off a whole answer;
// false when the answer is cut short.
bool take_trailer(ExtractorOutput& got, long& peak_rss_kib) {
    std::string& output = got.bytes;
    if (!got.length || output.size() != *got.length + kTrailerSize || output[output.size() - kTrailerSize] != '\0' ||
        output.back() != '\n')
        return false;
    peak_rss_kib = std::strtol(output.c_str() + output.size() - kTrailerSize + 1, nullptr, 10);
    output.resize(output.size() - kTrailerSize);
    return true;
}

// The text, or why there is none, from how the extractor ended.
Result<std::string> extraction_text(ExtractorOutput& got, const platform::ExitInfo& ended) {
    if (!got.stopped.empty()) return err(got.stopped);
    if (ended.exited && ended.code == 0) return std::move(got.bytes);
    if (ended.exited && ended.code == 1) return err(std::move(got.bytes));
    if (ended.exited) return err("Extraction failed: the extractor ended with status " + std::to_string(ended.code));
    if (ended.signal == SIGXCPU || (ended.signal == SIGKILL && ended.cpu_seconds >= kExtractorCpuSeconds - 1))
        return err("Extraction stopped: the document needed more than " + std::to_string(kExtractorCpuSeconds) +
                   " s of CPU time");
    const char* name = sigabbrev_np(ended.signal);
    return err("Extraction failed: the reader crashed on this document (signal " +
               std::string(name ? name : std::to_string(ended.signal)) + ")");
}

}  // namespace

fs::path extractor_beside_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / "ormalux-extract";
}

Extraction run_extractor(const fs::path& extractor, const fs::path& path, std::stop_token stop) {
    Extraction out;
    platform::SpawnSpec spec;
    spec.program = extractor;
    spec.args = {fs::absolute(path).string()};
    spec.pipe_stdout = true;
    auto child = platform::ChildProcess::spawn(spec);
    if (!child) {
        out.text =
            err("Extraction failed: the extractor " + extractor.string() + " could not be started: " + child.error());
        return out;
    }
    ExtractorOutput got = read_extractor_output(child->stdout_fd(), child->pid(), stop);
    if (!got.stopped.empty()) (void)child->kill();
    auto ended = child->reap();
    if (!ended) {
        out.text = err("Extraction failed: " + ended.error());
        return out;
    }
    out.cpu_seconds = ended->cpu_seconds;
    const bool answered = ended->exited && (ended->code == 0 || ended->code == 1);
    if (answered && got.stopped.empty() && !take_trailer(got, out.peak_rss_kib)) {
        out.text = err("Extraction failed: the extractor's answer is incomplete");
        return out;
    }
    out.text = extraction_text(got, *ended);
    return out;
}

}  // namespace ormalux::services::document_readers
