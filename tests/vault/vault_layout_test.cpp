/*
 * Checks how a date key turns into the path of a daily vault file. A key is parsed, compared with
 * today and sent to the hot folder or to a cold year and month folder; listing goes the other way
 * and reads keys back from file names. Today comes from the injected clock unless the caller
 * passes it, so tests that pin the clock reset it at their end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "vault/vault_dates.h"
#include "vault/vault_layout.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

TEST(vault_layout, DateKeysParseByTheirOwnRules) {
    struct Case {
        const char* key;
        bool accepted;
        const char* cold;  // the month folder under vault/
    };
    // Fields have fixed widths and are read as signed numbers, so "+202" is year 202, written
    // "0202", and "+1" is month 1, while "-1" is out of range. Days run from 1 to 31 whatever the
    // month, which lets 2026-02-31 through. In the last row the accented letter takes two bytes,
    // so the length fits but the year is no number.
    const Case cases[] = {
        {"2026-01-05", true, "cold/2026/01"},
        {"2026-02-31", true, "cold/2026/02"},
        {"+202-01-05", true, "cold/0202/01"},
        {"-202-+1-05", true, "cold/-202/01"},
        {"2026-13-01", false, ""},
        {"2026-00-10", false, ""},
        {"2026-01-00", false, ""},
        {"2026-01-32", false, ""},
        {"2026/01/05", false, ""},
        {"2026-1-05", false, ""},
        {"26-01-05", false, ""},
        {"2026-01-05 ", false, ""},
        {"2026-0a-05", false, ""},
        {"2026--1-05", false, ""},
        {"10000-01-01", false, ""},
        {"20\xc3\xa9-01-05", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vault::parse_date_key(c.key).has_value(), c.accepted) << c.key;
        auto cold = vault::cold_month_dir("vault", c.key);
        if (c.accepted) {
            ASSERT_TRUE(cold.ok()) << c.key;
            EXPECT_EQ(cold->string(), std::string("vault/") + c.cold);
        } else {
            ASSERT_FALSE(cold.ok()) << c.key;
            EXPECT_EQ(cold.error(), std::string("Invalid date for cold path: ") + c.key);
        }
    }
}

TEST(vault_layout, TodayMatchesTheSystemDateTool) {
    for (int64_t seconds :
         {0LL, 86399LL, 86400LL, 951782399LL, 951782400LL, 1767225599LL, 1767225600LL, 4102444800LL, 253402300799LL}) {
        // The outside tool is the witness. The seconds sit on both sides of day changes, such as
        // 86399 and 86400, and end with the last second of year 9999.
        std::string cmd = "date -u -d @" + std::to_string(seconds) + " +%F";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[32] = {};
        ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
        pclose(p);
        std::string expected(buf);
        // fgets keeps the line feed, which the key does not have.
        expected.pop_back();
        // The extra 999 ms reach the last instant of the second: 86399999 must still be day 0, so
        // rounding up would show.
        set_clock_for_tests([seconds] { return seconds * 1000 + 999; });
        EXPECT_EQ(vault::today_key(), expected) << seconds;
        EXPECT_EQ(vault::date_key_of_ms(seconds * 1000 + 999), expected) << seconds;
        EXPECT_EQ(vault::date_key_from_days(static_cast<uint64_t>(seconds / 86400)), expected) << seconds;
    }
    // A clock before the epoch is held at the first day instead of giving 1969-12-31.
    set_clock_for_tests([] { return -1; });
    EXPECT_EQ(vault::today_key(), "1970-01-01");
    set_clock_for_tests(nullptr);
}

TEST(vault_layout, TierRuleAndHotFallbackOfReaders) {
    TempDir dir;
    const std::string today = "2026-01-05";
    // Noon on 2026-01-05. readable_file_for_date takes no "today" argument and depends on this
    // clock, unlike file_for_date.
    set_clock_for_tests([] { return 1767614400000; });
    auto hot = vault::file_for_date(dir.path(), vault::kAuditChain, today, today);
    EXPECT_EQ(hot.value(), dir / "vault/hot/audit-chain-2026-01-05.jsonl");
    auto cold = vault::file_for_date(dir.path(), vault::kInteractionLog, "2026-01-04", today);
    EXPECT_EQ(cold.value(), dir / "vault/cold/2026/01/interaction-log-2026-01-04.jsonl");
    EXPECT_EQ(vault::daily_file_name(vault::kCloseReceipt, today), "close_receipt-2026-01-05.bin");

    // Yesterday still lies in hot (the program ran past midnight): readers find it there.
    EXPECT_EQ(vault::readable_file_for_date(dir.path(), vault::kAuditChain, "2026-01-04").value(),
              dir / "vault/cold/2026/01/audit-chain-2026-01-04.jsonl");
    // Until now neither copy existed and the reader still answered the cold path, so an answer
    // does not prove that the file is there. Once the hot copy exists, it wins.
    fs::create_directories(dir / "vault/hot");
    std::ofstream(dir / "vault/hot/audit-chain-2026-01-04.jsonl") << "x";
    EXPECT_EQ(vault::readable_file_for_date(dir.path(), vault::kAuditChain, "2026-01-04").value(),
              dir / "vault/hot/audit-chain-2026-01-04.jsonl");
    EXPECT_FALSE(vault::readable_file_for_date(dir.path(), vault::kAuditChain, "2026-13-04").ok());
    set_clock_for_tests(nullptr);
}

TEST(vault_layout, DateListingLooksAtNamesInBothTiers) {
    TempDir dir;
    auto touch = [&](const std::string& rel) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel) << "";
    };
    // A missing vault folder is an empty list, not an error.
    EXPECT_TRUE(vault::list_vault_dates(dir.path(), "audit-chain-").value().empty());
    touch("vault/hot/audit-chain-2026-01-05.jsonl");
    touch("vault/cold/2025/12/audit-chain-2025-12-31.jsonl");
    touch("vault/cold/2026/01/audit-chain-2026-01-05.jsonl");  // the same day in both tiers
    touch("vault/hot/audit-chain-2026-02-31.jsonl");
    // Folder names under cold are not checked, only the depth of two; the date comes from the file
    // name.
    touch("vault/cold/misc/any/audit-chain-2024-07-01.jsonl");
    touch("vault/cold/audit-chain-2024-01-01.jsonl");            // too shallow
    touch("vault/cold/2024/audit-chain-2024-02-01.jsonl");       // too shallow
    touch("vault/cold/2024/03/x/audit-chain-2024-03-01.jsonl");  // too deep
    for (const char* ignored : {"audit-chain.jsonl", "audit-chain-2026-01-05.jsonl.migrated",
                                "audit-chain-2026-1-5.jsonl", "audit-anchor-2026-01-06.bin"})
        touch(std::string("vault/hot/") + ignored);
    touch("vault/hot/interaction-log-2026-01-07.jsonl");

    // Newest first, by text. The day present in both tiers appears once, and 2026-02-31 counts
    // because the key rules accept it.
    EXPECT_EQ(vault::list_vault_dates(dir.path(), "audit-chain-").value(),
              (std::vector<std::string>{"2026-02-31", "2026-01-05", "2025-12-31", "2024-07-01"}));
    EXPECT_EQ(vault::list_vault_dates(dir.path(), "interaction-log-").value(),
              (std::vector<std::string>{"2026-01-07"}));
}
