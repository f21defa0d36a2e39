/*
 * Drives the session functions through the fixture's app handle and checks their answers and the
 * resulting files. A session is a meta file plus an optional line-based transcript, both named by
 * its id, in either the active or the archive folder. The tests plant files or call the functions,
 * then compare error words and exact bytes on disk. Much of what they pin down is what a refused
 * call leaves untouched, and which folders a call may create.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "data_folder_test.h"
#include "support/fifo.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "workspace/session_store.h"

using namespace ormalux;
using namespace ormalux::workspace;
namespace fs = std::filesystem;

namespace {

// Both ids have the accepted form, 13 digits, an underscore and six lower-case letters or digits,
// so a test that uses them fails for its own reason and not at the id check.
constexpr const char* kSessionId = "1734000000000_abc123";
constexpr const char* kOther = "1734000000001_zzz999";

class WorkspaceSessions : public ormalux::testing::DataFolderTest {
protected:
    // These only build paths; several tests check that a scope folder does not exist yet, so
    // nothing may be created here.
    fs::path active() const { return tmp.path() / "sessions" / "active"; }
    fs::path archive() const { return tmp.path() / "sessions" / "archive"; }
};

// Gives "ok" or the error text, so that success and each error word can be compared in the same
// way.
std::string store_outcome(const Status<>& s) { return s ? "ok" : s.error(); }

}  // namespace

TEST_F(WorkspaceSessions, InitCreatesBothScopesAndListsNothingBefore) {
    auto listed = list_sessions(app, "active");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    // Listing before the first use is a pure read: an absent folder means no sessions and stays
    // absent.
    EXPECT_FALSE(fs::exists(tmp.path() / "sessions"));

    auto root = sessions_init_dir(app);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, (tmp.path() / "sessions").string());
    EXPECT_TRUE(fs::is_directory(active()));
    EXPECT_TRUE(fs::is_directory(archive()));
    // A second call on existing folders must succeed as well.
    EXPECT_TRUE(sessions_init_dir(app));
}

// A meta file that is not UTF-8 still lists its chat (its text made UTF-8),
// so that the page can say the chat is damaged instead of losing it.
TEST_F(WorkspaceSessions, ListingKeepsEveryMetaFileWithAValidId) {
    put(active() / (std::string(kSessionId) + ".meta.json"), R"({"title":"a \"q\"\n"})");
    put(active() / "short_id.meta.json", "{}");
    // Upper-case letters make the id invalid, so this file is left out although its suffix is
    // right.
    put(active() / "1734000000000_ABC123.meta.json", "{}");
    fs::create_directories(active() / "1734000000002_dir0000.meta.json");
    put(active() / "1734000000003_abc123.meta.json.bak", "{}");
    put(active() / (std::string(kOther) + ".jsonl"), "{}\n");  // transcript without meta
    put(active() / "1734000000004_bad000.meta.json", "\xff\xfe");
    // Removing the suffix once would leave "1734000000005_twice0.meta.json", which is no valid id.
    // Both suffixes come off, so the entry is listed as 1734000000005_twice0.
    put(active() / "1734000000005_twice0.meta.json.meta.json", "twice");

    auto listed = list_sessions(app, "active");
    ASSERT_TRUE(listed);
    // Keyed by id, so the order in which the directory is read does not matter.
    std::map<std::string, std::string> got;
    for (const auto& e : *listed) got[e.id] = e.meta_raw;
    // Each of the bytes 0xff and 0xfe becomes one replacement character, EF BF BD in UTF-8, which
    // is why the damaged meta reads as two of them.
    std::map<std::string, std::string> want{{kSessionId, R"({"title":"a \"q\"\n"})"},
                                            {"1734000000004_bad000", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                            {"1734000000005_twice0", "twice"}};
    EXPECT_EQ(got, want);
}

TEST_F(WorkspaceSessions, LoadAppliesTheTranscriptReadingRule) {
    // A last line without LF was cut off while it was written: never a line.
    put(active() / (std::string(kSessionId) + ".jsonl"), "first\n\n   \n  blanks around  \r\ntorn-no-lf");
    auto lines = sessions_load(app, kSessionId, "active");
    ASSERT_TRUE(lines);
    // Of the five pieces, the empty line and the line of blanks are dropped, the carriage return
    // before the line feed is removed, and the blanks around the text stay. The torn piece goes,
    // which leaves two lines.
    EXPECT_EQ(*lines, (std::vector<std::string>{"first", "  blanks around  "}));

    EXPECT_EQ(sessions_load(app, kSessionId, "archive").error(), "session_not_found");
    put(active() / (std::string(kOther) + ".meta.json"), "{}");
    // Loading needs the transcript: a session with only a meta file answers like one that does not
    // exist.
    EXPECT_EQ(sessions_load(app, kOther, "active").error(), "session_not_found");
}

// A line that is not UTF-8 is answered as the empty text in its place, so the
// page can show the others and name that one; the file is not touched.
TEST_F(WorkspaceSessions, ALineThatIsNotUtf8CostsThatLineAlone) {
    const fs::path t = active() / (std::string(kSessionId) + ".jsonl");
    // The second line holds a lone 0xe9 byte and the last one 0xff 0xfe, neither valid UTF-8. The
    // blank third line is dropped, so the five lines give four entries, and an empty entry stands
    // for an unreadable line.
    const std::string bytes = "{\"n\":1}\n{\"n\":\"caf\xe9\"}\n\n{\"n\":3}\n\xff\xfe\r\n";
    put(t, bytes);
    auto lines = sessions_load(app, kSessionId, "active");
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string>{R"({"n":1})", "", R"({"n":3})", ""}));
    EXPECT_EQ(get(t), bytes);
}

TEST_F(WorkspaceSessions, AppendRefusesLineFeedsAndRepairsATornLastLine) {
    // A lone carriage return does not end a line in the file, so it is allowed; a line feed would
    // split one entry into two.
    EXPECT_EQ(store_outcome(sessions_append(app, kSessionId, "a\rb")), "ok");
    EXPECT_EQ(store_outcome(sessions_append(app, kSessionId, "")), "ok");
    EXPECT_EQ(store_outcome(sessions_append(app, kSessionId, "x\ny")), "invalid_line_contains_newline");
    fs::path t = active() / (std::string(kSessionId) + ".jsonl");
    // The empty text is stored as a bare line feed, and the refused line has added nothing.
    EXPECT_EQ(get(t), "a\rb\n\n");

    // Without a line feed before the new text, the two would run together as "tornnext". The
    // append closes the torn line first.
    put(t, "torn");
    ASSERT_TRUE(sessions_append(app, kSessionId, "next"));
    EXPECT_EQ(get(t), "torn\nnext\n");
}

TEST_F(WorkspaceSessions, CreateAndUpdateMeta) {
    EXPECT_EQ(store_outcome(sessions_create_meta(app, kSessionId, "one")), "ok");
    EXPECT_EQ(store_outcome(sessions_create_meta(app, kSessionId, "two")), "id_collision");
    fs::path meta = active() / (std::string(kSessionId) + ".meta.json");
    EXPECT_EQ(get(meta), "one");
    // Creating a session writes the meta alone; the transcript starts with the first append.
    EXPECT_FALSE(fs::exists(active() / (std::string(kSessionId) + ".jsonl")));

    EXPECT_EQ(store_outcome(sessions_update_meta(app, kSessionId, "active", "three")), "ok");
    EXPECT_EQ(get(meta), "three");
    EXPECT_EQ(store_outcome(sessions_update_meta(app, kSessionId, "archive", "x")), "session_not_found");
    // An update of an absent session must not create the scope folder on its way to the error.
    EXPECT_FALSE(fs::exists(archive()));
}

// What the program cannot read is kept beside, byte for byte, before the new
// meta replaces it; a meta it reads is simply replaced.
TEST_F(WorkspaceSessions, AnUnreadableMetaIsSetAsideBeforeItIsReplaced) {
    fs::path meta = active() / (std::string(kSessionId) + ".meta.json");
    for (const std::string& damaged : damaged_metadata()) {
        // Removes the copy set aside in the round before, so that exactly one is expected below.
        fs::remove_all(active());
        put(meta, damaged);
        ASSERT_EQ(store_outcome(sessions_update_meta(app, kSessionId, "active", R"({"title":"New"})")), "ok");
        EXPECT_EQ(get(meta), R"({"title":"New"})");
        EXPECT_EQ(set_aside(meta), std::vector<std::string>{damaged});
    }
    ASSERT_EQ(store_outcome(sessions_update_meta(app, kSessionId, "active", R"({"title":"Newer"})")), "ok");
    // The meta replaced here was readable, so no second copy appears; the one left is from the
    // last round of the loop.
    EXPECT_EQ(set_aside(meta).size(), 1u);
}

TEST_F(WorkspaceSessions, ArchiveAndRestoreMoveBothFiles) {
    ASSERT_TRUE(sessions_create_meta(app, kSessionId, "meta"));
    ASSERT_TRUE(sessions_append(app, kSessionId, "line"));
    ASSERT_EQ(store_outcome(sessions_archive(app, kSessionId)), "ok");
    EXPECT_FALSE(fs::exists(active() / (std::string(kSessionId) + ".meta.json")));
    EXPECT_FALSE(fs::exists(active() / (std::string(kSessionId) + ".jsonl")));
    EXPECT_EQ(get(archive() / (std::string(kSessionId) + ".meta.json")), "meta");
    EXPECT_EQ(get(archive() / (std::string(kSessionId) + ".jsonl")), "line\n");

    // The id is free again in the active scope.
    EXPECT_EQ(store_outcome(sessions_create_meta(app, kSessionId, "new")), "ok");
    // The new active session has to go before the restore, which would otherwise answer
    // id_collision.
    ASSERT_TRUE(sessions_delete(app, kSessionId, "active"));

    ASSERT_EQ(store_outcome(sessions_restore_from_archive(app, kSessionId)), "ok");
    // The restored line shows that it is the archived session that came back, not the one just
    // deleted.
    EXPECT_EQ(*sessions_load(app, kSessionId, "active"), std::vector<std::string>{"line"});
    EXPECT_TRUE(list_sessions(app, "archive")->empty());

    // A session without a transcript moves by its meta alone.
    ASSERT_TRUE(sessions_create_meta(app, kOther, "m"));
    EXPECT_EQ(store_outcome(sessions_archive(app, kOther)), "ok");
    EXPECT_TRUE(fs::exists(archive() / (std::string(kOther) + ".meta.json")));
}

TEST_F(WorkspaceSessions, ArchiveRefusesToReplaceASessionOfTheOtherScope) {
    // The same id is planted in both scopes with different text, so that a file replaced by
    // mistake would show in its content.
    put(active() / (std::string(kSessionId) + ".meta.json"), "active meta");
    put(active() / (std::string(kSessionId) + ".jsonl"), "active line\n");
    put(archive() / (std::string(kSessionId) + ".meta.json"), "archived meta");
    put(archive() / (std::string(kSessionId) + ".jsonl"), "archived line\n");

    EXPECT_EQ(store_outcome(sessions_archive(app, kSessionId)), "id_collision");
    EXPECT_EQ(store_outcome(sessions_restore_from_archive(app, kSessionId)), "id_collision");
    // One file is checked on each side, since each of the two refused moves had a different
    // target.
    EXPECT_EQ(get(active() / (std::string(kSessionId) + ".meta.json")), "active meta");
    EXPECT_EQ(get(archive() / (std::string(kSessionId) + ".jsonl")), "archived line\n");

    // A lone transcript in the target counts as well.
    fs::remove(archive() / (std::string(kSessionId) + ".meta.json"));
    EXPECT_EQ(store_outcome(sessions_archive(app, kSessionId)), "id_collision");
}

TEST_F(WorkspaceSessions, ArchiveOfAnAbsentSessionOnlyCreatesTheTargetFolder) {
    EXPECT_EQ(store_outcome(sessions_archive(app, kSessionId)), "session_not_found");
    // The target folder is made before the source is looked up, so it exists even after
    // session_not_found. The source folder is not made.
    EXPECT_TRUE(fs::is_directory(archive()));
    EXPECT_FALSE(fs::exists(active()));
    EXPECT_EQ(store_outcome(sessions_restore_from_archive(app, kSessionId)), "session_not_found");
    EXPECT_TRUE(fs::is_directory(active()));
    EXPECT_TRUE(fs::is_empty(active()));
    EXPECT_TRUE(fs::is_empty(archive()));
}

TEST_F(WorkspaceSessions, DeleteRemovesAnOrphanTranscriptAndStillReportsTheSessionMissing) {
    put(active() / (std::string(kSessionId) + ".jsonl"), "orphan\n");
    put(archive() / (std::string(kSessionId) + ".jsonl"), "other scope\n");
    // Whether a session exists is decided by its meta file. The orphan transcript is removed all
    // the same, and only in the scope that was named.
    EXPECT_EQ(store_outcome(sessions_delete(app, kSessionId, "active")), "session_not_found");
    EXPECT_FALSE(fs::exists(active() / (std::string(kSessionId) + ".jsonl")));
    EXPECT_TRUE(fs::exists(archive() / (std::string(kSessionId) + ".jsonl")));
    // A bad scope word is checked before anything goes.
    EXPECT_EQ(store_outcome(sessions_delete(app, kSessionId, "Archive")), "invalid_scope");
    EXPECT_TRUE(fs::exists(archive() / (std::string(kSessionId) + ".jsonl")));

    // With a meta file but no transcript the delete succeeds, so a missing transcript is no error.
    put(active() / (std::string(kSessionId) + ".meta.json"), "m");
    EXPECT_EQ(store_outcome(sessions_delete(app, kSessionId, "active")), "ok");
    EXPECT_FALSE(fs::exists(active() / (std::string(kSessionId) + ".jsonl")));
    EXPECT_FALSE(fs::exists(active() / (std::string(kSessionId) + ".meta.json")));
}

TEST_F(WorkspaceSessions, ExportCopiesTheTranscriptOrNothing) {
    // Unlike a load, an export of an absent transcript is not an error but the empty text.
    EXPECT_EQ(*sessions_export_jsonl(app, kSessionId, "active"), "");
    ormalux::testing::TempDir outside;
    fs::path dest = outside / "out.jsonl";
    // An export is accepted only to a recorded destination. This one record serves both exports
    // below, so using it does not use it up.
    app.export_destinations().record(dest);
    ASSERT_TRUE(sessions_export_to_path(app, kSessionId, "active", dest.string()));
    EXPECT_EQ(get(dest), "");

    put(active() / (std::string(kSessionId) + ".jsonl"), "a\r\n\nb");
    // The export copies raw bytes: the carriage return, the blank line and the unterminated "b"
    // stay, where a load would drop or trim them.
    EXPECT_EQ(*sessions_export_jsonl(app, kSessionId, "active"), "a\r\n\nb");
    ASSERT_TRUE(sessions_export_to_path(app, kSessionId, "active", dest.string()));
    EXPECT_EQ(get(dest), "a\r\n\nb");

    // The length 7 is needed because a string built from a plain literal would stop at the leading
    // NUL. System calls stop there too and would write to "cut" instead of the full name.
    std::string cut = (outside / "cut").string() + std::string("\0.jsonl", 7);
    // This path was never recorded, yet the NUL is what gets reported, so that check comes before
    // the one for a chosen path.
    EXPECT_EQ(store_outcome(sessions_export_to_path(app, kSessionId, "active", cut)),
              "Failed to write export file: the path holds a NUL character");
    EXPECT_FALSE(fs::exists(outside / "cut"));
    fs::path no_folder = outside / "no/such/x";
    // Recorded so that the export gets past the check for a chosen path and fails on the missing
    // folder. Only the prefix is compared, as the rest depends on the system.
    app.export_destinations().record(no_folder);
    EXPECT_EQ(store_outcome(sessions_export_to_path(app, kSessionId, "active", no_folder.string()))
                  .rfind("Failed to write export file: ", 0),
              0u);
}

TEST_F(WorkspaceSessions, ExportRefusesAPathThePageChoseItself) {
    put(active() / (std::string(kSessionId) + ".jsonl"), "line\n");
    fs::path meta = active() / (std::string(kSessionId) + ".meta.json");
    put(meta, "m");
    ormalux::testing::TempDir outside;
    // The data folder's own files, even when a dialog once returned them.
    app.export_destinations().record(meta);
    EXPECT_EQ(store_outcome(sessions_export_to_path(app, kSessionId, "active", meta.string())),
              "Failed to write export file: the path lies inside the data folder");
    EXPECT_EQ(get(meta), "m");
    EXPECT_EQ(store_outcome(sessions_export_to_path(app, kSessionId, "active", (outside / "never-chosen").string())),
              "Failed to write export file: the path was not chosen in a save dialog");
    EXPECT_FALSE(fs::exists(outside / "never-chosen"));
}

TEST_F(WorkspaceSessions, AScopeFolderThatIsAFileIsAReadError) {
    put(active(), "not a folder");
    auto listed = list_sessions(app, "active");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Failed to read sessions directory: Not a directory");
    fs::create_directories(tmp.path() / "sessions");
    // A link to nothing is not treated like an absent folder, which would list as empty; it is a
    // read error.
    fs::create_symlink(tmp.path() / "nowhere", archive());
    EXPECT_EQ(list_sessions(app, "archive").error().rfind("Failed to read sessions directory: ", 0), 0u);
}

TEST_F(WorkspaceSessions, IdIsCheckedBeforeScopeAndScopeWordsAreExact) {
    // The words are compared exactly, so a different case, a trailing blank or the empty text is
    // refused and not taken for a default.
    for (const char* scope : {"Active", "archived", "", "active "}) {
        EXPECT_EQ(sessions_load(app, kSessionId, scope).error(), "invalid_scope") << scope;
        EXPECT_EQ(store_outcome(sessions_delete(app, kSessionId, scope)), "invalid_scope");
    }
    // Both arguments are wrong here, and the error names the id, which shows the order of the
    // checks.
    EXPECT_EQ(sessions_load(app, "bad", "nope").error(), "invalid_id_length");
    EXPECT_EQ(store_outcome(sessions_update_meta(app, "../../etc/passwd00", "nope", "x")), "invalid_id_chars");
    EXPECT_EQ(store_outcome(sessions_append(app, "", "x")), "invalid_id_length");
    // None of the refused calls may have created the folder tree, so the checks have to run before
    // any work on disk.
    EXPECT_FALSE(fs::exists(tmp.path() / "sessions"));
}

TEST_F(WorkspaceSessions, LinksOutOfTheScopeFolderAreRefused) {
    fs::create_directories(active());
    put(tmp.path() / "secret.txt", "do not read\n");
    // The name is a valid transcript name inside the folder; only resolving the link shows that
    // the file lies elsewhere.
    fs::create_symlink(tmp.path() / "secret.txt", active() / (std::string(kSessionId) + ".jsonl"));
    EXPECT_EQ(sessions_load(app, kSessionId, "active").error(), "path_outside_folder");
    EXPECT_EQ(store_outcome(sessions_append(app, kSessionId, "x")), "path_outside_folder");
    // The append must be refused before it writes, or the text would land in the file behind the
    // link.
    EXPECT_EQ(get(tmp.path() / "secret.txt"), "do not read\n");
}

TEST_F(WorkspaceSessions, AFifoInThePlaceOfTheTranscriptIsAnErrorAtOnce) {
    const fs::path transcript = active() / (std::string(kSessionId) + ".jsonl");
    ormalux::testing::make_fifo(transcript);
    // Opening a FIFO normally waits for the other end, so the call runs under a limit of ten
    // seconds. The outer value is empty if the time ran out; the inner one is the answer of the
    // load itself.
    auto loaded = ormalux::testing::returns_within(transcript, std::chrono::seconds(10),
                                                   [&] { return sessions_load(app, kSessionId, "active"); });
    ASSERT_TRUE(loaded) << "load blocked on a FIFO";
    ASSERT_FALSE(*loaded);
    EXPECT_EQ(loaded->error(), "Failed to read session transcript: not a regular file (a FIFO)");

    // The outcome is turned into text inside the lambda, so the outer value still tells only
    // whether the call came back in time.
    auto appended = ormalux::testing::returns_within(
        transcript, std::chrono::seconds(10), [&] { return store_outcome(sessions_append(app, kSessionId, "line")); });
    ASSERT_TRUE(appended) << "append blocked on a FIFO";
    EXPECT_EQ(*appended,
              "Failed to open session transcript: open " + transcript.string() + ": not a regular file (a FIFO)");
}
