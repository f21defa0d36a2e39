// A pull through the headless tool, as a developer runs it by hand:
// `ormalux-invoke --endpoints FILE ai_runtime_pull_model ARGS` against a
// running runtime fake prints each progress event as it comes and ends with
// the command's answer.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_runtime.h"
#include "model_store_harness.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "util/files.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;

namespace {

// The numbers are passed as text so that "null" can stand in for a missing one. The lines are
// compared as strings, so the keys must keep the order the tool prints.
std::string progress(const std::string& status, const std::string& percent, const std::string& done,
                     const std::string& total, const std::string& raw) {
    return R"({"event":"ai_runtime:pull_progress","payload":{"modelId":"llama3_8b","status":")" + status +
           R"(","percent":)" + percent + R"(,"bytesCompleted":)" + done + R"(,"bytesTotal":)" + total +
           R"(,"rawStatus":")" + raw + R"("}})";
}

// The status stays empty when the tool could not be started, which differs from any expected exit
// code.
struct Outcome {
    std::optional<int> status;
    std::vector<std::string> lines;  // standard error and output as one stream, in the order written
};

Outcome invoke(const FakeRuntime& fake, const TempDir& dir) {
    Endpoints e = fake.endpoints();
    // The hub and update addresses point at a local port, so the tool is not given real services;
    // the fake stands in for the runtime.
    std::string closed = "http://127.0.0.1:9";
    std::string endpoints = R"({"runtime":")" + e.runtime + R"(","hub_root":")" + closed + R"(","update_endpoint":")" +
                            closed + R"(/latest.json"})";
    EXPECT_TRUE(write_file_atomic(dir / "endpoints.json", endpoints).ok());
    Child c = spawn_child(
        {std::string(ORMALUX_BINARY_DIR) + "/ormalux-invoke", "--data-dir", (dir / "data").string(), "--timeout", "30",
         "--endpoints", (dir / "endpoints.json").string(), "ai_runtime_pull_model", kPullRequest},
        {}, true);
    Outcome run;
    if (c.pid <= 0) return run;
    std::string out;
    char buf[4096];
    // Reads to the end of the output before waiting for the exit. The other way round, a child
    // filling the pipe would block on its write while the test waited for it.
    for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(c.out);
    // Longer than the 30 seconds given to the tool as its own timeout, so the tool gets the chance
    // to give up by itself first.
    run.status = wait_exit(c.pid, 40s);
    for (size_t nl; (nl = out.find('\n')) != std::string::npos; out.erase(0, nl + 1))
        run.lines.push_back(out.substr(0, nl));
    // Keeps a last line that has no line feed, so that cut-off output still shows in the
    // comparison.
    if (!out.empty()) run.lines.push_back(out);
    return run;
}

}  // namespace

// Covers both exit codes: 0 with "null" as the last line after a success, 1 with the error object
// after an error line, which prints no progress event of its own.
TEST(ModelStorePullInvoke, ProgressEventsThenTheAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> stream;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"success",
         {FakeRuntime::pull_line("pulling manifest"), FakeRuntime::pull_line("pulling 8eeb", 100, 40, "sha256:8eeb"),
          FakeRuntime::pull_line("pulling 8eeb", 100, 100, "sha256:8eeb"), FakeRuntime::pull_line("success")},
         0,
         {progress("manifest", "null", "null", "null", "pulling manifest"),
          progress("downloading", "40", "40", "100", "pulling 8eeb"),
          progress("downloading", "100", "100", "100", "pulling 8eeb"),
          progress("success", "100", "100", "100", "success"), "null"}},
        {"the runtime's error line",
         {FakeRuntime::pull_line("pulling manifest"), "{\"error\":\"pull model manifest: 404\"}\n"},
         1,
         {progress("manifest", "null", "null", "null", "pulling manifest"),
          R"({"code":"model_not_found","msg":"pull model manifest: 404"})"}},
    };
    for (const auto& c : cases) {
        FakeRuntime fake;
        fake.on("POST", "/api/pull", FakeRuntime::stream_reply(c.stream, Framing::Chunked, 20ms));
        TempDir dir;
        Outcome run = invoke(fake, dir);
        EXPECT_EQ(run.status, std::optional<int>(c.status)) << c.name;
        // Diagnostics of the tool's own (lines that are no JSON object) may stand between.
        std::vector<std::string> json_lines;
        // Keeps the lines that start with a brace and the bare "null" answer; the test for an
        // empty line comes first because l[0] is read next.
        for (const auto& l : run.lines)
            if (!l.empty() && (l[0] == '{' || l == "null")) json_lines.push_back(l);
        EXPECT_EQ(json_lines, c.lines) << c.name;
        ASSERT_FALSE(run.lines.empty()) << c.name;
        // Checked on the unfiltered lines, so a diagnostic printed after the answer fails the test
        // even though the filter above would hide it.
        EXPECT_EQ(run.lines.back(), c.lines.back()) << c.name << ": the answer comes last";
        EXPECT_EQ(fake.request_count("POST", "/api/pull"), 1u) << c.name;
    }
}
