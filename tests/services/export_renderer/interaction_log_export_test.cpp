// interaction_log_export_session through the dispatcher, over log files of
// the hot and the cold tier.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "commands/interaction_log/interaction_log_commands.h"
#include "interaction_log/interaction_log.h"
#include "services/export_renderer/interaction_log_export.h"
#include "support/closed_endpoints.h"
#include "support/command_caller.h"
#include "support/pdf_tools.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"

namespace ormalux::services::export_renderer {
namespace {

using commands::interaction_log::register_interaction_log_commands;

namespace fs = std::filesystem;
using ormalux::testing::CommandReply;

// The default session of row() and export_as(), so rows and requests belong together unless a test
// passes another id.
constexpr const char* kSession = "s_0001_abcdefgh";

// Builds one log line. The time is pasted in without quotes, so "1767693003.5" becomes a JSON
// number with a fraction. The extra text follows it directly and has to start with a comma, or the
// line is not valid JSON.
std::string row(const std::string& direction, const std::string& time, const std::string& extra = "",
                const std::string& session = kSession) {
    return R"({"schemaVersion":1,"sessionId":")" + session + R"(","direction":")" + direction + R"(","timestampMs":)" +
           time + extra + "}";
}

// Registers the real commands on a dispatcher over temporary folders, so a test sends the JSON
// that a page would send and reads the JSON reply.
class export_transcript_interaction_log : public ::testing::Test {
protected:
    void SetUp() override {
        // Today's rows in the tests start at 1767693000000, which is 09:50 on this same day, ten
        // minutes before the fixed time.
        set_clock_for_tests([] { return int64_t{1'767'693'600'000}; });  // 2026-01-06 10:00 UTC
        register_interaction_log_commands(dispatcher, ormalux::testing::closed_endpoints());
    }
    // The clock is shared by the whole process and outlives the fixture, so a time left in place
    // would reach later tests.
    void TearDown() override { set_clock_for_tests(nullptr); }
    // Runs the save dialog as well as building the path, because the export refuses a path that no
    // dialog gave. The file itself is not created here, so a test can take its absence as proof
    // that nothing was written.
    fs::path destination(const std::string& name) {
        app.set_save_path(out.path() / name);
        app.save_dialog({"", name, {}});
        return out.path() / name;
    }
    // The values are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    CommandReply export_as(const std::string& format, const fs::path& dest, const std::string& session = kSession) {
        return ormalux::testing::call_command(
            dispatcher, "interaction_log_export_session",
            R"({"request":{"sessionId":")" + session + R"(","sessionTitle":"T","sessionCreatedMs":0,"format":")" +
                format + R"(","locale":"en","exporterName":"","destPath":")" + dest.string() + R"("}})");
    }
    // Two folders: dir is the data folder, out receives the exports. The order of the members
    // matters, since app is built from dir and dispatcher from app, and they are destroyed in
    // reverse.
    ormalux::testing::TempDir dir, out;
    ormalux::testing::RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher{app};
};

TEST_F(export_transcript_interaction_log, EveryDayOfTheSessionIsExported) {
    // Yesterday's turn already lies in the cold tier.
    ormalux::testing::write_bytes(dir.path() / "vault" / "cold" / "2026" / "01" / "interaction-log-2026-01-05.jsonl",
                                  row("user_to_local", "1767605472345", R"(,"content":"from yesterday")") + "\n");
    // Together with yesterday's turn these make six rows. Two of them, the api_to_user row and the
    // one with a fractional time, are left out of the text, so the header says 4 messages while
    // the reply says rowCount 6.
    const std::string today[] = {
        row("local_to_user", "1767693000000", R"(,"content":"answer","model":{"name":"m1"})"),
        row("rag_retrieval", "1767693001000", R"(,"content":"abc","model":null)"),
        row("api_to_user", "1767693002000", R"(,"content":"skipped direction")"),
        row("user_to_api", "1767693003.5", R"(,"content":"fractional time")"),
        row("scrubber_redaction", "1767693004000", R"(,"model":{"name":""})"),
    };
    // Goes through the real append, so these lines are filed where the application itself puts
    // them, while yesterday's file was placed by hand.
    for (const std::string& line : today)
        ASSERT_TRUE(ormalux::interaction_log::interaction_log_append(dir.path(), line).ok());

    fs::path dest = destination("log.txt");
    CommandReply r = export_as("TXT", dest);
    ASSERT_TRUE(r.ok) << r.json;
    auto text = read_file(dest);
    ASSERT_TRUE(text.ok());
    // The request said "TXT" and the reply says "txt". The byte count is compared with the size of
    // the file on disk.
    EXPECT_EQ(r.json, R"({"format":"txt","bytesWritten":)" + std::to_string(text->size()) + R"(,"rowCount":6})");
    // Milliseconds are cut: 1767605472345 prints as 09:31:12. The redaction row has an empty model
    // name and no content, so its heading carries no parentheses and its body is a line of two
    // spaces. With no persona in any row the header shows a dash.
    for (const char* want : {"  ORMALUX \u2014 INTERACTION LOG (VAULT B)\n", "  Messages    : 4\n",
                             "[2026-01-05 09:31:12]  user\n  from yesterday\n", "]  assistant  (m1)\n  answer\n",
                             "]  rag\n  [RAG context]\n  abc\n", "]  system\n  \n", "  Personas    : \u2014\n",
                             "interaction-log export\n"}) {
        EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
    }
    EXPECT_EQ(text->find("skipped direction"), std::string::npos);
    EXPECT_EQ(text->find("fractional time"), std::string::npos);
}

TEST_F(export_transcript_interaction_log, PdfInAnyLetterCase) {
    ASSERT_TRUE(ormalux::interaction_log::interaction_log_append(
                    dir.path(), row("user_to_local", "1767693000000", R"(,"content":"hello")"))
                    .ok());
    fs::path dest = destination("log.pdf");
    CommandReply r = export_as("Pdf", dest);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find(R"("format":"pdf")"), std::string::npos);
    // The structure is checked apart from the text, as text may still be extracted from a file
    // whose structure has errors.
    EXPECT_EQ(ormalux::testing::qpdf_check(dest).status, 0);
    std::string text = ormalux::testing::pdftotext(dest);
    EXPECT_NE(text.find("Interaction Log Export (Vault B)"), std::string::npos);
    EXPECT_NE(text.find("hello"), std::string::npos);
}

TEST_F(export_transcript_interaction_log, ThePdfSaysWhichProvidersHadRowsAndNothingSentOnlyWhenNoneDid) {
    // Each case has its own session id. All rows go into the same log of the same day, so the id
    // alone keeps one case's providers out of the next one's sentence.
    struct Case {
        const char* session;
        std::vector<std::pair<const char*, std::string>> rows;  // direction, the row's content and model
        std::string sentence;
    };
    // The version field carries the provider's key, which the sentence shows as a display name;
    // the model name stays out of the sentence.
    const std::string to_claude =
        R"(,"content":"q","model":{"name":"claude-sonnet-4-5","route":"api","version":"claude"})";
    const std::string from_kimi = R"(,"content":"a","model":{"name":"kimi-k2","route":"api","version":"kimi"})";
    const std::string local = R"(,"content":"l","model":{"name":"alpha:7b","route":"local","version":"local"})";
    // In the second case one provider has two rows, a question and an answer, and is still named
    // once. In the third the model is null, so the row proves that an outside provider answered
    // without saying which, and the sentence uses a general phrase.
    const Case cases[] = {
        {"s_0002_localonly",
         {{"user_to_local", local}, {"local_to_user", local}},
         "No content has been transmitted off-device."},
        {"s_0003_providers",
         {{"user_to_local", local},
          {"user_to_api", to_claude},
          {"api_to_local", to_claude},
          {"api_to_local", from_kimi}},
         "Parts of this chat were sent to and answered by external providers: Claude, Kimi."},
        {"s_0004_unnamed",
         {{"api_to_local", R"(,"content":"a","model":null)"}},
         "Parts of this chat were sent to and answered by external providers: an external provider."},
    };
    for (const Case& c : cases) {
        for (const auto& [direction, extra] : c.rows)
            ASSERT_TRUE(ormalux::interaction_log::interaction_log_append(
                            dir.path(), row(direction, "1767693000000", extra, c.session))
                            .ok());
        fs::path dest = destination(std::string(c.session) + ".pdf");
        CommandReply r = export_as("pdf", dest, c.session);
        ASSERT_TRUE(r.ok) << c.session << ": " << r.json;
        std::string text = ormalux::testing::pdftotext(dest);
        // The sentence can wrap across lines in the PDF, and a search for it in one piece would
        // then miss.
        std::replace(text.begin(), text.end(), '\n', ' ');
        EXPECT_NE(text.find(c.sentence), std::string::npos) << c.session << ": " << text;
        // The first case expects the "nothing sent" sentence itself. The others have to be free of
        // it, since both sentences in one document would contradict each other.
        if (c.sentence.find("off-device") == std::string::npos) {
            EXPECT_EQ(text.find("No content has been transmitted"), std::string::npos) << c.session;
        }
    }
}

TEST_F(export_transcript_interaction_log, NoLinesIsAnEmptyExport) {
    // A session without rows is no error: the reply is a success and counts zero rows.
    fs::path dest = destination("empty.txt");
    CommandReply r = export_as("txt", dest);
    ASSERT_TRUE(r.ok) << r.json;
    // The closing brace in the pattern ties the zero to the end of the object, so a longer number
    // cannot match.
    EXPECT_NE(r.json.find(R"("rowCount":0})"), std::string::npos);
}

TEST_F(export_transcript_interaction_log, OnlyAPathASaveDialogGaveOutsideTheDataFolderIsWritten) {
    // This path is chosen but not yet written, so the link made next points at nothing. Had the
    // export followed the link, chosen.txt would come into being, which the last check rules out.
    fs::path chosen = destination("chosen.txt");
    fs::create_symlink(chosen, out.path() / "link.txt");
    // The link is chosen in a dialog too, so the refusal is due to its being a link and not to a
    // missing choice.
    app.set_save_path(out.path() / "link.txt");
    app.save_dialog({"", "link.txt", {}});
    struct Case {
        fs::path dest;
        std::string error;
    };
    const Case cases[] = {
        {out.path() / "never-chosen.txt", "the path was not chosen in a save dialog"},
        {out.path() / "link.txt", "the path is a symbolic link"},
    };
    for (const auto& c : cases) {
        CommandReply r = export_as("txt", c.dest);
        // An error reply is a JSON string, which is why the quotes are part of the expected text.
        EXPECT_EQ(r.json, "\"Failed to write export file: " + c.error + "\"") << c.dest;
    }
    EXPECT_FALSE(fs::exists(out.path() / "never-chosen.txt"));
    EXPECT_FALSE(fs::exists(chosen));
}

TEST_F(export_transcript_interaction_log, RefusalsWriteNothing) {
    fs::path dest = destination("refused.txt");
    CommandReply r = export_as("docx", dest);
    EXPECT_EQ(r.json, "\"invalid_format\"");
    r = ormalux::testing::call_command(
        dispatcher, "interaction_log_export_session",
        R"({"request":{"sessionId":"bad","sessionTitle":"T","sessionCreatedMs":0,"format":"txt","locale":"en","exporterName":"","destPath":")" +
            dest.string() + R"("}})");
    EXPECT_EQ(r.json, "\"invalid_id_length\"");
    // A negative creation time fails while the arguments are decoded, before the command can check
    // its fields. The message therefore names the argument and the command instead of giving a
    // short error code.
    r = ormalux::testing::call_command(dispatcher, "interaction_log_export_session",
                                       R"({"request":{"sessionId":"s_0001_abcdefgh","sessionTitle":"T",)"
                                       R"("sessionCreatedMs":-1,"format":"txt","locale":"en","exporterName":"",)"
                                       R"("destPath":"x"}})");
    EXPECT_FALSE(r.ok);
    // rfind with position 0 tests for a prefix. The tail of the message is left open.
    EXPECT_EQ(r.json.rfind("\"invalid args `request` for command `interaction_log_export_session`", 0), 0u) << r.json;
    // The path was chosen in a dialog, so nothing but the refusals explains why the file is
    // missing.
    EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace ormalux::services::export_renderer
