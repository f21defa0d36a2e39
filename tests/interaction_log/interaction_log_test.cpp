/*
 * Runs the interaction log against real files in a temporary vault, with the clock pinned so that
 * every append lands in the hot file of 2026-01-05. The tests plant other days' hot and cold files
 * with put, add today's lines with append, then read, page or delete and compare the returned
 * lines or the exact bytes on disk. The pin has to come before the first append, since today()
 * names that one date. The last test adds a second process that appends while this one deletes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "interaction_log/interaction_log.h"
#include "support/pinned_clock_vault.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNoon = 1767614400000;  // 2026-01-05T12:00:00Z
// Twelve characters, the shortest length the id rule accepts.
const std::string kSession = "session_0001";

// Builds one record without its line feed. There is no blank after the colons, which the session
// and time matching depends on, and content is not escaped, so it must hold no quotes or
// backslashes.
std::string row(const std::string& session, int64_t ts, const std::string& content = "hi") {
    return "{\"schemaVersion\":1,\"sessionId\":\"" + session + "\",\"timestampMs\":" + std::to_string(ts) +
           ",\"content\":\"" + content + "\"}";
}

class vault_interaction_log : public ormalux::testing::PinnedClockVault {
protected:
    void SetUp() override { pin(kNoon); }
    // The date is written out and has to change together with kNoon.
    fs::path today() const { return dir / "vault/hot/interaction-log-2026-01-05.jsonl"; }
    // A failed ASSERT leaves only this helper, not the calling test, so the line is printed to
    // show which append was refused.
    void append(const std::string& line) {
        ASSERT_TRUE(ormalux::interaction_log::interaction_log_append(dir.path(), line).ok()) << line;
    }
};

}  // namespace

TEST_F(vault_interaction_log, AppendChecksFramingOnly) {
    struct Case {
        std::string line;
        std::string error;
    };
    // The order of the checks shows in the second case: 1048577 letters and a line feed make
    // 1048578 bytes, and the answer is the cap, not the raw newline. The line feed counts towards
    // the size. A lone carriage return is not empty, so it is refused as a newline.
    const Case cases[] = {
        {"", "Interaction log line is empty"},
        {std::string(1048577, 'a') + "\n", "Interaction log line exceeds 1048576 byte cap (was 1048578 bytes)"},
        {std::string(1048577, 'a'), "Interaction log line exceeds 1048576 byte cap (was 1048577 bytes)"},
        {"\r", "Interaction log line contains raw newline characters"},
        {"a\rb", "Interaction log line contains raw newline characters"},
        {"a\nb", "Interaction log line contains raw newline characters"},
    };
    for (const auto& c : cases) {
        auto r = ormalux::interaction_log::interaction_log_append(dir.path(), c.line);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "vault")) << "refused lines leave no trace";

    // Exactly 1048576 bytes still pass; the line feed that append adds comes on top of the cap.
    // The second line shows that the content is never parsed.
    const std::string max(1048576, 'b');
    append(max);
    append("not json at all");
    EXPECT_EQ(read_file(today()).value(), max + "\nnot json at all\n");
}

TEST_F(vault_interaction_log, SessionReadMatchesTheExactMarkerOnEveryDay) {
    // The timestamps 1, 2, 3 and 6 mark the lines that must come back, oldest day first and in
    // file order within a day.
    put("vault/cold/2026/01/interaction-log-2026-01-03.jsonl", row(kSession, 1) + "\n");
    put("vault/hot/interaction-log-2026-01-04.jsonl", row(kSession, 2) + "\n");  // not rolled over yet
    // Blanks around a record are dropped on reading, so this comes back as the bare row.
    append("  " + row(kSession, 3) + "\t");
    append(row(kSession + "_2", 4));                                    // a longer id
    append("{\"sessionId\": \"" + kSession + "\",\"timestampMs\":5}");  // blank after the colon
    append(row(kSession, 6));

    auto all = ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, std::nullopt).value();
    EXPECT_EQ(all, (std::vector<std::string>{row(kSession, 1), row(kSession, 2), row(kSession, 3), row(kSession, 6)}));
    // A limit of 0 counts as 1, and a limit keeps the oldest lines, not the newest.
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, 0).value(),
              (std::vector<std::string>{row(kSession, 1)}));
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, 2).value().size(), 2u);
    // A well-formed id that no line carries gives an empty list, not an error.
    EXPECT_TRUE(ormalux::interaction_log::interaction_log_read_session(dir.path(), "nobody_here_at_all", std::nullopt)
                    .value()
                    .empty());
}

TEST_F(vault_interaction_log, SessionReadStopsAt5000) {
    std::string text;
    // 100 rows more than a read may return, written straight to today's file.
    for (int i = 0; i < 5100; ++i) text += row(kSession, i) + "\n";
    put("vault/hot/interaction-log-2026-01-05.jsonl", text);
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, std::nullopt).value().size(),
              5000u);
    // A limit above the cap is cut down to 5000 without an error, while 4999 just below it is kept
    // as given. The tail has the same cap.
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, 70000).value().size(),
              5000u);
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, 4999).value().size(), 4999u);
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_tail(dir.path(), 100000, std::nullopt).value().size(),
              5000u);
}

TEST_F(vault_interaction_log, TailsAreNewestFirstAndPageByTime) {
    append(row(kSession, 20, "a"));
    append(row(kSession, 30, "b"));
    append(row(kSession, 20, "c"));  // same time: file order kept
    // This line and the next two have no time the tail can read: a blank after the colon, a quoted
    // number, no key at all. Read leniently, 40 and 50 would lead the list; instead the lines are
    // left out.
    append("{\"timestampMs\": 40}");
    append("{\"timestampMs\":\"50\"}");
    append("{\"no\":\"time\"}");
    append(row(kSession, 10, "d"));

    auto tail = [&](uint32_t limit, std::optional<uint64_t> before) {
        return ormalux::interaction_log::interaction_log_read_tail(dir.path(), limit, before).value();
    };
    EXPECT_EQ(tail(10, std::nullopt), (std::vector<std::string>{row(kSession, 30, "b"), row(kSession, 20, "a"),
                                                                row(kSession, 20, "c"), row(kSession, 10, "d")}));
    // Here too a limit of 0 gives one line, the newest.
    EXPECT_EQ(tail(0, std::nullopt), (std::vector<std::string>{row(kSession, 30, "b")}));
    // The bound is exclusive: before 30 drops b, and before 20 drops both a and c, leaving only d.
    EXPECT_EQ(tail(2, 30), (std::vector<std::string>{row(kSession, 20, "a"), row(kSession, 20, "c")}));
    EXPECT_EQ(tail(5, 20), (std::vector<std::string>{row(kSession, 10, "d")}));
    // Lines without a readable time still belong to their session.
    EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, std::nullopt).value().size(),
              4u);
}

TEST_F(vault_interaction_log, TailOfADayReadsHotTodayColdBeforeAndHotUntilRolled) {
    append(row(kSession, 9));
    put("vault/cold/2025/12/interaction-log-2025-12-31.jsonl", row(kSession, 7) + "\n");
    put("vault/hot/interaction-log-2026-01-04.jsonl", row(kSession, 8) + "\n");
    auto day = [&](const std::string& date) {
        // The limit of 0 gives one line, which is enough because each planted day holds just one.
        return ormalux::interaction_log::vault_read_interaction_tail_for_date(dir.path(), date, 0, std::nullopt);
    };
    EXPECT_EQ(day("2026-01-05").value(), (std::vector<std::string>{row(kSession, 9)}));
    EXPECT_EQ(day("2025-12-31").value(), (std::vector<std::string>{row(kSession, 7)}));
    // Yesterday's file still lies in hot and has no cold copy, so the read must find it there.
    EXPECT_EQ(day("2026-01-04").value(), (std::vector<std::string>{row(kSession, 8)}));
    // A day without a file is an empty result; only a date that cannot exist, such as month 13, is
    // an error.
    EXPECT_TRUE(day("2025-06-01").value().empty());
    EXPECT_EQ(day("2026-13-01").error(), "Invalid date for cold path: 2026-13-01");
}

TEST_F(vault_interaction_log, DeleteRemovesTheSessionFromEveryDay) {
    const std::string cold = "vault/cold/2026/01/interaction-log-2026-01-03.jsonl";
    put(cold, row(kSession, 1) + "\n" + row("other_session_1", 2) + "\n");
    append(" " + row("other_session_1", 3) + " ");
    append(row(kSession, 4));
    append("{\"sessionId\": \"" + kSession + "\"}");

    // Two lines go, one from the cold file and one from today's. The record with a blank after the
    // colon lacks the exact marker, so it is neither counted nor removed.
    EXPECT_EQ(ormalux::interaction_log::interaction_log_delete_session(dir.path(), kSession).value(), 2u);
    EXPECT_EQ(read_file(dir / cold).value(), row("other_session_1", 2) + "\n");
    // Rewriting a file trims the lines it keeps: the other session's record loses the blanks it
    // was appended with.
    EXPECT_EQ(read_file(today()).value(), row("other_session_1", 3) + "\n{\"sessionId\": \"" + kSession + "\"}\n");
    EXPECT_TRUE(
        ormalux::interaction_log::interaction_log_read_session(dir.path(), kSession, std::nullopt).value().empty());

    // Nothing of the session left: every file stays byte for byte.
    put("vault/hot/interaction-log-2026-01-04.jsonl", "  keep me  \n\n");
    // With no match the file is not rewritten; a rewrite would have trimmed the padding.
    EXPECT_EQ(ormalux::interaction_log::interaction_log_delete_session(dir.path(), kSession).value(), 0u);
    EXPECT_EQ(read_file(dir / "vault/hot/interaction-log-2026-01-04.jsonl").value(), "  keep me  \n\n");
}

// A day's last line without its line feed: a whole record is judged as any
// other line (another session's stays, with its line feed), a torn one never
// reaches the new file, and a day with nothing of the session stays as it was.
TEST_F(vault_interaction_log, DeleteJudgesALastLineWithoutLineFeedByItsRecord) {
    const std::string ours = row(kSession, 1), theirs = row("other_session_1", 2);
    // Five bytes are exactly the closing "hi"} of a row, so a torn line is no longer whole JSON
    // but still carries its session marker. The marker alone therefore cannot decide these cases.
    const std::string torn_ours = ours.substr(0, ours.size() - 5), torn_theirs = theirs.substr(0, theirs.size() - 5);
    struct Case {
        const char* name;
        std::string before;
        uint64_t removed;
        std::string after;
    };
    // A torn line goes only when its file is rewritten or the line itself carries the session's
    // marker, and it never adds to the count: theirs followed by torn ours reports 0 removed, yet
    // the file shrinks to theirs. With no marker of the session in the file, the torn line stays.
    const Case cases[] = {
        {"another session's whole last record", ours + "\n" + theirs, 1, theirs + "\n"},
        {"another session's record padded", ours + "\n" + theirs + " \t", 1, theirs + "\n"},
        {"this session's whole last record", theirs + "\n" + ours, 1, theirs + "\n"},
        {"only this session's whole last record", ours, 1, ""},
        {"another session's torn last line", ours + "\n" + torn_theirs, 1, ""},
        {"this session's torn last line", theirs + "\n" + torn_ours, 0, theirs + "\n"},
        {"nothing of the session, a torn line", theirs + "\n" + torn_theirs, 0, theirs + "\n" + torn_theirs},
        {"nothing of the session, a whole line", theirs + "\n" + theirs, 0, theirs + "\n" + theirs},
    };
    for (const auto& c : cases) {
        put("vault/hot/interaction-log-2026-01-05.jsonl", c.before);
        auto removed = ormalux::interaction_log::interaction_log_delete_session(dir.path(), kSession);
        ASSERT_TRUE(removed.ok()) << c.name << ": " << removed.error();
        EXPECT_EQ(*removed, c.removed) << c.name;
        EXPECT_EQ(read_file(today()).value(), c.after) << c.name;
    }
}

TEST_F(vault_interaction_log, SessionIdRuleComesBeforeAnyFile) {
    // Length is judged first, so "a/" fails by its length and not its slash. Next come the slash,
    // backslash, colon and double dot; whatever else falls outside the format, such as a single
    // dot, a capital or a hyphen, is reported last.
    const std::pair<std::string, const char*> cases[] = {
        {std::string(11, 'a'), "invalid_id_length"},
        {std::string(49, 'a'), "invalid_id_length"},
        {"a/", "invalid_id_length"},
        {"abcdef/ghijkl", "invalid_id_chars"},
        {"abcdef\\ghijkl", "invalid_id_chars"},
        {"abcdef:ghijkl", "invalid_id_chars"},
        {"abcdef..ghijkl", "invalid_id_chars"},
        {"abcdef.ghijkl", "invalid_id_format"},
        {"Abcdefghijkl", "invalid_id_format"},
        {"abcdef-ghijkl", "invalid_id_format"},
        {"abcdefgh\xc3\xa9jkl", "invalid_id_format"},
    };
    for (const auto& [id, error] : cases) {
        EXPECT_EQ(ormalux::interaction_log::interaction_log_read_session(dir.path(), id, std::nullopt).error(), error)
            << id;
        EXPECT_EQ(ormalux::interaction_log::interaction_log_delete_session(dir.path(), id).error(), error) << id;
    }
    // Both ends of the range, 12 and 48, are allowed, and underscores alone make a valid id.
    EXPECT_TRUE(ormalux::interaction_log::validate_interaction_session_id(std::string(12, 'a')).ok());
    EXPECT_TRUE(ormalux::interaction_log::validate_interaction_session_id(std::string(48, '_')).ok());
    EXPECT_FALSE(fs::exists(dir / "vault"));
}

// The window deletes a session's lines while the headless tool (another
// process) appends: every appended line is still in the log afterwards.
TEST_F(vault_interaction_log, DeleteWhileAnotherProcessAppendsLosesNoLine) {
    // Must stay below the 5000 lines a session read returns, or the final count could not show a
    // loss.
    constexpr int kAppends = 400;
    const std::string other = "session_0002";
    append(row(kSession, 1));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reports through stderr and its exit status, because a gtest failure recorded
        // here would stay in its own memory. It leaves by _exit so that no destructor or exit
        // handler inherited from the parent runs twice.
        for (int i = 0; i < kAppends; ++i) {
            auto appended = ormalux::interaction_log::interaction_log_append(dir.path(), row(other, 100 + i));
            if (!appended) {
                std::fprintf(stderr, "append %d: %s\n", i, appended.error().c_str());
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    // WNOHANG returns 0 as long as the child runs, so the deletes go on for as long as it appends.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Each round needs a line of this session: without one the delete would leave the file
        // alone, and no rewrite would compete with the child's appends.
        append(row(kSession, 2));
        ASSERT_TRUE(ormalux::interaction_log::interaction_log_delete_session(dir.path(), kSession).ok());
    }
    // The count below means something only if the child made all its appends.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto kept = ormalux::interaction_log::interaction_log_read_session(dir.path(), other, std::nullopt);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept->size(), static_cast<size_t>(kAppends));
}
