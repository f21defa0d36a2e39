#include "services/rag/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace ormalux::services::rag {
namespace {

namespace fs = std::filesystem;

// A long run of large commits, as a re-index makes them: the log must stay
// bounded (the writer takes its share once it reaches kWriterShare) and every
// row must be there at the end.
TEST(WalCheckpointer, KeepsTheLogBoundedAndLosesNoCommit) {
    testing::TempDir dir;
    const fs::path file = dir / "corpus.db";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    CorpusDb db(raw);
    ASSERT_TRUE(db.exec("PRAGMA page_size = 65536"));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(db.exec("PRAGMA synchronous = NORMAL"));
    ASSERT_TRUE(db.exec("CREATE TABLE t (b BLOB NOT NULL)"));

    constexpr int kCommits = 100;
    constexpr int64_t kBlob = 4 << 20;  // 100 commits: 400 MiB of log in all
    uintmax_t largest_log = 0;
    {
        WalCheckpointer checkpointer(db, file);
        auto insert = Statement::prepare(db, "INSERT INTO t (b) VALUES (zeroblob(?1))");
        ASSERT_TRUE(insert) << insert.error();
        for (int i = 0; i < kCommits; ++i) {
            ASSERT_TRUE(db.exec("BEGIN"));
            insert->reset();
            insert->bind(1, kBlob);
            ASSERT_EQ(insert->step(), SQLITE_DONE) << db.error_text();
            ASSERT_TRUE(db.exec("COMMIT"));
            std::error_code ec;
            largest_log = std::max(largest_log, fs::file_size(dir / "corpus.db-wal", ec));
        }
    }
    EXPECT_LE(largest_log, static_cast<uintmax_t>(WalCheckpointer::kWriterShare + 2 * kBlob));

    auto count = Statement::prepare(db, "SELECT count(*), min(length(b)) FROM t");
    ASSERT_TRUE(count && count->step() == SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count->get(), 0), kCommits);
    EXPECT_EQ(sqlite3_column_int64(count->get(), 1), kBlob);
}

}  // namespace
}  // namespace ormalux::services::rag
