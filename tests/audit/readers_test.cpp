/*
 * Seals audit events into a temporary data folder, or writes day files there by hand, then reads
 * them back through the chain and metadata readers and compares order, limits and exact bytes. The
 * fixture feeds the clock from its own field, so a test moves time by assigning it, and the day in
 * each file name follows from that. Current-day files lie under vault/hot, past days under
 * vault/cold/year/month. The privacy filter tests follow one payload from request to canonical
 * text, to its hash in the chain line, to the metadata entry that repeats it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "audit/chain_readers.h"
#include "audit/privacy_filter_seal.h"
#include "audit/seal.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Noon leaves twelve hours on either side, so offsets of a few milliseconds stay on 2026-01-05 and
// the file names spelled out below hold.
constexpr int64_t kNoon = 1767614400000;  // 2026-01-05T12:00:00Z

// Shared by two suites through aliases. The clock it installs is global to the process, so set-up
// and tear-down must stay paired.
class VaultReading : public ::testing::Test {
protected:
    // The lambda captures the fixture and reads the field at each call, so a later assignment
    // moves the clock without installing it again.
    void SetUp() override {
        set_clock_for_tests([this] { return now; });
    }
    // The installed clock points into this fixture and must be gone before the fixture is
    // destroyed.
    void TearDown() override { set_clock_for_tests(nullptr); }
    // Seals one event at the given time.
    SealReceipt seal_at(int64_t ms, const std::string& event) {
        // The time must be set first, because the seal takes its timestamp from the clock.
        now = ms;
        return audit::seal_audit_event(dir.path(), {event}).value();
    }
    // Event types alone are enough to compare order, since the tests give each sealed line its
    // own.
    std::vector<std::string> events(const std::vector<AuditLine>& lines) {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.event_type);
        return out;
    }
    // Tests that never move the clock therefore seal on 2026-01-05.
    int64_t now = kNoon;
    TempDir dir;
};

}  // namespace

using vault_readers = VaultReading;

// Lines are sealed out of time order: a at +1, b and c at +3, d at +2. Sorting newest first while
// keeping file order among equal times gives b, c, d, a.
TEST_F(vault_readers, TailIsNewestFirstStableAndPagesStrictlyBefore) {
    seal_at(kNoon + 1, "a");
    seal_at(kNoon + 3, "b");
    seal_at(kNoon + 3, "c");
    seal_at(kNoon + 2, "d");
    {
        // Adds a blank line, an object lacking fields, an array of the wrong shape and a cut-off
        // line. A reader must pass over them without failing the read.
        std::ofstream out(dir / "vault/hot/audit-chain-2026-01-05.jsonl", std::ios::app);
        out << "\n{\"schemaVersion\":1}\n[1,2]\n{\"trunc";
    }
    auto tail = [&](uint32_t limit, std::optional<u128> before) {
        return events(audit::audit_vault_read_tail(dir.path(), limit, before).value());
    };
    EXPECT_EQ(tail(1000, std::nullopt), (std::vector<std::string>{"b", "c", "d", "a"}));
    EXPECT_EQ(tail(2, std::nullopt), (std::vector<std::string>{"b", "c"}));
    // The bound is exclusive: b and c lie exactly at +3 and drop out, leaving d and a.
    EXPECT_EQ(tail(10, kNoon + 3), (std::vector<std::string>{"d", "a"}));
    // One above the cap is an error here, whereas the reader for a given date shortens the answer
    // instead.
    EXPECT_EQ(audit::audit_vault_read_tail(dir.path(), 1001, std::nullopt).error(),
              "Audit read limit 1001 exceeds hard cap of 1000");
    // A limit of zero succeeds with an empty list even for a folder that does not exist.
    EXPECT_TRUE(audit::audit_vault_read_tail("/nonexistent/\x01", 0, std::nullopt).value().empty());

    // A list answer repeats the stored lines byte for byte.
    std::string stored = read_file(dir / "vault/hot/audit-chain-2026-01-05.jsonl").value();
    // Parsing keeps file order, so the first entry is the first stored line and can be compared
    // with the text up to the first line feed.
    auto lines = audit::parse_audit_lines(stored);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(json::write_compact(std::vector<AuditLine>{lines[0], lines[1]}),
              "[" + stored.substr(0, stored.find('\n')) + "," + json::write_compact(lines[1]) + "]");
}

// Walks a whole day page by page, using the oldest time of each page as the bound of the next.
// 2500 lines make twelve pages of 200, one of 100, and an empty one that ends the loop.
TEST_F(vault_readers, PagingThroughADayOf2500Lines) {
    std::string text;
    AuditLine l;
    l.event_type = "e";
    for (int i = 0; i < 2500; ++i) {
        // Times run from 1000 to 2249 in pairs. A page of 200 holds 100 whole pairs, so the
        // exclusive bound never cuts a pair in two; an odd page size would lose the other half.
        l.timestamp_ms = 1000 + i / 2;  // two lines per millisecond
        l.seal_hash = std::to_string(i);
        text += json::write_compact(l) + "\n";
    }
    fs::create_directories(dir / "vault/cold/2025/12");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the first read.
    std::ofstream(dir / "vault/cold/2025/12/audit-chain-2025-12-30.jsonl") << text;
    size_t seen = 0;
    std::optional<u128> before;
    for (;;) {
        auto page = audit::vault_read_audit_tail_for_date(dir.path(), "2025-12-30", 200, before).value();
        if (page.empty()) break;
        seen += page.size();
        // The last entry is the oldest of the page: the first page ends at 2150 and the next
        // starts at 2149.
        before = page.back().timestamp_ms;
    }
    EXPECT_EQ(seen, 2500u);
    // A limit of 5000 is brought down to 1000 rather than refused.
    EXPECT_EQ(audit::vault_read_audit_tail_for_date(dir.path(), "2025-12-30", 5000, std::nullopt).value().size(),
              1000u);
    EXPECT_TRUE(audit::vault_read_audit_tail_for_date(dir.path(), "2025-12-30", 0, std::nullopt).value().empty());
    // The date is checked even when the limit asks for no lines; month 13 fails.
    EXPECT_EQ(audit::vault_read_audit_tail_for_date(dir.path(), "2025-13-30", 0, std::nullopt).error(),
              "Invalid date for cold path: 2025-13-30");
    // A valid day without a file is an empty answer, not an error.
    EXPECT_TRUE(audit::vault_read_audit_tail_for_date(dir.path(), "2025-12-29", 10, std::nullopt).value().empty());
}

TEST_F(vault_readers, RevealCreatesTheVaultAndOpensOnlyThatFolder) {
    ormalux::testing::RecordingOpener opener;
    ASSERT_TRUE(audit::reveal_audit_vault_dir(dir.path()).ok());
    EXPECT_TRUE(fs::is_directory(dir / "vault"));
    // Comparing the full list shows one opening, of the vault folder itself and not of a parent or
    // a file in it.
    EXPECT_EQ(opener.folders(), (std::vector<fs::path>{dir / "vault"}));
    opener.fail_with("No such file or directory");
    EXPECT_EQ(audit::reveal_audit_vault_dir(dir.path()).error(), "Failed to open Explorer: No such file or directory");
}

using vault_meta = VaultReading;

namespace {

// Fills the optional parts with values that are awkward to write canonically: a fraction, escapes,
// nested objects and keys out of order.
PrivacyFilterSealRequest full_request() {
    PrivacyFilterSealRequest r;
    r.event_type = "audit.ai_chat.send";
    r.profile_id = "p1";
    r.inference_model = "llama3:8b";
    r.scrubber_model = "ORMA_PII_BUILTIN_v1";
    r.route_destination = "anthropic";
    r.user_pii_bypass = false;
    r.injection_guard_model = "deberta";
    r.injection_verdict = "SAFE";
    // A float cannot hold 0.9 exactly; widened to double it prints as 0.8999999761581421, which
    // the payload test expects.
    r.injection_confidence = 0.9f;
    // Mixes a non-ASCII letter, a slash, quotes and a line feed, so that a difference in escaping
    // shows against the Python text.
    r.session_id = "s\u00e9/\"q\"\n";
    r.pii_count = 3;
    r.category_counts = std::map<std::string, uint32_t>{{"PHONE", 1}, {"EMAIL", 2}};
    r.active_layer_manifest = records::ActiveLayerManifest{{"global"}, {}, {}, "703b"};
    r.stages_executed = std::vector<std::string>{"web_search", "external"};
    // Keys are unsorted at two depths, and 1.0 must keep its fraction instead of becoming 1.
    r.web_search_payload = json::parse(R"({"z":[3,{"b":1,"a":true}],"a":null,"m":1.0})").value();
    r.risk_tier = "medium";
    return r;
}

// python3's json.dumps with sorted keys and no blanks: an outside oracle for
// the canonical payload text.
std::string python_canonical(const std::string& json_text) {
    // The text goes through a file, so its quotes and line feeds never meet the shell's quoting.
    TempDir tmp;
    std::ofstream(tmp / "in.json", std::ios::binary) << json_text;
    std::string cmd =
        "python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); "
        "sys.stdout.write(json.dumps(v, sort_keys=True, separators=(\",\",\":\"), ensure_ascii=False))' " +
        (tmp / "in.json").string();
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The loop has read to the end of the output; closing then waits for the interpreter to
    // finish.
    pclose(p);
    return out;
}

}  // namespace

TEST_F(vault_meta, PayloadTextIsCanonicalAndHashedIntoTheLine) {
    PrivacyFilterSealRequest r = full_request();
    std::string text = json::write_compact(audit::privacy_filter_payload(r));
    // Text that is already canonical comes back unchanged from loading and dumping, so equality
    // proves key order, spacing, escapes and number form together.
    EXPECT_EQ(text, python_canonical(text));
    EXPECT_TRUE(text.starts_with(
        R"({"activeLayerManifest":{"activeLayers":["global"],"disabledCategories":[],"enabledParserOverlays":[],)"));
    EXPECT_NE(text.find("\"injectionConfidence\":0.8999999761581421,"), std::string::npos);
    EXPECT_NE(text.find(R"("webSearchPayload":{"a":null,"m":1.0,"z":[3,{"a":true,"b":1}]})"), std::string::npos);
    // Event type, profile and risk tier are set in the request but must stay out of the payload.
    // The search is for plain substrings, so a name at any depth would fail.
    for (const char* absent : {"eventType", "profileId", "riskTier", "approved", "authenticatorHash"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    SealReceipt receipt = audit::privacy_filter_seal_event(dir.path(), r).value();
    EXPECT_EQ(receipt.payload_hash, sha256_hex(text));
    // The role is hashed along with the name, so one name used as model and as route gives two
    // different hashes. The profile id below is hashed bare.
    EXPECT_EQ(receipt.active_model_hash, sha256_hex("inference:llama3:8b"));
    EXPECT_EQ(receipt.route_model_hash, sha256_hex("route:anthropic"));
    EXPECT_EQ(receipt.authenticator_hash, sha256_hex("p1"));

    auto entries = audit::vault_read_meta_for_date(dir.path(), "2026-01-05").value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].seal_hash, receipt.seal_hash);
    // Writing the payload again after reading must give the same bytes, or the entry could no
    // longer be matched to the hash in its chain line.
    EXPECT_EQ(sha256_hex(json::write_compact(entries[0].payload)), receipt.payload_hash);
    EXPECT_EQ(read_file(dir / "vault/hot/audit-meta-2026-01-05.jsonl").value(),
              "{\"sealHash\":\"" + receipt.seal_hash + "\",\"payload\":" + text + "}\n");
}

// A key without a usable value is left out rather than written as null, while the bypass flag is
// written even when false.
TEST_F(vault_meta, GuardOffLeavesTheInjectionKeysOut) {
    PrivacyFilterSealRequest r;
    r.inference_model = "m";
    r.scrubber_model = "s";
    r.route_destination = "local";
    r.injection_guard_model = "deberta";
    EXPECT_EQ(
        json::write_compact(audit::privacy_filter_payload(r)),
        R"({"inferenceModel":"m","injectionGuardModel":"deberta","routeDestination":"local","scrubberModel":"s","userPiiBypass":false})");
    r.injection_confidence = 1.0f;
    EXPECT_NE(json::write_compact(audit::privacy_filter_payload(r)).find("\"injectionConfidence\":1.0,"),
              std::string::npos);
    // JSON has no form for infinity, so the key is dropped.
    r.injection_confidence = std::numeric_limits<float>::infinity();
    EXPECT_EQ(json::write_compact(audit::privacy_filter_payload(r)).find("injectionConfidence"), std::string::npos);
    // The off value outweighs the rest: a verdict and a confidence are set, yet none of the three
    // injection keys is written.
    r.injection_guard_model = std::string(audit::kInjectionGuardOff);
    r.injection_verdict = "INJECTION_DETECTED";
    r.injection_confidence = 0.5f;
    EXPECT_EQ(json::write_compact(audit::privacy_filter_payload(r)),
              R"({"inferenceModel":"m","routeDestination":"local","scrubberModel":"s","userPiiBypass":false})");
}

TEST_F(vault_meta, MetadataGoesToTheSealsDayAndASealWithoutItIsNotAnswered) {
    // A folder where the metadata file belongs: the seal answers that, and
    // its chain line is taken back.
    fs::create_directories(dir / "vault/hot/audit-meta-2026-01-05.jsonl");
    auto r = audit::privacy_filter_seal_event(dir.path(), full_request());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to store audit metadata: Is a directory");
    // The chain file stays but is empty again, so no line refers to metadata that was never
    // stored.
    EXPECT_EQ(read_file(dir / "vault/hot/audit-chain-2026-01-05.jsonl").value(), "");
    fs::remove(dir / "vault/hot/audit-meta-2026-01-05.jsonl");
    // The same request succeeds once the folder is gone, so the failed attempt left nothing in the
    // way.
    ASSERT_TRUE(audit::privacy_filter_seal_event(dir.path(), full_request()));

    fs::create_directories(dir / "vault/cold/2026/01");
    // Two of these lines count. A null payload is a value, and an array is read in field order;
    // the blank line, the doubled key, the missing seal hash and the plain text are passed over.
    std::ofstream(dir / "vault/cold/2026/01/audit-meta-2026-01-04.jsonl")
        << "{\"sealHash\":\"a\",\"payload\":null}\n\n{\"sealHash\":\"b\",\"sealHash\":\"c\",\"payload\":1}\n"
        << "{\"payload\":2}\n[\"d\",{\"k\":[1]}]\nnot json\n";
    auto entries = audit::vault_read_meta_for_date(dir.path(), "2026-01-04").value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (AuditMetaEntry{"a", json::Value()}));
    EXPECT_EQ(entries[1].seal_hash, "d");
    EXPECT_EQ(json::write_compact(entries),
              R"([{"sealHash":"a","payload":null},{"sealHash":"d","payload":{"k":[1]}}])");
    EXPECT_TRUE(audit::vault_read_meta_for_date(dir.path(), "2026-01-03").value().empty());
    // The day must be digits as well as the month; a stray letter is refused, unlike the valid but
    // absent day above.
    EXPECT_EQ(audit::vault_read_meta_for_date(dir.path(), "2026-01-3x").error(),
              "Invalid date for cold path: 2026-01-3x");
}
