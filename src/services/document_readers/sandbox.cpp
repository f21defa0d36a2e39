#include "services/document_readers/sandbox.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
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

}  // namespace

fs::path extractor_beside_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / "ormalux-extract";
}

Extraction run_extractor(const fs::path& extractor, const fs::path& path) {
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
    // Everything the extractor writes, up to the document cap and a little.
    const uint64_t max_output = kDefaultLimits.max_document_bytes + 4096;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kExtractorWallSeconds);
    std::string output;
    char head[kHeaderSize];
    size_t head_read = 0;
    std::optional<uint64_t> length;
    std::string stopped;  // why we stopped the extractor ourselves
    int fd = child->stdout_fd();
    char buf[1 << 16];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stopped = "Extraction stopped: the document took longer than " + std::to_string(kExtractorWallSeconds) +
                      " s to read";
            break;
        }
        if (sys::poll_until(fd, POLLIN, deadline) <= 0) continue;
        if (head_read < kHeaderSize) {
            ssize_t n = sys::read_some(fd, head + head_read, kHeaderSize - head_read);
            if (n <= 0) break;
            head_read += static_cast<size_t>(n);
            if (head_read == kHeaderSize && (length = answer_length(head))) {
                output.reserve(static_cast<size_t>(std::min(*length, max_output) + kTrailerSize));
                sys::advise_huge_pages(output.data(), output.capacity());
            }
            continue;
        }
        ssize_t n = sys::read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
        if (output.size() > max_output) {
            stopped = "Refused: the extracted text is larger than " +
                      std::to_string(kDefaultLimits.max_document_bytes >> 20) + " MiB";
            break;
        }
    }
    if (!stopped.empty()) (void)child->kill();
    auto ended = child->reap();
    if (!ended) {
        out.text = err("Extraction failed: " + ended.error());
        return out;
    }
    out.cpu_seconds = ended->cpu_seconds;
    const bool answered = ended->exited && (ended->code == 0 || ended->code == 1);
    if (answered && stopped.empty()) {
        if (!length || output.size() != *length + kTrailerSize || output[output.size() - kTrailerSize] != '\0' ||
            output.back() != '\n') {
            out.text = err("Extraction failed: the extractor's answer is incomplete");
            return out;
        }
        out.peak_rss_kib = std::strtol(output.c_str() + output.size() - kTrailerSize + 1, nullptr, 10);
        output.resize(output.size() - kTrailerSize);
    }
    if (!stopped.empty()) {
        out.text = err(stopped);
    } else if (ended->exited && ended->code == 0) {
        out.text = std::move(output);
    } else if (ended->exited && ended->code == 1) {
        out.text = err(std::move(output));
    } else if (ended->exited) {
        out.text = err("Extraction failed: the extractor ended with status " + std::to_string(ended->code));
    } else if (ended->signal == SIGXCPU ||
               (ended->signal == SIGKILL && ended->cpu_seconds >= kExtractorCpuSeconds - 1)) {
        out.text = err("Extraction stopped: the document needed more than " + std::to_string(kExtractorCpuSeconds) +
                       " s of CPU time");
    } else {
        const char* name = sigabbrev_np(ended->signal);
        out.text = err("Extraction failed: the reader crashed on this document (signal " +
                       std::string(name ? name : std::to_string(ended->signal)) + ")");
    }
    return out;
}

}  // namespace ormalux::services::document_readers
