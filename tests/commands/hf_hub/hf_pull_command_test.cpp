// ai_runtime_hf_pull_model, ai_runtime_hf_pull_cancel, ai_runtime_hf_cache_scan
// and ai_runtime_hf_delete_model against the fake hub: what lands in the cache,
// the events and records, refusals, faults and cancellation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fakes/fake_hub.h"
#include "hf_hub_harness.h"
#include "support/env_var.h"
#include "util/files.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test builds HfFixture first, which points HF_HOME at a temporary folder and owns the fake
// hub, then publishes a repository there and builds the harness over the hub's endpoints.
// Environment and fake are thus in place before a command runs, and they outlive the harness.
// Outcomes are read from several sides: the answer, the recorded events and seals, the folder tree
// and the fake's request log. Most calls use invoke, which waits for the answer; start returns a
// future, for the test that must act while a pull is running.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
// Distinct enough that a plain substring search through answers, logs and files does not hit it by
// chance.
const std::string kToken = "hf_SECRETtoken123";

// The values are pasted into the JSON text without escaping, so they must hold no quotes or
// backslashes. A missing token is sent as an empty string, not left out.
std::string request(const std::string& repo, const std::string& token = "", const std::string& model = "tiny_llm") {
    return R"({"request":{"modelId":")" + model + R"(","hfRepoId":")" + repo + R"(","hfToken":")" + token +
           R"(","displayName":"Tiny","estimatedSizeBytes":1000,"licenseAccepted":true,"licenseFamily":"apache"}})";
}

// Tests address these entries by index (3 config, 4 weights, 6 merges, 7 the empty file) and
// expect progress in this order, so new entries belong at the end. Four of the eight are wanted by
// a pull; the documents, .gitattributes and pytorch_model.bin are passed over.
std::vector<HubFile> tiny_files() {
    return {
        {"README.md", "# tiny"},
        {".gitattributes", "*.bin filter=lfs"},
        {"LICENSE", "Apache"},
        {"config.json", R"({"hidden":8})"},
        {"model.safetensors", std::string(1000, 'w'), 300, true},  // 300000 bytes through the CDN
        {"pytorch_model.bin", std::string(100, 'p'), 1, true},
        {"tokenizer/merges.txt", "a b\n"},
        {"empty.txt", ""},
    };
}

// A hub cache of its own and the fake hub.
struct HfFixture {
    // The two cleared variables could otherwise redirect the cache or the hub address from the
    // environment the tests are run in.
    HfFixture()
        : hf_home("HF_HOME", home.path().string()),
          hub_cache("HF_HUB_CACHE", std::nullopt),
          endpoint("HF_ENDPOINT", std::nullopt) {}
    // Declared before the variables because hf_home is initialized from its path.
    TempDir home;
    EnvVar hf_home, hub_cache, endpoint;
    FakeHub hub;
    fs::path repo_dir(const std::string& folder) const { return home.path() / "hub" / folder; }
    // Every regular file and link below the repository folder, relative.
    std::vector<std::string> tree(const std::string& folder) const {
        std::vector<std::string> out;
        // With the error code a missing repository folder gives an empty list instead of an
        // exception.
        std::error_code ec;
        // is_directory follows links, so a link to a folder needs the extra is_symlink test to be
        // listed.
        for (fs::recursive_directory_iterator it(repo_dir(folder), ec), end; !ec && it != end; it.increment(ec))
            if (!it->is_directory() || it->is_symlink())
                out.push_back(it->path().lexically_relative(repo_dir(folder)).string());
        // Directory iteration has no defined order, so the list is sorted before it is compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST(HfPull, DownloadsTheWantedFilesIntoTheStandardLayout) {
    HfFixture f;
    auto files = tiny_files();
    f.hub.add_repo("acme/tiny-llm", kSha, files);
    HfHubHarness h(f.hub.endpoints());
    auto answer = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm")));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");

    const std::string repo = "models--acme--tiny-llm";
    // Large-file entries are named by the SHA-256 of their content and plain ones by their git
    // blob hash, so the two kinds need different helpers.
    std::string weights = FakeHub::sha256_of(files[4]);
    std::string config = FakeHub::git_sha1_of(files[3]);
    // Four blobs, one ref and four links: each wanted file appears twice, once as content under
    // its hash and once as a name in the snapshot.
    std::vector<std::string> want = {"blobs/" + FakeHub::git_sha1_of(files[6]),
                                     "blobs/" + FakeHub::git_sha1_of(files[7]),
                                     "blobs/" + config,
                                     "blobs/" + weights,
                                     "refs/main",
                                     "snapshots/" + kSha + "/config.json",
                                     "snapshots/" + kSha + "/empty.txt",
                                     "snapshots/" + kSha + "/model.safetensors",
                                     "snapshots/" + kSha + "/tokenizer/merges.txt"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(f.tree(repo), want);
    // Links are relative and land on verified blobs.
    fs::path snap = f.repo_dir(repo) / "snapshots" / kSha;
    // Two steps up lead from the snapshot folder to the repository folder. The tokenizer file sits
    // one folder deeper and so needs three.
    EXPECT_EQ(fs::read_symlink(snap / "model.safetensors").string(), "../../blobs/" + weights);
    EXPECT_EQ(fs::read_symlink(snap / "tokenizer" / "merges.txt").string(),
              "../../../blobs/" + FakeHub::git_sha1_of(files[6]));
    EXPECT_EQ(read_file(snap / "config.json").value(), files[3].block);
    EXPECT_EQ(fs::file_size(snap / "model.safetensors"), 300000u);
    // The ref holds the bare commit id; a trailing newline would fail this comparison.
    EXPECT_EQ(read_file(f.repo_dir(repo) / "refs" / "main").value(), kSha);
    EXPECT_FALSE(fs::exists(snap / "pytorch_model.bin"));
    EXPECT_FALSE(fs::exists(snap / "README.md"));

    // One opening event, then start .. finish for each file of the list.
    auto events = h.events("ai_runtime:hf_pull_progress");
    // One opening event plus at least a start and a finish for each of four files makes nine.
    // Larger files may report more in between.
    ASSERT_GE(events.size(), 9u);
    // The parsed payload is written with its keys ascending, so key order on the wire has to be
    // checked on the raw event text below.
    EXPECT_EQ(
        json::write_compact(events[0]),
        R"({"bytesDone":0,"bytesTotal":0,"fileCount":4,"fileIndex":0,"fileName":"","modelId":"tiny_llm","percent":null})");
    // On the wire the keys stand in the payload's declared order.
    for (const auto& e : h.app.events()) {
        if (e.name != "ai_runtime:hf_pull_progress") continue;
        EXPECT_EQ(e.text,
                  R"({"modelId":"tiny_llm","fileIndex":0,"fileCount":4,"fileName":"","percent":null,"bytesDone":0,)"
                  R"("bytesTotal":0})");
        break;
    }
    std::vector<std::string> order;
    // Repeated names in a row are folded into one. A file reported again after another had begun
    // would show up as an extra entry.
    for (const auto& e : events)
        if (order.empty() || order.back() != e.find("fileName")->as_string())
            order.push_back(e.find("fileName")->as_string());
    EXPECT_EQ(order,
              (std::vector<std::string>{"", "config.json", "model.safetensors", "tokenizer/merges.txt", "empty.txt"}));
    const json::Value& last = events.back();
    // File indexes count from 1, as 0 belongs to the opening event, so the last of four is 4. With
    // a total of zero bytes there is no ratio to form, and percent stays null.
    EXPECT_EQ(
        json::write_compact(last),
        R"({"bytesDone":0,"bytesTotal":0,"fileCount":4,"fileIndex":4,"fileName":"empty.txt","modelId":"tiny_llm","percent":null})");
    for (const auto& e : events)
        if (e.find("fileName")->as_string() == "model.safetensors" && e.find("bytesDone")->as_u64() == 300000u) {
            // At 300000 of 300000 bytes the percentage is exactly 100.
            EXPECT_EQ(e.find("percent")->as_u64(), 100u);
        }

    EXPECT_EQ(h.seal_types(), (std::vector<std::string>{"audit.ai_runtime.model_hf_pull_started",
                                                        "audit.ai_runtime.model_hf_pull_completed"}));
    // The scan lists it.
    auto scan = h.invoke("ai_runtime_hf_cache_scan", json::Value(nullptr));
    EXPECT_EQ(scan.text, R"(["acme/tiny-llm"])");

    // A second pull finds every blob in the cache and fetches nothing from the CDN.
    size_t cdn_before = f.hub.cdn_downloads();
    EXPECT_TRUE(h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm"))).ok);
    EXPECT_EQ(f.hub.cdn_downloads(), cdn_before);
}

// A repository that holds nothing wanted is a success: the opening event with a file count of 0 is
// the only one, the completed seal is written, and no repository folder is created.
TEST(HfPull, EmptyDownloadList) {
    HfFixture f;
    f.hub.add_repo("acme/docs-only", kSha, {{"README.md", "x"}, {".gitattributes", "y"}, {"LICENSE", "z"}});
    HfHubHarness h(f.hub.endpoints());
    auto answer = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/docs-only")));
    EXPECT_EQ(answer.text, "null");
    auto events = h.events("ai_runtime:hf_pull_progress");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].find("fileCount")->as_u64(), 0u);
    EXPECT_EQ(h.seal_types().back(), "audit.ai_runtime.model_hf_pull_completed");
    EXPECT_FALSE(fs::exists(f.repo_dir("models--acme--docs-only")));
}

TEST(HfPull, GatedRepositoriesAndTheToken) {
    HfFixture f;
    f.hub.add_repo("acme/gated", kSha, {{"config.json", "{}"}, {"model.safetensors", "weights", 1, true}}, kToken);
    f.hub.add_repo("acme/open", kSha, {{"config.json", "{}"}});
    HfHubHarness h(f.hub.endpoints());
    ::testing::internal::CaptureStderr();
    // Four pulls run with standard error captured: a gated repository without a token, with a
    // wrong one and with the right one, and a repository that does not exist. The first three must
    // fail with different codes, so the page can tell what to ask the user for.
    auto no_token = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/gated")));
    auto wrong = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/gated", "hf_wrong")));
    auto missing = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/missing", kToken)));
    auto good = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/gated", kToken)));
    std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(no_token.value().find("code")->as_string(), "hf_auth_failed");
    EXPECT_EQ(wrong.value().find("code")->as_string(), "hf_gated_not_accepted");
    EXPECT_EQ(missing.value().find("code")->as_string(), "hf_repo_not_found");
    EXPECT_EQ(no_token.value().find("msg")->as_string(), "hub answered 401 Unauthorized for repository acme/gated");
    ASSERT_TRUE(good.ok) << good.text;

    // The token went to the hub and never to the CDN host.
    for (const auto& r : f.hub.hub().requests())
        if (r.header("Authorization")) {
            // The wrong token of the second pull is a legitimate sight here too, so both values
            // are accepted.
            EXPECT_TRUE(*r.header("Authorization") == "Bearer " + kToken ||
                        *r.header("Authorization") == "Bearer hf_wrong");
        }
    // Without this the loop below would pass on an empty list.
    ASSERT_GT(f.hub.cdn().requests().size(), 0u);
    for (const auto& r : f.hub.cdn().requests()) EXPECT_FALSE(r.header("Authorization")) << r.target;
    // ... and stands in no answer, event, seal or log line.
    std::string everything = stderr_text + no_token.text + wrong.text + missing.text + good.text;
    // Event payloads join the answers and the log text, so one search covers them all.
    for (const auto& e : h.app.events()) everything += json::write_compact(e.payload);
    EXPECT_EQ(everything.find(kToken), std::string::npos);
    std::error_code ec;
    // The harness folder and the hub cache are both walked, as the token could end up in a record
    // of the first or a file of the second.
    for (fs::recursive_directory_iterator it(h.dir.path(), ec), end; it != end; it.increment(ec))
        if (it->is_regular_file()) {
            EXPECT_EQ(read_file(it->path()).value().find(kToken), std::string::npos);
        }
    for (fs::recursive_directory_iterator it(f.home.path(), ec), end; it != end; it.increment(ec))
        if (it->is_regular_file()) {
            EXPECT_EQ(read_file(it->path()).value().find(kToken), std::string::npos);
        }
}

TEST(HfPull, FaultsLeaveNothingBehind) {
    struct Case {
        const char* name;
        HubFault fault;
        std::string code;
    };
    // Both a finished body with the wrong content and one that ends early count as network errors,
    // as does a redirect away from http.
    std::vector<Case> cases = {
        {"wrong digest", HubFault::WrongDigest, "network"},
        {"cut body", HubFault::Truncate, "network"},
        {"redirect to a file address", HubFault::RedirectToFile, "network"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, since the blob that stays behind would otherwise be found
        // by the next one.
        HfFixture f;
        // The good file comes first, so it is complete when the weights fail.
        f.hub.add_repo("acme/tiny-llm", kSha,
                       {{"config.json", "{}"}, {"model.safetensors", std::string(4096, 'w'), 8, true}});
        f.hub.set_fault("acme/tiny-llm", "model.safetensors", c.fault);
        HfHubHarness h(f.hub.endpoints());
        auto answer = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm")));
        ASSERT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value().find("code")->as_string(), c.code) << c.name << " " << answer.text;
        // The complete first blob stays; no partial blob, no snapshot, no ref.
        auto tree = f.tree("models--acme--tiny-llm");
        // config.json has its blob but no link in a snapshot, so links and ref are made only after
        // all the blobs have arrived.
        EXPECT_EQ(tree, (std::vector<std::string>{"blobs/" + FakeHub::git_sha1_of({"config.json", "{}"})})) << c.name;
        // Blobs alone do not make a repository count as cached.
        EXPECT_EQ(h.invoke("ai_runtime_hf_cache_scan", json::Value(nullptr)).text, "[]") << c.name;
        EXPECT_EQ(h.seal_types().back(), "audit.ai_runtime.model_hf_pull_failed") << c.name;
    }
}

TEST(HfPull, HostileFileNamesAreRefusedWithNothingWritten) {
    // The first list opens with a harmless name: a check made file by file would have fetched
    // config.json before it met the bad one. The others are an absolute path, a name with a NUL
    // inside, and a climb that starts in a subfolder.
    for (std::string siblings :
         {R"([{"rfilename":"config.json"},{"rfilename":"../x"}])", R"([{"rfilename":"/etc/passwd"}])",
          R"([{"rfilename":"a\u0000b"}])", R"([{"rfilename":"a/../../x"}])"}) {
        HfFixture f;
        f.hub.add_repo("acme/evil", kSha, {{"config.json", "{}"}});
        f.hub.set_raw_siblings("acme/evil", siblings);
        HfHubHarness h(f.hub.endpoints());
        auto answer = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/evil")));
        ASSERT_FALSE(answer.ok) << siblings;
        EXPECT_EQ(answer.value().find("code")->as_string(), "network") << siblings;
        // Not even the cache's top folder is created, so the names are checked before the disk is
        // touched.
        EXPECT_FALSE(fs::exists(f.home.path() / "hub")) << siblings;
        EXPECT_FALSE(fs::exists(f.home.path() / "x"));
        // Nothing beyond the information request reached the hub.
        EXPECT_EQ(f.hub.requests().size(), 1u) << siblings;
    }
}

TEST(HfPull, RefusedRequests) {
    HfFixture f;
    f.hub.add_repo("acme/tiny-llm", kSha, {{"config.json", "{}"}});
    HfHubHarness h(f.hub.endpoints());
    // The third argument is the model id; the repository id is valid here, so the refusal is due
    // to the model id alone.
    auto bad_model = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm", "", "T")));
    EXPECT_EQ(bad_model.text, R"({"code":"unknown","msg":"invalid model_id: T"})");
    auto bad_repo = h.invoke("ai_runtime_hf_pull_model", args_of(request("../acme", "", "tiny")));
    EXPECT_EQ(bad_repo.text, R"({"code":"unknown","msg":"invalid hf_repo_id: ../acme"})");
    // Both ids are checked before the started seal, the opening event and the first request, so a
    // refused call leaves no trace in any of them.
    EXPECT_TRUE(h.seal_types().empty());
    EXPECT_TRUE(h.events("ai_runtime:hf_pull_progress").empty());
    EXPECT_EQ(f.hub.requests().size(), 0u);

    // HF_ENDPOINT replaces the hub address; plain http elsewhere than loopback is refused.
    {
        // Set after the harness was built and still effective: the variable is read when the
        // command runs, not when it is registered.
        EnvVar endpoint("HF_ENDPOINT", "http://hub.example.com");
        auto refused = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm")));
        EXPECT_EQ(refused.text,
                  R"({"code":"network","msg":"api build: hub address must be https, or http to a loopback host"})");
    }
    {
        Endpoints nowhere;
        // This harness is wired to a port where no hub answers, so the pull can succeed only
        // through the address in the variable.
        nowhere.hub_root = "http://127.0.0.1:1";
        HfHubHarness elsewhere(nowhere);
        EnvVar endpoint("HF_ENDPOINT", f.hub.root());
        EXPECT_TRUE(elsewhere.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm"))).ok);
    }
}

TEST(HfPull, CancelMidFileRemovesPartialFilesAndDuplicatesAreRefused) {
    HfFixture f;
    f.hub.add_repo("acme/tiny-llm", kSha,
                   {{"config.json", "{}"}, {"model.safetensors", std::string(65536, 'w'), 64, true}});
    // The stalled weights keep the pull unfinished, so that the duplicate and the cancel below
    // meet it in flight.
    f.hub.set_fault("acme/tiny-llm", "model.safetensors", HubFault::Stall);
    HfHubHarness h(f.hub.endpoints());
    auto pull = h.start("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm")));
    // Wait until the weights are streaming.
    ASSERT_TRUE(h.app.wait_for([](const std::vector<RecordedEvent>& all) {
        for (const auto& e : all)
            if (e.payload.find("fileName") && e.payload.find("fileName")->as_string() == "model.safetensors" &&
                e.payload.find("bytesDone")->as_u64() > 0)
                return true;
        return false;
    }));
    fs::path blobs = f.repo_dir("models--acme--tiny-llm") / "blobs";
    bool partial_seen = false;
    // A partial blob carries the suffix until it is complete.
    for (const auto& e : fs::directory_iterator(blobs)) partial_seen |= e.path().extension() == ".incomplete";
    EXPECT_TRUE(partial_seen);

    auto duplicate = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm")));
    // Refused with an answer of its own, while the running pull goes on undisturbed.
    EXPECT_EQ(duplicate.text, R"({"code":"unknown","msg":"hf pull already in progress for this model"})");

    // The cancel answers null on its own account; the outcome arrives as the answer of the pull.
    EXPECT_EQ(h.invoke("ai_runtime_hf_pull_cancel", args_of(R"({"modelId":"tiny_llm"})")).text, "null");
    // A bounded wait, so that a pull deaf to the cancel fails the test instead of hanging it in
    // get().
    ASSERT_EQ(pull.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pull.get().text, R"({"code":"cancelled"})");
    for (const auto& e : fs::directory_iterator(blobs)) EXPECT_NE(e.path().extension(), ".incomplete") << e.path();
    EXPECT_EQ(h.invoke("ai_runtime_hf_cache_scan", json::Value(nullptr)).text, "[]");
    // Started (the refused duplicate seals nothing), then cancelled: low and not approved.
    auto seals = h.seals();
    ASSERT_EQ(seals.size(), 2u);
    EXPECT_EQ(seals[0].event_type, "audit.ai_runtime.model_hf_pull_started");
    EXPECT_EQ(seals[1].event_type, "audit.ai_runtime.model_hf_pull_cancelled");
    EXPECT_EQ(seals[1].risk_tier, "low");
    EXPECT_FALSE(seals[1].approved);

    // The entry is gone: a new pull is accepted at once (and fails on the fault here).
    f.hub.set_fault("acme/tiny-llm", "model.safetensors", HubFault::None);
    // With the fault cleared the retry runs to its end, which shows that the cancelled pull no
    // longer blocks its model id.
    EXPECT_TRUE(h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm"))).ok);
    // Cancelling an id with no running pull is no error.
    EXPECT_EQ(h.invoke("ai_runtime_hf_pull_cancel", args_of(R"({"modelId":""})")).text, "null");
}

TEST(HfPull, DeleteThenRescan) {
    HfFixture f;
    f.hub.add_repo("acme/tiny-llm", kSha, {{"config.json", "{}"}});
    f.hub.add_repo("acme/other", kSha, {{"config.json", "{}"}});
    HfHubHarness h(f.hub.endpoints());
    ASSERT_TRUE(h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm"))).ok);
    // Both repositories have the same commit id and the same file but live in folders of their
    // own, so deleting one must leave the other whole.
    ASSERT_TRUE(h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/other", "", "other"))).ok);
    auto scan = h.invoke("ai_runtime_hf_cache_scan", json::Value(nullptr)).value().as_array();
    EXPECT_EQ(scan.size(), 2u);
    // The repository id is sent with a space on each side and still finds its folder, so it is
    // trimmed first.
    auto del =
        h.invoke("ai_runtime_hf_delete_model",
                 args_of(R"({"request":{"modelId":"tiny_llm","hfRepoId":" acme/tiny-llm ","displayName":"Tiny"}})"));
    EXPECT_EQ(del.text, "null");
    EXPECT_EQ(h.invoke("ai_runtime_hf_cache_scan", json::Value(nullptr)).text, R"(["acme/other"])");
    // A second delete is told apart from the first by not_found, and after it the last seal is
    // still that of a deletion.
    auto again =
        h.invoke("ai_runtime_hf_delete_model",
                 args_of(R"({"request":{"modelId":"tiny_llm","hfRepoId":"acme/tiny-llm","displayName":"Tiny"}})"));
    EXPECT_EQ(again.text, R"({"code":"not_found"})");
    EXPECT_EQ(h.seal_types().back(), "audit.ai_runtime.model_hf_deleted");
}

TEST(HfPull, ABlobAnotherDownloadHoldsKeepsItsBytes) {
    HfFixture f;
    const HubFile blob{"model.safetensors", std::string(4096, 'w'), 8, true};
    f.hub.add_repo("acme/tiny-llm", kSha, {{"config.json", "{}"}, blob});
    // The name must be exactly the one the pull will choose for its partial file, the content hash
    // with the suffix; under any other name the two would never meet.
    const fs::path partial =
        f.repo_dir("models--acme--tiny-llm") / "blobs" / (FakeHub::sha256_of(blob) + ".incomplete");
    fs::create_directories(partial.parent_path());
    ASSERT_TRUE(write_file_atomic(partial, "bytes of the other download"));
    // flock belongs to the open file description, so a lock taken here also shuts out the pull's
    // own open in the same process. Read access is enough to hold it exclusively.
    int held = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    HfHubHarness h(f.hub.endpoints());
    auto answer = h.invoke("ai_runtime_hf_pull_model", args_of(request("acme/tiny-llm")));
    EXPECT_FALSE(answer.ok) << answer.text;
    // Only the telling part of the message is compared.
    EXPECT_NE(answer.text.find("another download"), std::string::npos) << answer.text;
    auto left = read_file(partial);
    ASSERT_TRUE(left);
    // The lock has to be tried before the file is truncated or written. If the pull emptied it on
    // opening, the answer would still be a refusal but these bytes would be gone.
    EXPECT_EQ(*left, "bytes of the other download");
    ::close(held);
}
