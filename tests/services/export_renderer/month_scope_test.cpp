// The month scope and each day's chain re-check, on chains written by the
// real audit writer and filed by the real rollover.
#include "services/export_renderer/month_scope.h"

#include <gtest/gtest.h>

#include "audit/chain_readers.h"
#include "services/export_renderer/audit_pdf_batch.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/files.h"
#include "util/hash.h"

namespace ormalux::services::export_renderer {
namespace {

namespace fs = std::filesystem;
using ormalux::testing::cold_file;

TEST(export_vault_month_key, Rule) {
    // White space around the key is trimmed before the check, and the trimmed key is what comes
    // back.
    EXPECT_EQ(validate_month_key(" 2025-11\t").value(), "2025-11");
    // The year has no lower limit: four digits are enough, while the month must lie between 01 and
    // 12.
    EXPECT_EQ(validate_month_key("0000-01").value(), "0000-01");
    // "+202-11" has the right length and its dash in the right place, so it passes a check of the
    // shape alone and fails because a plus sign is no digit. The error quotes the key after
    // trimming.
    for (const char* bad : {"2025-1", "2025-13", "2025-00", "25-11", "2025/11", "2025-11-01", "+202-11", ""}) {
        auto r = validate_month_key(std::string("  ") + bad + " ");
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), std::string("Invalid month_key (expected YYYY-MM): ") + bad);
    }
    EXPECT_EQ(month_label("2025-11"), "November 2025");
    EXPECT_EQ(month_label("2025-03"), "March 2025");
    // A key without a valid month comes back unchanged instead of raising an error.
    EXPECT_EQ(month_label("2025-13"), "2025-13");
    EXPECT_EQ(unix_secs_to_datetime_text(0), "1970-01-01T00:00:00");
    EXPECT_EQ(unix_secs_to_datetime_text(1'700'000'000), "2023-11-14T22:13:20");
    EXPECT_EQ(zero_hash_text(), std::string(64, '0'));
}

// Every day the reader gives, in order, and the digest of what it read.
struct Scanned {
    std::vector<MonthAuditDay> days;
    uint64_t total_entries = 0;
    bool chain_ok = true;  // at least one day, and every day verified
    std::string digest;
};

// Drives the reader as an export does: one day at a time until it gives an empty optional. A day
// that cannot be read ends the scan with its error, and the days gathered before it are dropped.
Result<Scanned> scan_month(const fs::path& data_dir, std::vector<std::string> dates) {
    MonthAuditReader reader(data_dir, std::move(dates));
    Scanned scan;
    for (;;) {
        ORMA_ASSIGN_OR_RETURN(std::optional<MonthAuditDay> day, reader.next());
        if (!day) break;
        // Both fields are read before the day is moved into the list, since the moved object may
        // no longer be relied on.
        scan.total_entries += day->entry_count;
        scan.chain_ok = scan.chain_ok && day->status == DayChainStatus::Verified;
        scan.days.push_back(std::move(*day));
    }
    // The flag starts true and is lowered in the loop, so a scan without days would otherwise
    // count as verified.
    scan.chain_ok = scan.chain_ok && !scan.days.empty();
    // Taken after the last day, when the digest covers everything that was read.
    scan.digest = reader.digest();
    return scan;
}

// January 2026: a verified day, a tampered one, one without anchor, one of
// junk lines, all in the cold tier; the 31st sealed just before midnight and
// still in the hot tier; and a December day beside the month.
class export_vault_month_scan : public ::testing::Test {
protected:
    // The order of the calls is what files the days: each start_up_at runs at the time of the next
    // day and moves the earlier one to the cold tier before new entries are sealed. No start
    // follows the last seal, which is why the 31st stays hot.
    void SetUp() override {
        using namespace ormalux::testing;
        const fs::path& d = dir.path();
        seal_day(d, 1'767'182'400'000, 1);  // 2025-12-31
        start_up_at(d, 1'767'434'400'000);
        seal_day(d, 1'767'434'400'000, 3);  // 2026-01-03
        start_up_at(d, 1'767'520'800'000);
        seal_day(d, 1'767'520'800'000, 2);  // 2026-01-04
        start_up_at(d, 1'767'607'200'000);
        seal_day(d, 1'767'607'200'000, 2);  // 2026-01-05
        start_up_at(d, 1'767'693'600'000);
        seal_day(d, 1'767'693'600'000, 1);  // 2026-01-06
        start_up_at(d, 1'769'903'940'000);
        seal_day(d, 1'769'903'940'000, 2);                               // 2026-01-31 23:59
        // Ten minutes into February the 31st is no longer today, though its file has not moved. A
        // search of the cold tier alone would miss it.
        set_clock_for_tests([] { return int64_t{1'769'904'600'000}; });  // 2026-02-01 00:10, no restart since

        // 01-04: one sealed field changed afterwards.
        fs::path tampered = cold_file(d, "audit-chain-", "2026-01-04");
        std::string text = read_file(tampered).value();
        // The 18 characters are replaced by 18 others that differ in letter case alone. The line
        // stays valid JSON, so the day still counts two entries and just its hashes give the
        // change away.
        text.replace(text.find("audit.test.event_1"), 18, "audit.test.EVENT_1");
        ASSERT_TRUE(write_file_atomic(tampered, text).ok());
        // 01-05: the anchor is gone.
        fs::remove(cold_file(d, "audit-anchor-", "2026-01-05"));
        // 01-06: junk that the writer never wrote, kept with blank lines.
        ASSERT_TRUE(write_file_atomic(cold_file(d, "audit-chain-", "2026-01-06"), "\n{not json}\n\n").ok());
    }
    void TearDown() override { set_clock_for_tests(nullptr); }
    ormalux::testing::TempDir dir;
};

TEST_F(export_vault_month_scan, EveryDayOfTheMonthWithItsStatus) {
    // The December day lies in the same store and has to stay out of the list, which comes back in
    // ascending order.
    auto dates = month_scope_dates(dir.path(), "audit-chain-", "2026-01");
    ASSERT_TRUE(dates.ok());
    EXPECT_EQ(*dates, (std::vector<std::string>{"2026-01-03", "2026-01-04", "2026-01-05", "2026-01-06", "2026-01-31"}));
    auto scan = scan_month(dir.path(), *dates);
    ASSERT_TRUE(scan.ok()) << scan.error();
    struct Want {
        const char* date;
        size_t entries;
        DayChainStatus status;
    } want[] = {
        {"2026-01-03", 3, DayChainStatus::Verified},   {"2026-01-04", 2, DayChainStatus::Tampered},
        {"2026-01-05", 2, DayChainStatus::Unanchored}, {"2026-01-06", 0, DayChainStatus::Tampered},
        {"2026-01-31", 2, DayChainStatus::Verified},  // past midnight, still hot: found
    };
    ASSERT_EQ(scan->days.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(scan->days[i].date, want[i].date);
        EXPECT_EQ(scan->days[i].entries.size(), want[i].entries) << want[i].date;
        EXPECT_EQ(scan->days[i].status, want[i].status) << want[i].date;
    }
    // 3 + 2 + 2 + 0 + 2, with the tampered and unanchored days counted like the others.
    EXPECT_EQ(scan->total_entries, 9u);
    EXPECT_FALSE(scan->chain_ok);
    // The text counts the 4th and the 6th. The unanchored 5th lowers chain_ok but is not among the
    // tampered days.
    EXPECT_EQ(month_integrity_text(scan->days, scan->chain_ok), "PARTIAL (2 day(s) tampered)");

    // The digest covers every file read, whole, in date order.
    std::string concatenated;
    for (const char* date : {"2026-01-03", "2026-01-04", "2026-01-05", "2026-01-06"}) {
        concatenated += read_file(cold_file(dir.path(), "audit-chain-", date)).value();
    }
    concatenated += read_file(dir.path() / "vault" / "hot" / "audit-chain-2026-01-31.jsonl").value();
    EXPECT_EQ(scan->digest, sha256_hex(concatenated));
}

// More days than are read side by side: each day still comes in the order
// asked for, and so does its text in the digest's bytes.
TEST_F(export_vault_month_scan, ManyDaysKeepTheOrderAskedFor) {
    const std::vector<std::string> once = {"2026-01-03", "2026-01-04", "2026-01-05", "2026-01-06", "2026-01-31"};
    std::vector<std::string> dates;
    // Four rounds of five days make twenty requests. The repeats are kept, and each one is read
    // and hashed again.
    for (int round = 0; round < 4; ++round) dates.insert(dates.end(), once.begin(), once.end());
    auto scan = scan_month(dir.path(), dates);
    ASSERT_TRUE(scan.ok()) << scan.error();
    ASSERT_EQ(scan->days.size(), dates.size());
    std::string concatenated;
    for (size_t i = 0; i < dates.size(); ++i) {
        EXPECT_EQ(scan->days[i].date, dates[i]) << i;
        // The 31st is the one day without a cold file, so its text comes from the hot tier.
        const fs::path cold = cold_file(dir.path(), "audit-chain-", dates[i]);
        concatenated +=
            read_file(fs::exists(cold) ? cold : dir.path() / "vault" / "hot" / ("audit-chain-" + dates[i] + ".jsonl"))
                .value();
    }
    EXPECT_EQ(scan->total_entries, 4 * 9u);
    EXPECT_EQ(scan->digest, sha256_hex(concatenated));
}

// Of two days that cannot be read, the earlier is the one named.
TEST_F(export_vault_month_scan, TheFirstUnreadableDayIsNamed) {
    // The byte 0xFF cannot occur in UTF-8, so both days fail to read. The 4th is reported
    // whichever of the two reads ends first.
    for (const char* date : {"2026-01-04", "2026-01-06"})
        ASSERT_TRUE(write_file_atomic(cold_file(dir.path(), "audit-chain-", date), "{\"a\":\"\xff\"}\n").ok());
    auto scan = scan_month(dir.path(), {"2026-01-03", "2026-01-04", "2026-01-05", "2026-01-06"});
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error(), "Failed to read audit chain for 2026-01-04: stream did not contain valid UTF-8");
}

TEST_F(export_vault_month_scan, AnchorsAreComparedTrimmed) {
    const fs::path anchor = cold_file(dir.path(), "audit-anchor-", "2026-01-03");
    // Kept before the loop, because each case overwrites the anchor file.
    const std::string value = read_file(anchor).value();
    const std::string chain = read_file(cold_file(dir.path(), "audit-chain-", "2026-01-03")).value();
    // An empty anchor is tampered, unlike a missing one, which makes the day unanchored.
    // Sixty-four zeros do not pass either, as the chain has entries.
    struct Case {
        std::string anchor;
        DayChainStatus status;
    } cases[] = {
        {value + "\n", DayChainStatus::Verified},
        {"  " + value + "\r\n", DayChainStatus::Verified},
        {"", DayChainStatus::Tampered},
        {std::string(64, '0'), DayChainStatus::Tampered},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file_atomic(anchor, c.anchor).ok());
        // The same chain text is passed every time, so a different status can come from the anchor
        // alone.
        EXPECT_EQ(verify_day_chain(dir.path(), "2026-01-03", chain, audit::parse_audit_lines(chain).size()), c.status)
            << c.anchor;
    }
}

TEST_F(export_vault_month_scan, MonthsWithoutDays) {
    auto dates = month_scope_dates(dir.path(), "audit-chain-", "2026-03");
    ASSERT_TRUE(dates.ok());
    EXPECT_TRUE(dates->empty());
    // Listed days whose files are gone give no day at all, and that is no
    // verified month.
    auto scan = scan_month(dir.path(), {"2026-01-20"});
    ASSERT_TRUE(scan.ok());
    EXPECT_TRUE(scan->days.empty());
    EXPECT_FALSE(scan->chain_ok);
    EXPECT_EQ(month_integrity_text(scan->days, scan->chain_ok), "NO DATA");
}

TEST(export_vault_month_pdf, IntegrityTexts) {
    // The entries stay empty because the text depends on the statuses and on the flag.
    auto day = [](DayChainStatus s) { return MonthAuditDay{"2026-01-01", {}, s}; };
    using S = DayChainStatus;
    EXPECT_EQ(month_integrity_text({day(S::Verified)}, true), "VERIFIED");
    // Tampered outranks unanchored: the unanchored day is neither counted nor mentioned.
    EXPECT_EQ(month_integrity_text({day(S::Tampered), day(S::Unanchored)}, false), "PARTIAL (1 day(s) tampered)");
    // One unanchored day is enough to take VERIFIED away from the whole month.
    EXPECT_EQ(month_integrity_text({day(S::Unanchored), day(S::Verified)}, false), "UNANCHORED");
    EXPECT_EQ(month_integrity_text({}, false), "NO DATA");
}

TEST(export_vault_month_pdf, InteractionHeads) {
    // latencyMs, tokens and text stand in when the first-named fields are absent. A field that is
    // present with an unusable value does not fall back: "slow" hides latencyMs 7 and -1 hides
    // tokens 2, so the head shows no figures. A long body is cut to 500 characters, 499 of the
    // text and the ellipsis.
    struct Case {
        std::string line;
        const char* head;
        std::string body;
    } cases[] = {
        {R"({"timestampMs":1767605472345,"direction":"user_to_local","durationMs":1200,"tokenCount":35,"content":"hi"})",
         "[2026-01-05 09:31:12 UTC]  user_to_local  (1200ms, 35 tok)", "hi"},
        {R"({"direction":"api_to_local","latencyMs":7,"tokens":3,"text":"t"})",
         "[--:--:-- UTC]  api_to_local  (7ms, 3 tok)", "t"},
        {R"({"durationMs":"slow","latencyMs":7,"tokenCount":-1,"tokens":2})", "[--:--:-- UTC]  unknown",
         "[no content]"},
        {"not json", "[--:--:-- UTC]  unknown", "[no content]"},
        {R"({"content":")" + std::string(1000, 'c') + R"("})", "[--:--:-- UTC]  unknown",
         std::string(499, 'c') + "\u2026"},
    };
    for (const Case& c : cases) {
        // A line that is not JSON gives the same placeholders as an object without the fields, so
        // no log line is lost from the export.
        auto [head, body] = interaction_head_and_body(c.line);
        EXPECT_EQ(head, c.head) << c.line;
        EXPECT_EQ(body, c.body) << c.line;
    }
}

}  // namespace
}  // namespace ormalux::services::export_renderer
