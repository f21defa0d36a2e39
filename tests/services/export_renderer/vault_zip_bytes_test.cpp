// The month ZIP's bytes, pinned: a month whose every field is fixed (no host
// name, no clock reading) is exported with a fixed version and the archive's
// SHA-256 is held against the one this export has always written, once with
// the standard fonts alone and once with the Liberation faces embedded. The
// month has a verified day across pages, a tampered one, one without anchor,
// one still in the hot tier, characters outside ASCII and interaction-log days
// with long turns.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "audit/seal.h"

#include "services/export_renderer/vault_exports.h"
#include "support/pdf_tools.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"

namespace ormalux::services::export_renderer {
namespace {

namespace fs = std::filesystem;
using ormalux::testing::cold_file;
using ormalux::testing::quoted;
using ormalux::testing::run_command;
using ormalux::testing::write_bytes;

constexpr int64_t kJanuary1 = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
constexpr int64_t kDayMs = 86'400'000;

// `lines` chain lines of January `day`, sealed by the seal's own rule from
// fixed fields, one second apart; the last seal is the day's anchor.
std::string chain_day(int day, int lines, const std::string& event) {
    AuditLine l;
    l.device_hash = sha256_hex("device");
    l.authenticator_hash = sha256_hex("local-unknown");
    l.active_model_hash = sha256_hex("model:none");
    l.route_model_hash = sha256_hex("route:local");
    l.payload_hash = sha256_hex("{}");
    l.previous_hash = std::string(64, '0');
    std::string text;
    for (int i = 0; i < lines; ++i) {
        l.event_type = event + "_" + std::to_string(i);
        l.risk_tier = i % 3 ? "low" : "high";
        l.approved = i % 4 != 1;
        l.timestamp_ms = static_cast<u128>(kJanuary1 + (day - 1) * kDayMs + i * 1000);
        l.timestamp_hash = audit::timestamp_hash(l.timestamp_ms);
        l.seal_hash = audit::compute_seal_hash(l);
        text += json::write_compact(l) + "\n";
        l.previous_hash = l.seal_hash;
    }
    return text;
}

std::string last_seal(const std::string& chain) {
    size_t at = chain.rfind("\"sealHash\":\"");
    return chain.substr(at + 12, 64);
}

std::string date_of(int day) { return "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day); }

class vault_zip_bytes : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path& d = dir.path();
        struct Day {
            int day, lines;
            const char* event;
            bool anchored;
        };
        for (const Day& day :
             {Day{2, 130, "audit.inference.started", true}, Day{3, 5, "audit.ai_chat.send", true},
              Day{5, 3, "audit.vault.opened", false}, Day{7, 4, "audit.caf\xC3\xA9.\xF0\x9F\x94\x92", true}}) {
            const std::string chain = chain_day(day.day, day.lines, day.event);
            write_bytes(cold_file(d, "audit-chain-", date_of(day.day)), chain);
            if (day.anchored) write_bytes(cold_file(d, "audit-anchor-", date_of(day.day)), last_seal(chain));
        }
        // The 3rd: a sealed field changed afterwards.
        const fs::path tampered = cold_file(d, "audit-chain-", date_of(3));
        std::string text = read_file(tampered).value();
        text.replace(text.find("audit.ai_chat.send_2"), 20, "audit.ai_chat.SEND_2");
        write_bytes(tampered, text);
        // The 31st: still in the hot tier after midnight.
        const std::string last = chain_day(31, 2, "audit.shutdown.closed");
        write_bytes(vault::hot_file(d, vault::kAuditChain, date_of(31)), last);
        write_bytes(vault::hot_file(d, vault::kAuditAnchor, date_of(31)), last_seal(last));
        for (int day : {2, 9, 10}) {
            std::string log;
            for (int i = 0; i < 12; ++i) {
                log += R"({"sessionId":"s_0001_abcdefgh","direction":")" +
                       std::string(i % 2 ? "local_to_user" : "user_to_local") + R"(","timestampMs":)" +
                       std::to_string(kJanuary1 + (day - 1) * kDayMs + i * 60'000) + R"(,"durationMs":)" +
                       std::to_string(100 + i) + R"(,"tokenCount":)" + std::to_string(7 * i) + R"(,"content":"turn )" +
                       std::to_string(i) + " of " + date_of(day) + ": " +
                       std::string(static_cast<size_t>(40 * i), 'w') + " \xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\"}\n";
            }
            write_bytes(cold_file(d, "interaction-log-", date_of(day)), log);
        }
        set_clock_for_tests([] { return int64_t{1'769'904'600'000}; });  // 2026-02-01 00:10
    }
    void TearDown() override { set_clock_for_tests(nullptr); }

    // The archive's SHA-256 and its size, exported with `library`.
    std::pair<std::string, uint64_t> exported(const pdf::FontLibrary& library) {
        const fs::path dest = out.path() / "month.zip";
        app.set_save_path(dest);
        auto zip = export_vault_zip(app, "2026-01", library, "1.0.1");
        EXPECT_TRUE(zip.ok()) << zip.error();
        if (!zip.ok()) return {};
        EXPECT_EQ(zip->vault_a_entries, 144u);
        EXPECT_EQ(zip->vault_b_entries, 36u);
        EXPECT_EQ(zip->day_count, 5u);
        EXPECT_EQ(zip->bytes_written, fs::file_size(dest));
        const std::string bytes = read_file(dest).value();
        EXPECT_EQ(zip->manifest_sha256, sha256_hex(bytes));
        EXPECT_EQ(run_command("unzip -tq " + quoted(dest)).status, 0);
        return {sha256_hex(bytes), bytes.size()};
    }

    ormalux::testing::TempDir dir, out, fonts;
    ormalux::testing::RecordingAppHandle app{dir.path()};
};

TEST_F(vault_zip_bytes, WithTheStandardFontsTheArchiveIsTheOneAlwaysWritten) {
    auto none = pdf::FontLibrary::folder(fonts.path() / "none");
    EXPECT_EQ(exported(*none), (std::pair<std::string, uint64_t>{
                                   "b41281fcd7e182797d8c011de6b8359224d95012f24312ce1f7b5cca8a9a5ed3", 16123}));
}

// The faces are the system's own files; the pin holds for the faces it was
// made with, which the font file's digest names.
TEST_F(vault_zip_bytes, WithEmbeddedFacesTheArchiveIsTheOneAlwaysWritten) {
    const fs::path liberation = "/usr/share/fonts/truetype/liberation2";
    const std::pair<const char*, const char*> faces[] = {
        {"LiberationSans-Regular.ttf", "8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d"},
        {"LiberationSans-Bold.ttf", "ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4"},
        {"LiberationMono-Regular.ttf", "6b3809450cf6253b36d157198dc15004a5fbade9abad5543c377feb7bb29139c"}};
    for (const auto& [file, digest] : faces) {
        auto bytes = read_file(liberation / file);
        if (!bytes || sha256_hex(*bytes) != digest)
            GTEST_SKIP() << file << " is not the face the bytes were pinned with";
        write_bytes(fonts.path() / file, *bytes);
    }
    auto library = pdf::FontLibrary::folder(fonts.path());
    EXPECT_EQ(exported(*library), (std::pair<std::string, uint64_t>{
                                      "ba4c5bddd7ce8106e4e61fed52e04298028c76b0e75d3f349b5268a1ac69431f", 858856}));
}

// A failure midway, after the archive's first bytes are written: the file at
// the destination is the one from before, and nothing is left beside it.
TEST_F(vault_zip_bytes, AFailureMidwayLeavesTheDestinationAsItWas) {
    auto none = pdf::FontLibrary::folder(fonts.path() / "none");
    const fs::path dest = out.path() / "month.zip";
    write_bytes(dest, "the archive of an earlier export");
    app.set_save_path(dest);
    const fs::path last_day = vault::hot_file(dir.path(), vault::kAuditChain, date_of(31));
    const std::string last_chain = read_file(last_day).value();
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::function<void()> undo;
        std::string error;
    } cases[] = {
        {"the last day unreadable", [&] { write_bytes(last_day, "{\"a\":\"\xff\"}\n"); },
         [&] { write_bytes(last_day, last_chain); },
         "Failed to read audit chain for 2026-01-31: stream did not contain valid UTF-8"},
        // Files may grow to 4 KB and no more: the archive's writes past
        // that fail, as on a full disk.
        {"the disk full",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit lim{4096, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &lim);
         },
         [] {
             rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &lim);
         },
         "File too large"},
    };
    for (const Case& c : cases) {
        c.fault();
        auto zip = export_vault_zip(app, "2026-01", *none, "1.0.1");
        c.undo();
        ASSERT_FALSE(zip.ok()) << c.name;
        EXPECT_NE(zip.error().find(c.error), std::string::npos) << c.name << ": " << zip.error();
        EXPECT_EQ(read_file(dest).value(), "the archive of an earlier export") << c.name;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out.path())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"month.zip"}) << c.name;
    }
}

}  // namespace
}  // namespace ormalux::services::export_renderer
