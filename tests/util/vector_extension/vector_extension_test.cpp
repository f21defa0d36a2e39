/*
 * Checks that the vec0 extension for SQLite can be registered, that unusable library paths are
 * refused with a telling message, and that the built program gets through its own start-up step.
 * Registration takes no connection: it acts on those opened afterwards, so the tests open their
 * database after the register call. Queries run on private in-memory databases.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <vector>

#include "util/vector_extension.h"

using namespace ormalux;

namespace {

// SQLite refuses to close a connection that still has unfinalized statements, so a statement must
// be finalized before its Db goes out of scope.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Each ":memory:" open gives a separate empty database. The handle is wrapped even if the open
// failed, because SQLite usually returns one that still has to be closed.
Db open_fresh() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    return Db(db);
}

// A failure is recorded but does not stop the caller. The message stays null on success, which
// sqlite3_free accepts.
void exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
}

}  // namespace

TEST(VectorExtension, NearestNeighbourQueryOnAFreshConnection) {
    ASSERT_TRUE(register_vector_extension()) << "vec0.so beside the test program";
    ASSERT_TRUE(register_vector_extension());  // a second call is harmless
    Db db = open_fresh();
    exec(db.get(), "CREATE VIRTUAL TABLE chunks_vec USING vec0(embedding float[4])");
    exec(db.get(),
         "INSERT INTO chunks_vec(rowid, embedding) VALUES"
         " (1, '[1, 0, 0, 0]'), (2, '[0, 1, 0, 0]'), (3, '[0.9, 0.1, 0, 0]'), (4, '[0, 0, 0, 5]')");

    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                 "SELECT rowid, distance FROM chunks_vec WHERE embedding MATCH ?1 AND k = ?2"
                                 " ORDER BY distance",
                                 -1, &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    const float query[4] = {1, 0, 0, 0};
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the array must outlive the
    // stepping below. It is 16 bytes, four floats of four.
    sqlite3_bind_blob(st, 1, query, sizeof query, SQLITE_STATIC);  // raw little-endian f32, as the engine sends
    sqlite3_bind_int(st, 2, 3);
    std::vector<std::pair<int64_t, double>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1));
    sqlite3_finalize(st);

    // With k = 3, row 4 drops out: its distance to the query is sqrt(1 + 25), about 5.1.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, 1);
    EXPECT_NEAR(rows[0].second, 0.0, 1e-6);
    EXPECT_EQ(rows[1].first, 3);
    // Row 3 differs by 0.1 in two places: 0.01 + 0.01 = 0.02 under the root. Row 2 differs by 1 in
    // two places, hence sqrt(2).
    EXPECT_NEAR(rows[1].second, std::sqrt(0.02), 1e-5);  // L2 distance
    EXPECT_EQ(rows[2].first, 2);
    EXPECT_NEAR(rows[2].second, std::sqrt(2.0), 1e-5);
}

TEST(VectorExtension, UnusableLibrariesAreReported) {
    struct Case {
        std::filesystem::path library;
        std::string says;
    };
    // Three stages of refusal: a relative path, a file that cannot be loaded, and a real library
    // without the entry point. The last row needs that libm path to exist on the machine.
    const Case cases[] = {
        {"vec0.so", "must be absolute"},
        {"/nonexistent/vec0.so", "/nonexistent/vec0.so"},
        {"/lib/x86_64-linux-gnu/libm.so.6", "has no sqlite3_vec_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        auto r = register_vector_extension_from(c.library);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    }
    // Nothing was registered: a fresh connection has no vec0 module.
    Db db = open_fresh();
    // This check has meaning only if nothing earlier in the process has registered the extension.
    EXPECT_NE(
        sqlite3_exec(db.get(), "CREATE VIRTUAL TABLE v USING vec0(embedding float[4])", nullptr, nullptr, nullptr),
        SQLITE_OK);
}

TEST(VectorExtension, ProgramStartUpFindsTheExtensionBesideIt) {
    // Without a display the program stops at the window, after the extension
    // step: the only line is the shell's fatal text.
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(ORMALUX_BINARY_DIR) + "/ormalux 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    EXPECT_NE(status, 0) << out;
    // Standard error is folded into the pipe, so the exact comparison also fails on an extra line,
    // such as a complaint from the extension step.
    EXPECT_EQ(out,
              "error while running Ormalux shell: cannot open the display: start Ormalux in a desktop session, "
              "or in a virtual one with xvfb-run ormalux\n");
}
