// A download whose process is killed mid-file (ormalux-invoke, SIGKILL)
// leaves nothing that a scan takes for present, and the next pull redoes it
// cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "fakes/fake_hub.h"
#include "hf_hub_harness.h"
#include "services/hf_hub/cache.h"
#include "support/env_var.h"

// The program has to declare environ itself. Passing it to posix_spawn gives the child this
// process's environment, and so the HF_ values that the test sets before spawning.
extern char** environ;

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first pull runs in a child process so that SIGKILL can stop it without any cleanup running.
// The scan and the second pull then run inside the test process over the same cache home, so they
// meet whatever the child left on disk.
TEST(HfPullKilled, NothingTakenForCompleteAndTheNextPullRedoesIt) {
    TempDir home, data;
    EnvVar hf_home("HF_HOME", home.path().string());
    EnvVar hub_cache("HF_HUB_CACHE", std::nullopt);
    FakeHub hub;
    EnvVar endpoint("HF_ENDPOINT", hub.root());
    const std::string sha = "fedcba9876543210fedcba9876543210fedcba98";
    // The weights come to 65536 * 32 = 2097152 bytes, the size checked after the second pull.
    hub.add_repo("acme/tiny-llm", sha,
                 {{"config.json", "{}"}, {"model.safetensors", std::string(65536, 'w'), 32, true}});
    // The stall holds the download open part way, which gives the polling loop time to see a
    // partial blob.
    hub.set_fault("acme/tiny-llm", "model.safetensors", HubFault::Stall);

    const std::string args =
        R"({"request":{"modelId":"tiny_llm","hfRepoId":"acme/tiny-llm","hfToken":"","displayName":"Tiny",)"
        R"("estimatedSizeBytes":0,"licenseAccepted":true,"licenseFamily":"mit"}})";
    const std::string tool = std::string(ORMALUX_BINARY_DIR) + "/ormalux-invoke";
    const std::string dir = data.path().string();
    // The array only borrows pointers from tool, dir and args, so those strings must outlive the
    // spawn. The closing nullptr marks its end.
    const char* argv[] = {tool.c_str(), "--data-dir", dir.c_str(), "ai_runtime_hf_pull_model", args.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Descriptors 1 and 2 are the child's stdout and stderr; sending both to /dev/null keeps its
    // output out of the test log.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &quiet, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);

    // Kill it once the weights are half written.
    fs::path repo = home.path() / "hub" / "models--acme--tiny-llm";
    bool streaming = false;
    // Polls up to 1000 times with 10 ms pauses, roughly ten seconds. The blobs directory may not
    // exist yet, so errors go into ec and simply lead to another round.
    for (int i = 0; i < 1000 && !streaming; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(repo / "blobs", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".incomplete" && fs::file_size(it->path(), ec) > 0) streaming = true;
        if (!streaming) std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    // Waiting reaps the child and guarantees that it has stopped writing before the cache is
    // examined.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked only after the kill and the wait, because a failed ASSERT returns at once and would
    // otherwise leave the child running.
    ASSERT_TRUE(streaming);

    auto scan = services::hf_hub::scan_hub_cache();
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan.value().empty());
    EXPECT_FALSE(fs::exists(repo / "snapshots" / sha / "model.safetensors"));

    // With the stall lifted, the same arguments are pulled again over the leftovers of the killed
    // run.
    hub.set_fault("acme/tiny-llm", "model.safetensors", HubFault::None);
    HfHubHarness h(hub.endpoints());
    auto answer = h.invoke("ai_runtime_hf_pull_model", args_of(args));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(fs::file_size(repo / "snapshots" / sha / "model.safetensors"), 65536u * 32);
    EXPECT_EQ(h.invoke("ai_runtime_hf_cache_scan", json::Value(nullptr)).text, R"(["acme/tiny-llm"])");
    // Nothing of the killed run is left over.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(repo, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        EXPECT_EQ(name.find(".incomplete"), std::string::npos) << it->path();
        // rfind with position 0 can match only at the start of the name, so this is a prefix test.
        EXPECT_NE(name.rfind(".staging-", 0), 0u) << it->path();
    }
}
