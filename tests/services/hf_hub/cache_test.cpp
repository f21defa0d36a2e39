// The hub cache: the one folder resolver, the folder-name mappings, the id and
// path checks, and scanning and deleting fabricated trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "records/json/writer.h"

#include "services/hf_hub/cache.h"
#include "services/privacy_filter_sidecar/model_cache.h"
#include "support/env_var.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"

using namespace ormalux;
using namespace ormalux::services::hf_hub;
using ormalux::testing::EnvVar;
namespace fs = std::filesystem;

namespace {

// Only the variables of a case are set.
struct HubEnv {
    EnvVar cache, home_hf, xdg, home;
    // Nullopt and an empty string are different inputs, a variable that is unset and one set to
    // nothing; the resolver cases below need both.
    HubEnv(std::optional<std::string> c, std::optional<std::string> hf, std::optional<std::string> x,
           std::optional<std::string> h)
        : cache("HF_HUB_CACHE", c), home_hf("HF_HOME", hf), xdg("XDG_CACHE_HOME", x), home("HOME", h) {}
};

// With snapshot_entry false the snapshots folder exists but is empty, which a scan does not count
// as a present repository.
void make_repo(const fs::path& hub, const std::string& folder, bool snapshot_entry) {
    fs::create_directories(hub / folder / "snapshots");
    if (snapshot_entry) fs::create_directories(hub / folder / "snapshots" / "abc123");
}

}  // namespace

TEST(HfCache, OneResolverForEverySubsystem) {
    struct Case {
        std::optional<std::string> cache, hf_home, xdg, home;
        std::optional<std::string> want;
    };
    // The first usable variable wins, in the order of the fields. HF_HUB_CACHE is the folder
    // itself, HF_HOME gets /hub added, XDG_CACHE_HOME gets /huggingface/hub, and HOME gets
    // /.cache/huggingface/hub. In the last row the byte 0xff is not valid UTF-8 and HOME is empty,
    // so nothing is left to use.
    std::vector<Case> cases = {
        {"/c", "/h", "/x", "/u", "/c"},
        {std::nullopt, "/h", "/x", "/u", "/h/hub"},
        {"", "/h", "/x", "/u", "/h/hub"},  // empty counts as unset
        {std::nullopt, "", "/x", "/u", "/x/huggingface/hub"},
        {std::nullopt, std::nullopt, std::nullopt, "/u", "/u/.cache/huggingface/hub"},
        {std::nullopt, std::nullopt, "", "/u", "/u/.cache/huggingface/hub"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"\xff", std::nullopt, std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        HubEnv env(c.cache, c.hf_home, c.xdg, c.home);
        auto got = hub_cache_dir();
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want);
        // The sidecar's model status reads the same folder.
        EXPECT_EQ(services::privacy_filter_sidecar::sidecar_hf_hub_dir(), got);
    }
}

TEST(HfCache, FolderNames) {
    EXPECT_EQ(repo_id_to_cache_dir("acme/tiny-llm"), "models--acme--tiny-llm");
    struct Case {
        std::string name;
        std::optional<std::string> id;
    };
    // A name needs the models-- prefix and then a second "--" between owner and repository, so
    // models--acme gives no id.
    std::vector<Case> cases = {
        {"models--acme--tiny-llm", "acme/tiny-llm"},
        {"models--acme--my--model", "acme/my--model"},  // split at the first "--" only
        {"models--", std::nullopt},
        {"models--acme", std::nullopt},
        {"datasets--acme--x", std::nullopt},
        {"model", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cache_dir_to_repo_id(c.name), c.id) << c.name;
}

TEST(HfCache, RepoIdAndPathChecks) {
    for (const char* ok : {"acme/tiny-llm", "Qwen/Qwen2.5-0.5B", "a/b", "org_1/m.v2"})
        EXPECT_TRUE(is_valid_repo_id(ok)) << ok;
    // An id is exactly two parts around one slash. Two dots in a row are refused anywhere, even
    // inside a name such as x..y, and so is a part that starts with a dash or a dot.
    for (const char* bad : {"", "acme", "/x", "acme/", "acme/a/b", "acme/..", "a../b", "acme/x..y", "-a/b", "a/.b",
                            "a b/c", "a\\b/c", "a/b\n", "../etc/passwd"})
        EXPECT_FALSE(is_valid_repo_id(bad)) << bad;
    // The explicit length keeps the zero byte and the c after it. As a plain C string this would
    // end at "a/b", which is valid.
    EXPECT_FALSE(is_valid_repo_id(std::string("a/b\0c", 5)));

    // Paths are judged by segment: ".." is refused only as a whole segment, so x..y passes here
    // although it fails in a repository id.
    for (const char* ok : {"config.json", "tokenizer/merges.txt", "a/b/c.bin", ".gitattributes", "x..y"})
        EXPECT_TRUE(is_safe_repo_path(ok)) << ok;
    for (const char* bad : {"", "../x", "a/../../x", "/etc/passwd", "a//b", "a/", "./a", "a/.", "a\\b", "a\tb"})
        EXPECT_FALSE(is_safe_repo_path(bad)) << bad;
    EXPECT_FALSE(is_safe_repo_path(std::string("a\0b", 3)));
    // Every character is allowed, so the length alone refuses this path.
    EXPECT_FALSE(is_safe_repo_path(std::string(1025, 'a')));
}

TEST(HfCache, ScanListsPresentRepositories) {
    ormalux::testing::TempDir dir;
    HubEnv env(std::nullopt, dir.path().string(), std::nullopt, std::nullopt);
    // No hub folder yet: an empty list, and nothing is created.
    auto none = scan_hub_cache();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().empty());
    EXPECT_FALSE(fs::exists(dir / "hub"));

    fs::path hub = dir / "hub";
    // Eight entries are made and three are listed. The others drop out because snapshots is empty
    // or absent, the name gives no repository id (models--lonely, datasets--acme--data), or the
    // entry is a plain file. A link to a repository folder counts as a repository.
    make_repo(hub, "models--acme--tiny-llm", true);
    make_repo(hub, "models--acme--empty", false);
    fs::create_directories(hub / "models--acme--nosnap");
    make_repo(hub, "models--acme--my--model", true);
    make_repo(hub, "models--lonely", true);
    make_repo(hub, "datasets--acme--data", true);
    { std::ofstream(hub / "models--acme--file") << "x"; }
    fs::create_directory_symlink(hub / "models--acme--tiny-llm", hub / "models--acme--linked");
    auto ids = scan_hub_cache();
    ASSERT_TRUE(ids);
    std::vector<std::string> got = ids.value();
    // A directory is read in no fixed order, so the ids are sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"acme/linked", "acme/my--model", "acme/tiny-llm"}));

    HubEnv unresolvable(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto fail = scan_hub_cache();
    ASSERT_FALSE(fail);
    EXPECT_EQ(fail.error(), (CacheError{CacheErrorCode::hf_home_unresolvable,
                                        "HF_HOME not set and home directory cannot be determined"}));
}

// A hub path that exists but is not a folder is an error, unlike a missing one, which gives an
// empty list. The text after the prefix comes from the system, so only the prefix is compared.
TEST(HfCache, ScanOfAnUnreadableHubIsAnIoError) {
    ormalux::testing::TempDir dir;
    { std::ofstream(dir / "hub") << "not a folder"; }
    HubEnv env(std::nullopt, dir.path().string(), std::nullopt, std::nullopt);
    auto r = scan_hub_cache();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, CacheErrorCode::io);
    EXPECT_EQ(r.error().msg.rfind("read_dir failed: ", 0), 0u) << r.error().msg;
}

TEST(HfCache, DeleteRemovesOneRepositoryAndSeals) {
    ormalux::testing::TempDir dir, data;
    HubEnv env(std::nullopt, dir.path().string(), std::nullopt, std::nullopt);
    ormalux::testing::RecordingAppHandle app(data.path());
    fs::path hub = dir / "hub";
    make_repo(hub, "models--acme--tiny-llm", true);
    make_repo(hub, "models--acme--other", true);
    // A link inside the repository is removed, never followed.
    fs::create_directories(dir / "outside");
    { std::ofstream(dir / "outside" / "keep.txt") << "keep"; }
    fs::create_directory_symlink(dir / "outside", hub / "models--acme--tiny-llm" / "snapshots" / "abc123" / "out");

    struct Refusal {
        std::string model, repo;
        CacheError error;
    };
    // The model id is checked too: "A" is refused although its repository exists. The messages
    // quote the repository id untrimmed, with the blanks around acme. The last row is a valid id
    // without a folder, so it is not_found and not invalid input.
    std::vector<Refusal> refusals = {
        {"A", "acme/tiny-llm", {CacheErrorCode::invalid_input, "invalid model_id: A"}},
        {"tiny", "  acme  ", {CacheErrorCode::invalid_input, "invalid hf_repo_id:   acme  "}},
        {"tiny", "acme/..", {CacheErrorCode::invalid_input, "invalid hf_repo_id: acme/.."}},
        {"tiny", "acme\\x/y", {CacheErrorCode::invalid_input, "invalid hf_repo_id: acme\\x/y"}},
        {"tiny", "", {CacheErrorCode::invalid_input, "invalid hf_repo_id: "}},
        {"tiny", "acme/gone", {CacheErrorCode::not_found, ""}},
    };
    for (const auto& r : refusals) {
        auto got = delete_cached_repo(app, r.model, r.repo, "Tiny");
        ASSERT_FALSE(got) << r.repo;
        EXPECT_EQ(got.error(), r.error) << r.repo;
    }
    // not_found is written alone; every other code with its message.
    EXPECT_EQ(json::write_compact(CacheError{CacheErrorCode::not_found, "gone"}), R"({"code":"not_found"})");
    EXPECT_EQ(json::write_compact(CacheError{CacheErrorCode::io, "x"}), R"({"code":"io","msg":"x"})");
    // Refusals must leave no audit line. A day without a log may read as an error or as an empty
    // list, and both pass.
    auto none = ormalux::testing::today_audit_lines(data.path());
    EXPECT_TRUE(!none || none.value().empty());

    // Blanks and tabs around the id are trimmed before it is checked. Success here also shows that
    // the refused calls left the folder in place, since a missing one gives not_found.
    ASSERT_TRUE(delete_cached_repo(app, "tiny", "  acme/tiny-llm\t", "Tiny"));
    EXPECT_FALSE(fs::exists(hub / "models--acme--tiny-llm"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
    EXPECT_TRUE(fs::exists(hub / "models--acme--other"));
    auto ids = scan_hub_cache();
    EXPECT_EQ(ids.value(), (std::vector<std::string>{"acme/other"}));
    auto seals = ormalux::testing::today_audit_lines(data.path());
    ASSERT_TRUE(seals);
    // Six refusals and one deletion give exactly one line, so only a deletion that took place is
    // recorded.
    ASSERT_EQ(seals.value().size(), 1u);
    EXPECT_EQ(seals.value()[0].event_type, "audit.ai_runtime.model_hf_deleted");
    EXPECT_EQ(seals.value()[0].risk_tier, "medium");

    HubEnv unresolvable(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The repository is still on disk, but without a hub folder it cannot be reached. The code is
    // the same as for a scan, while the message is a different one.
    auto fail = delete_cached_repo(app, "tiny", "acme/other", "");
    EXPECT_EQ(fail.error(), (CacheError{CacheErrorCode::hf_home_unresolvable, "cannot resolve HF_HOME"}));
}
