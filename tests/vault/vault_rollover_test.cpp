/*
 * Checks two moves of vault files: the rollover, which takes earlier days from hot to cold, and
 * the migration, which splits the old single files into daily ones. A test pins the clock first,
 * because today's date decides where a file belongs, then lays out files, runs the step and looks
 * at what lies where. Several tests compare the whole tree, so an unexpected extra file fails them
 * too. The last migration tests also run the audit verification over the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "support/pinned_clock_vault.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"
#include "vault/vault_rollover.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kDayMs = 86400000;
// Noon keeps whole-day steps clear of midnight: one day more is 2026-02-01, 27 days less is
// 2026-01-04.
constexpr int64_t kJan31 = 1769860800000;  // 2026-01-31T12:00:00Z

// Both suites below are aliases of this one fixture, so their tests share the helpers but are
// reported under separate names.
class VaultFolder : public ormalux::testing::PinnedClockVault {
protected:
    void at(int64_t ms) { pin(ms); }
    // This hides the inherited put, so the call must be qualified or it would recurse without end.
    // The default text serves tests that care only about names.
    void put(const std::string& rel, const std::string& text = "x") const { PinnedClockVault::put(rel, text); }
    std::string get(const std::string& rel) { return read_file(dir / rel).value(); }
    // Every file under vault/, as relative paths.
    std::set<std::string> tree() {
        // Folders are left out, so an empty one goes unnoticed. The iterator throws if vault/ does
        // not exist; a test that expects no vault must ask fs::exists instead.
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir / "vault"))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir / "vault").string());
        return out;
    }
};

}  // namespace

using vault_rollover = VaultFolder;

TEST_F(vault_rollover, FirstStartCreatesHotAndTheChronoState) {
    at(kJan31);
    ASSERT_TRUE(vault::rollover_vaults_if_needed(dir.path()).ok());
    // No cold README yet: cold gets one in the next test, where files move there.
    EXPECT_EQ(tree(), (std::set<std::string>{"chrono_state.json", "hot/README.txt"}));
    EXPECT_EQ(get("vault/chrono_state.json"), "{\n  \"schema_version\": 1,\n  \"last_seen_date\": \"2026-01-31\"\n}");
    EXPECT_EQ(get("vault/hot/README.txt"), vault::kHotReadme);
}

TEST_F(vault_rollover, AcrossAMonthBoundaryEarlierDaysMoveToTheirMonth) {
    at(kJan31);
    ASSERT_TRUE(audit::seal_audit_event(dir.path(), {"audit.jan"}).ok());
    ASSERT_TRUE(audit::write_close_receipt(dir.path()).ok());
    put("vault/hot/interaction-log-2026-01-31.jsonl", "{}\n");
    put("vault/hot/audit-meta-2026-01-30.jsonl");
    put("vault/hot/audit-chain-2025-12-31.jsonl");
    // This name and the ".bak" one below do not have the exact form of a daily file, so they stay
    // in hot whatever the date.
    put("vault/hot/audit-chain-latest.jsonl");
    put("vault/hot/audit-chain-2026-01-05.jsonl.bak");
    put("vault/hot/audit-chain-2026-02-30.jsonl");  // accepted key, dated after the new today
    put("vault/hot/audit-chain-2026-02-31.jsonl");
    ASSERT_TRUE(vault::rollover_vaults_if_needed(dir.path()).ok());
    // Read while the file is still in hot, so that the moved copy can be compared with it byte for
    // byte.
    const std::string jan31_chain = get("vault/hot/audit-chain-2026-01-31.jsonl");

    at(kJan31 + kDayMs);                                                                           // 2026-02-01
    // The date in this state already equals the new today. If it were believed, the rollover would
    // stop at once; because the state is rejected as malformed, the files are moved.
    put("vault/chrono_state.json", "{\"schema_version\":300,\"last_seen_date\":\"2026-02-01\"}");  // malformed
    ASSERT_TRUE(vault::rollover_vaults_if_needed(dir.path()).ok());
    EXPECT_EQ(tree(), (std::set<std::string>{
                          "chrono_state.json",
                          "hot/close_receipt-2026-01-31.bin",  // receipts stay hot
                          "hot/audit-chain-latest.jsonl",
                          "hot/audit-chain-2026-01-05.jsonl.bak",
                          "hot/audit-chain-2026-02-30.jsonl",
                          "hot/audit-chain-2026-02-31.jsonl",
                          "cold/README.txt",
                          "cold/2026/01/audit-chain-2026-01-31.jsonl",
                          "cold/2026/01/audit-anchor-2026-01-31.bin",
                          "cold/2026/01/interaction-log-2026-01-31.jsonl",
                          "cold/2026/01/audit-meta-2026-01-30.jsonl",
                          "cold/2025/12/audit-chain-2025-12-31.jsonl",
                      }));
    EXPECT_EQ(get("vault/cold/2026/01/audit-chain-2026-01-31.jsonl"), jan31_chain);
    EXPECT_EQ(get("vault/cold/README.txt"), vault::kColdReadme);
    // The malformed state has been replaced by a readable one holding the new date, which is what
    // makes the next call stop early.
    EXPECT_EQ(vault::load_chrono_state(dir.path())->last_seen_date, "2026-02-01");

    // A later start the same day lists nothing, even with old files in hot.
    put("vault/hot/audit-chain-2026-01-02.jsonl");
    ASSERT_TRUE(vault::rollover_vaults_if_needed(dir.path()).ok());
    EXPECT_TRUE(fs::exists(dir / "vault/hot/audit-chain-2026-01-02.jsonl"));

    // Once the clock passes 2026-03-02 the later-dated files move too.
    at(kJan31 + 31 * kDayMs);
    ASSERT_TRUE(vault::rollover_vaults_if_needed(dir.path()).ok());
    // The clock now stands at 2026-03-03. Keys compare as text, so "2026-02-30" and "2026-02-31"
    // are earlier although no calendar has those days.
    EXPECT_TRUE(fs::exists(dir / "vault/cold/2026/02/audit-chain-2026-02-30.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "vault/cold/2026/02/audit-chain-2026-02-31.jsonl"));
}

TEST_F(vault_rollover, NeverReplacesAFileAlreadyInCold) {
    at(kJan31);
    put("vault/hot/audit-chain-2026-01-30.jsonl", "hot copy\n");
    put("vault/cold/2026/01/audit-chain-2026-01-30.jsonl", "cold original\n");
    put("vault/hot/audit-anchor-2026-01-30.bin", "anchor");
    // A name already taken in cold is no error: both copies stay where they are, the call succeeds
    // and the other file, the anchor, still moves.
    ASSERT_TRUE(vault::rollover_vaults_if_needed(dir.path()).ok());
    EXPECT_EQ(get("vault/cold/2026/01/audit-chain-2026-01-30.jsonl"), "cold original\n");
    EXPECT_EQ(get("vault/hot/audit-chain-2026-01-30.jsonl"), "hot copy\n");
    EXPECT_EQ(get("vault/cold/2026/01/audit-anchor-2026-01-30.bin"), "anchor");
}

using vault_migration = VaultFolder;

TEST_F(vault_migration, NothingHappensWithoutLegacyContent) {
    at(kJan31);
    ASSERT_TRUE(vault::migrate_legacy_vaults(dir.path()).ok());
    // With nothing to migrate, not even the vault folder is created.
    EXPECT_FALSE(fs::exists(dir / "vault"));
    // Empty legacy files (left by an older self-healing) are nothing to migrate.
    put("vault/audit-chain.jsonl", "");
    // White space alone counts as empty.
    put("vault/interaction-log.jsonl", "\n \n");
    put("vault/audit-anchor.bin", std::string(64, '0'));
    ASSERT_TRUE(vault::migrate_legacy_vaults(dir.path()).ok());
    // The files keep their names: without a migration there is no ".migrated" ending, and no
    // README or daily file appears.
    EXPECT_EQ(tree(), (std::set<std::string>{"audit-chain.jsonl", "interaction-log.jsonl", "audit-anchor.bin"}));
}

TEST_F(vault_migration, SplitsByDayAndMarksTheLegacyFiles) {
    at(kJan31 - 27 * kDayMs);  // today 2026-01-04
    // Noon on 2026-01-03; the next line is noon on 2026-01-04, the pinned today.
    const std::string jan3 = "{\"timestampMs\":1767441600000,\"n\":1}";
    const std::string jan4 = "{\"timestampMs\":1767528000000,\"n\":2}";
    // The text mixes padding, CRLF ends and a blank line with two stamps around the first
    // midnight: 86400000 falls on 1970-01-02 and 86399999 on 1970-01-01. Lines come out trimmed
    // with a plain line feed, and the blank one is dropped.
    put("vault/audit-chain.jsonl", "  " + jan3 + " \r\n\n" + jan4 + "\r\n" + "{\"timestampMs\": 5}\n" +
                                       "{\"timestampMs\":86400000}\n{\"timestampMs\":86399999}\nnot json\n");
    put("vault/audit-anchor.bin", std::string(64, 'f'));
    put("vault/interaction-log.jsonl", jan3 + "\n");
    ASSERT_TRUE(vault::migrate_legacy_vaults(dir.path()).ok());
    EXPECT_EQ(tree(), (std::set<std::string>{
                          "audit-chain.jsonl.migrated", "audit-anchor.bin.migrated", "interaction-log.jsonl.migrated",
                          "hot/README.txt", "cold/README.txt", "hot/audit-chain-2026-01-04.jsonl",
                          "hot/audit-anchor-2026-01-04.bin", "cold/2026/01/audit-chain-2026-01-03.jsonl",
                          "cold/1970/01/audit-chain-1970-01-02.jsonl", "cold/1970/01/audit-chain-1970-01-01.jsonl",
                          "cold/2026/01/interaction-log-2026-01-03.jsonl"}));
    EXPECT_EQ(get("vault/cold/2026/01/audit-chain-2026-01-03.jsonl"), jan3 + "\n");
    // Lines that yield no day go to today's file instead of being lost: the one with a space after
    // the colon and the one that is not JSON. They keep their order after the line that really
    // belongs to today.
    EXPECT_EQ(get("vault/hot/audit-chain-2026-01-04.jsonl"), jan4 + "\n{\"timestampMs\": 5}\nnot json\n");
    // The last legacy line, "not json", was given to today, and the anchor follows it.
    EXPECT_EQ(get("vault/hot/audit-anchor-2026-01-04.bin"), std::string(64, 'f'));
}

TEST_F(vault_migration, TodayAlreadySealedKeepsItsChainAndAnchor) {
    at(kJan31);
    auto sealed = audit::seal_audit_event(dir.path(), {"audit.today"});
    ASSERT_TRUE(sealed.ok());
    const std::string chain = get("vault/hot/audit-chain-2026-01-31.jsonl");
    // The first stamp falls on today, 2026-01-31, and the second on 2026-01-21, so one line meets
    // the sealed chain and the other gets a cold file of its own.
    put("vault/audit-chain.jsonl", "{\"timestampMs\":1769860000000,\"legacy\":1}\n{\"timestampMs\":1769000000000}\n");
    put("vault/audit-anchor.bin", std::string(64, 'e'));
    put("vault/audit-chain.jsonl.migrated", "an earlier migration");
    ASSERT_TRUE(vault::migrate_legacy_vaults(dir.path()).ok());
    // The sealed chain must stay byte for byte as it was, and the anchor must keep the hash of its
    // seal; the legacy anchor of "e" characters may not replace it. The verification at the end
    // depends on both.
    EXPECT_EQ(get("vault/hot/audit-chain-2026-01-31.jsonl"), chain);
    EXPECT_EQ(get("vault/hot/audit-anchor-2026-01-31.bin"), sealed->seal_hash);
    EXPECT_EQ(get("vault/audit-chain.jsonl.migrated"), "an earlier migration");
    // The plain ".migrated" name was taken, so a number is added and the earlier file survives.
    EXPECT_TRUE(fs::exists(dir / "vault/audit-chain.jsonl.migrated.1"));
    EXPECT_TRUE(fs::exists(dir / "vault/cold/2026/01/audit-chain-2026-01-21.jsonl"));
    EXPECT_TRUE(audit::verify_audit_vault(dir.path()).value());
}

TEST_F(vault_migration, LegacyAnchorGoesToTheDayOfTheLastLegacyLine) {
    at(kJan31);
    put("vault/audit-chain.jsonl", "{\"timestampMs\":1769000000000}\n");  // 2026-01-21
    // The line feed after the hash is not carried over: the daily anchor holds the 64 characters
    // alone.
    put("vault/audit-anchor.bin", std::string(64, 'a') + "\n");
    ASSERT_TRUE(vault::migrate_legacy_vaults(dir.path()).ok());
    EXPECT_EQ(get("vault/cold/2026/01/audit-anchor-2026-01-21.bin"), std::string(64, 'a'));
    // Today has no chain here, so an anchor filed under today would have nothing to match.
    EXPECT_FALSE(fs::exists(dir / "vault/hot/audit-anchor-2026-01-31.bin"));
    EXPECT_TRUE(audit::verify_audit_vault(dir.path()).value()) << "no false alarm for today";
}

TEST_F(vault_migration, YearTenThousandStopsBeforeAnyLegacyFileMoves) {
    at(kJan31);
    // The second stamp is the first millisecond of year 10000, whose key has eleven characters and
    // is refused as a cold path.
    put("vault/audit-chain.jsonl", "{\"timestampMs\":1767441600000}\n{\"timestampMs\":253402300800000}\n");
    auto r = vault::migrate_legacy_vaults(dir.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid date for cold path: 10000-01-01");
    // Keys compare as text, so "10000-01-01" sorts first and nothing was written.
    EXPECT_FALSE(fs::exists(dir / "vault/cold"));
    // The legacy file still has its old name, so a later run would find all of its lines again.
    EXPECT_TRUE(fs::exists(dir / "vault/audit-chain.jsonl"));
}
