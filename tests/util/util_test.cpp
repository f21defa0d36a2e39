/*
 * Checks the low-level helpers for hashing, UTC time, UTF-8, files and the data folder against
 * fixed expected values. The file cases work in a fresh TempDir and count its entries where a
 * leftover temporary file would matter. Some cases change process-wide state: the injected clock,
 * the file-size limit with its signal handler, the environment and the data-root override. They
 * put it back before they end, because later tests in the same process would otherwise see it.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <optional>
#include <thread>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/data_root.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/utf8.h"

using namespace ormalux;
using ormalux::testing::TempDir;

TEST(Hash, Sha256KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Splitting "abc" into "a" and "bc" must not change the digest: it depends on the joined
    // bytes, not on how update() was fed.
    Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
    // The length 3 is passed because the literal begins with a NUL byte; from the bare pointer the
    // string would be empty. The bytes also check that leading zeros are kept.
    EXPECT_EQ(hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(Clock, CivilTimeAndDateKeys) {
    struct Case {
        int64_t seconds;
        const char* iso;
        const char* display;
    };
    // The negative row needs rounding down: second -1 is day -1 with 86399 seconds gone, so
    // 23:59:59 on 1969-12-31. Plain integer division would give day 0 and a negative time of day.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00", "1970-01-01 00:00:00"},
        {951782400, "2000-02-29T00:00:00", "2000-02-29 00:00:00"},   // leap day
        {1767225599, "2025-12-31T23:59:59", "2025-12-31 23:59:59"},  // year end
        {-1, "1969-12-31T23:59:59", "1969-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso_utc_from_seconds(c.seconds), c.iso);
        EXPECT_EQ(display_utc_from_seconds(c.seconds), c.display);
    }
}

TEST(Clock, InjectedClockDrivesToday) {
    // This is 2026-01-01T00:00:00Z in milliseconds, one second after the year-end row above.
    set_clock_for_tests([] { return int64_t{1767225600000}; });
    EXPECT_EQ(now_ms(), 1767225600000);
    // A null function brings the real clock back. The next check therefore needs a machine whose
    // own date is past 2026-01-01.
    set_clock_for_tests(nullptr);
    EXPECT_GT(now_ms(), 1767225600000);
}

TEST(Utf8, ValidationAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("plain ascii"));
    EXPECT_TRUE(is_valid_utf8("\xE0\xB8\x81 \xF0\x9F\x98\x80"));  // Thai ko kai, emoji
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));                      // overlong slash
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));                  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));              // beyond U+10FFFF
    EXPECT_EQ(valid_utf8_prefix("ab\xE0\xB8"), 2u);               // cut sequence
    // A sequence, whole or bad, at each place in a run of ASCII that is read
    // several bytes at a time.
    for (size_t at = 0; at <= 20; ++at) {
        // Inserting at 0 puts the sequence before the first letter and at 20 after the last, so
        // the alignments in between and both ends are covered. The valid prefix must stop exactly
        // at the insert position.
        std::string run(20, 'a');
        EXPECT_TRUE(is_valid_utf8(std::string(run).insert(at, "\xE0\xB8\x81"))) << at;
        EXPECT_EQ(valid_utf8_prefix(std::string(run).insert(at, "\xFF")), at);
        EXPECT_EQ(valid_utf8_prefix(std::string(run).insert(at, "\xE0\xB8")), at);
    }
    // Each maximal ill-formed subpart is one replacement character.
    EXPECT_EQ(utf8_lossy("a\xE0\xB8z"), "a\xEF\xBF\xBDz");
    // Neither byte can start a sequence, so there are two replacements, while E0 B8 above is one
    // cut sequence and gives one.
    EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    std::string s;
    append_utf8(s, U'\u0E01');
    append_utf8(s, U'\U0001F600');
    EXPECT_EQ(s, "\xE0\xB8\x81\xF0\x9F\x98\x80");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    auto p = dir / "doc.json";
    ASSERT_TRUE(write_file_atomic(p, "first"));
    ASSERT_TRUE(write_file_atomic(p, "second, longer"));
    EXPECT_EQ(read_file(p).value(), "second, longer");
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // One entry means just doc.json; a temporary file left by either write would make it two.
    EXPECT_EQ(entries, 1u);
}

TEST(Files, AtomicWriteFailureKeepsOldFile) {
    TempDir dir;
    auto p = dir / "a.txt";
    ASSERT_TRUE(write_file_atomic(p, "old"));
    // A file-size limit makes the write of the new content fail, for root too.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Passing the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, since an unprivileged process could not raise a lowered hard
    // limit again.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = write_file_atomic(p, "new content longer than eight bytes");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the assertions, because a failed ASSERT leaves the
    // test at once.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("File too large"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(p).value(), "old");
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // the temporary file is gone
}

TEST(Files, AppendRepairsMissingLineFeedAndWritesWholeLines) {
    TempDir dir;
    auto p = dir / "log.jsonl";
    // The first record lacks its line feed, so the first append has to add one before its own
    // line; the second append finds the line ended and adds none.
    ASSERT_TRUE(write_file_atomic(p, "{\"torn\":1}"));
    ASSERT_TRUE(append_line(p, "{\"a\":1}"));
    ASSERT_TRUE(append_line(p, "{\"b\":2}"));
    EXPECT_EQ(read_file(p).value(), "{\"torn\":1}\n{\"a\":1}\n{\"b\":2}\n");
}

TEST(Files, ConcurrentAppendsNeverInterleave) {
    TempDir dir;
    auto p = dir / "log.jsonl";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // One letter per thread makes mixing visible: a torn line would hold two letters or
            // have a length other than 200.
            std::string line(200, static_cast<char>('a' + t));
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(append_line(p, line));
        });
    }
    for (auto& t : threads) t.join();
    std::string all = read_file(p).value();
    size_t lines = 0;
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = all.substr(pos, nl - pos);
        ASSERT_EQ(line.size(), 200u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
        ++lines;
        pos = nl + 1;
    }
    EXPECT_EQ(lines, 800u);
}

TEST(Files, ReadMissingFileNamesReason) {
    TempDir dir;
    auto r = read_file(dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(DataRoot, XdgThenHomeThenOverride) {
    // Puts one environment variable back at scope end, also when an assertion leaves early. The
    // optional tells an unset variable from an empty one, and the string copy is needed because
    // setenv may invalidate the pointer from getenv.
    struct SavedEnv {
        const char* name;
        std::optional<std::string> value;
        explicit SavedEnv(const char* n) : name(n) {
            if (const char* v = getenv(n)) value = v;
        }
        ~SavedEnv() {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    } xdg("XDG_DATA_HOME"), home("HOME");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(resolve_data_root().value(), "/x/data/com.tellwrightsystems.ormalux");
    setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(resolve_data_root().value(), "/home/u/.local/share/com.tellwrightsystems.ormalux");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(resolve_data_root());
    // Both variables are still unset here, so the override alone supplies the root; clearing it
    // below brings the failure back.
    override_data_root("/tmp/elsewhere");
    EXPECT_EQ(resolve_data_root().value(), "/tmp/elsewhere");
    override_data_root({});
    EXPECT_FALSE(resolve_data_root());
}
