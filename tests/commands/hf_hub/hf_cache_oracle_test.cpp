// A cache that our client wrote, read back by an independent implementation:
// @huggingface/hub's scanCacheDir (installed by scripts/setup) run by node
// over the same folder must list the repository with the same files, sizes
// and revision.
#include <gtest/gtest.h>

#include <cstdio>

#include "fakes/fake_hub.h"
#include "hf_hub_harness.h"
#include "support/env_var.h"

using namespace ormalux;
using namespace ormalux::testing;
namespace fs = std::filesystem;

namespace {

// Pulls a small repository from the fake hub into a temporary cache, then lets a node script list
// that cache and compares the listing byte for byte. The helper runs a shell command and returns
// its standard output; if the pipe cannot be opened it leaves status untouched, so callers preset
// it to -1 to tell that from success. The package and node itself are checked first, so that a
// missing tool is reported as such and not as a bad cache.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = ::pclose(p);
    return out;
}

}  // namespace

TEST(HfCacheOracle, NodeScanCacheDirReadsOurCache) {
    const fs::path oracle = fs::path(ORMALUX_SOURCE_DIR) / ".deps" / "hf-hub-oracle";
    const fs::path script = fs::path(ORMALUX_SOURCE_DIR) / "tests" / "oracles" / "hf_hub" / "scan.js";
    ASSERT_TRUE(fs::exists(oracle / "node_modules" / "@huggingface" / "hub" / "package.json"))
        << "@huggingface/hub is missing from " << oracle << ": run scripts/setup (it installs node's package there)";
    int probe = -1;
    run("node --version >/dev/null 2>&1", probe);
    ASSERT_EQ(probe, 0) << "node is missing: run scripts/setup";

    TempDir home;
    EnvVar hf_home("HF_HOME", home.path().string());
    // This variable would take precedence over HF_HOME and send the cache elsewhere if the
    // surrounding environment had it.
    EnvVar hub_cache("HF_HUB_CACHE", std::nullopt);
    FakeHub hub;
    const std::string sha = "89abcdef0123456789abcdef0123456789abcdef";
    // The weights are a block of 4096 bytes repeated 40 times, 163840 bytes in all, the size
    // expected below.
    std::vector<HubFile> files = {{"config.json", R"({"hidden":8})"},
                                  {"tokenizer.json", std::string(5000, 't')},
                                  {"model.safetensors", std::string(4096, 'w'), 40, true},
                                  {"README.md", "skipped"}};
    hub.add_repo("acme/tiny-llm", sha, files);
    HfHubHarness h(hub.endpoints());
    auto answer = h.invoke(
        "ai_runtime_hf_pull_model",
        args_of(R"({"request":{"modelId":"tiny_llm","hfRepoId":"acme/tiny-llm","hfToken":"",)"
                R"("displayName":"Tiny","estimatedSizeBytes":0,"licenseAccepted":true,"licenseFamily":"mit"}})"));
    ASSERT_TRUE(answer.ok) << answer.text;

    int status = -1;
    // NODE_PATH lets the script find the package outside its own folder tree. Standard error is
    // merged in, so a failing script's message shows up in the assertion.
    std::string listed = run("NODE_PATH='" + (oracle / "node_modules").string() + "' node '" + script.string() + "' '" +
                                 (home.path() / "hub").string() + "' 2>&1",
                             status);
    ASSERT_EQ(status, 0) << listed;
    // One line per file, with repository, revision, name and size split by tabs. The order is by
    // name and not that of the hub's list, and README.md is absent because the pull skips it.
    std::string want = "acme/tiny-llm\t" + sha + "\tconfig.json\t" + std::to_string(files[0].size()) + "\n" +
                       "acme/tiny-llm\t" + sha + "\tmodel.safetensors\t163840\n" + "acme/tiny-llm\t" + sha +
                       "\ttokenizer.json\t5000\n";
    EXPECT_EQ(listed, want);
}
