// The hub client's downloads against the fake hub: what it checks of a blob it
// fetches or finds in the cache, and when it gives up a download that hardly
// moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "fakes/fake_hub.h"
#include "services/hf_hub/hub_client.h"
#include "support/env_var.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"

using namespace ormalux;
using namespace ormalux::services::hf_hub;
using ormalux::testing::EnvVar;
using ormalux::testing::FakeHub;
using ormalux::testing::HubFault;
using ormalux::testing::HubFile;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Fetches single files from a fake hub into a temporary cache, then lists the blobs folder to see
// what was kept. Every case builds its own HubFixture, which sets the environment before
// download() creates the client from it. Faults set on the fake make it send wrong bytes or send
// slowly, and SteppingClock moves time on, so the minute in the speed rule need not really pass.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kRepo = "acme/tiny-llm";

// The order of the members matters: hf_home is built from home.path(), so home has to come first,
// and it is also destroyed last. HF_HUB_CACHE gets no value, because blobs() expects the cache
// under HF_HOME/hub.
struct HubFixture {
    HubFixture() : hf_home("HF_HOME", home.path().string()), hub_cache("HF_HUB_CACHE", std::nullopt) {}
    TempDir home;
    EnvVar hf_home, hub_cache;
    FakeHub hub;
    // The folder name is kRepo with "models--" in front and "--" for the slash, so the two must
    // change together.
    fs::path blobs() const { return home.path() / "hub" / "models--acme--tiny-llm" / "blobs"; }
    std::vector<std::string> blob_names() const {
        std::vector<std::string> out;
        // With an error code a missing folder gives an empty list instead of an exception, which
        // suits a download refused before anything was stored.
        std::error_code ec;
        for (fs::directory_iterator it(blobs(), ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make comparisons
        // stable.
        std::sort(out.begin(), out.end());
        return out;
    }
    Result<fs::path, HubFailure> download(const std::string& path) {
        auto client = HubClient::from_environment(hub.endpoints(), std::nullopt);
        EXPECT_TRUE(client) << client.error();
        SnapshotWriter snapshot(*client, kRepo, kSha);
        return snapshot.download(path, {}, {});
    }
};

// The clock moves on by `step_ms` at every reading, for the scope.
struct SteppingClock {
    explicit SteppingClock(int64_t step_ms) {
        // fetch_add returns the old value, so the step is added again to return the new one: with
        // 5'000 the first reading is 1'700'000'005'000. The callback holds `this`, so the
        // destructor has to take it out before `at` is gone.
        set_clock_for_tests([this, step_ms] { return at.fetch_add(step_ms) + step_ms; });
    }
    ~SteppingClock() { set_clock_for_tests(nullptr); }
    std::atomic<int64_t> at{1'700'000'000'000};
};

// The cache names an LFS blob by its SHA-256 and a small file by its git SHA-1, so both digests
// need a case.
std::string name_of(const HubFile& f) { return f.lfs ? FakeHub::sha256_of(f) : FakeHub::git_sha1_of(f); }

}  // namespace

TEST(HubClient, ABlobWhoseBytesDifferFromItsNameIsRefusedAndNotKept) {
    const HubFile small{"config.json", R"({"hidden":8})"};
    const HubFile lfs{"model.safetensors", std::string(4096, 'w'), 8, true};
    for (const HubFile& f : {small, lfs}) {
        HubFixture fx;
        fx.hub.add_repo(kRepo, kSha, {f});
        fx.hub.set_fault(kRepo, f.path, HubFault::WrongDigest);
        auto got = fx.download(f.path);
        ASSERT_FALSE(got) << f.path;
        EXPECT_EQ(got.error().kind, HubFailure::Kind::Checksum) << f.path;
        EXPECT_NE(got.error().text.find("differs from the hub's"), std::string::npos) << got.error().text;
        // The list holds every entry in the folder, so a leftover partial file would fail this
        // too.
        EXPECT_EQ(fx.blob_names(), std::vector<std::string>{}) << f.path;
    }
}

TEST(HubClient, ACachedBlobIsUsedOnlyWhenItsDigestMatchesItsName) {
    struct Case {
        const char* name;
        HubFile file;
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"intact small file", {"config.json", R"({"hidden":8})"}, false},
        {"damaged small file", {"config.json", R"({"hidden":8})"}, true},
        {"intact LFS blob", {"model.safetensors", std::string(4096, 'w'), 8, true}, false},
        {"damaged LFS blob", {"model.safetensors", std::string(4096, 'w'), 8, true}, true},
    };
    for (const auto& c : cases) {
        HubFixture fx;
        fx.hub.add_repo(kRepo, kSha, {c.file});
        std::string bytes;
        for (uint64_t i = 0; i < c.file.repeat; ++i) bytes += c.file.block;
        std::string stored = bytes;
        // A check of the size alone would accept this copy; only the digest tells it apart.
        if (c.damaged) stored[stored.size() / 2] ^= 0x20;  // same size, one bit off
        fs::create_directories(fx.blobs());
        // The name comes from the intact file, so a damaged copy sits under a digest it does not
        // have.
        ASSERT_TRUE(write_file_atomic(fx.blobs() / name_of(c.file), stored));

        auto got = fx.download(c.file.path);
        ASSERT_TRUE(got) << c.name << ": " << got.error().text;
        EXPECT_EQ(read_file(fx.blobs() / name_of(c.file)).value(), bytes) << c.name;
        EXPECT_EQ(fx.blob_names(), std::vector<std::string>{name_of(c.file)}) << c.name;
        // The body was asked for only when the cached copy was damaged (an
        // LFS blob's body comes from the CDN host, a small file's from the hub).
        size_t bodies = c.file.lfs ? fx.hub.cdn_downloads() : fx.hub.hub().requests().size() - 1;
        // A small file costs one hub request even when the cache serves it, hence the 1 taken off
        // above: two requests mean one body, one request means none.
        EXPECT_EQ(bodies, c.damaged ? 1u : 0u) << c.name;
    }
}

TEST(HubClient, ADownloadUnderOneKibPerSecondForAMinuteIsGivenUp) {
    struct Case {
        const char* name;
        HubFile file;  // sent one `block` at a time
        int64_t ms_per_reading;
        bool given_up;
    };
    // The limit amounts to 61,440 bytes in 60 s. At one clock reading per block, the slow cases
    // get about 12 bytes in that time, while the last gets 4 KiB a second. Its 100 blocks also
    // take longer than a minute, so it passes by its speed and not by ending early.
    const std::vector<Case> cases = {
        {"a byte every 5 s", {"model.safetensors", "x", 200, true}, 5'000, true},
        {"a byte every 5 s, small file", {"config.json", "x", 200}, 5'000, true},
        {"4 KiB every second", {"model.safetensors", std::string(4096, 'y'), 100, true}, 1'000, false},
    };
    for (const auto& c : cases) {
        HubFixture fx;
        fx.hub.add_repo(kRepo, kSha, {c.file});
        fx.hub.set_fault(kRepo, c.file.path, HubFault::Trickle);
        SteppingClock clock(c.ms_per_reading);
        auto got = fx.download(c.file.path);
        if (!c.given_up) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().text;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, HubFailure::Kind::Transport) << c.name;
        EXPECT_EQ(got.error().text, "download of " + c.file.path + " slower than 1 KiB/s for 60 s") << c.name;
        EXPECT_EQ(fx.blob_names(), std::vector<std::string>{}) << c.name;
    }
}
