// sessions_export_txt and sessions_export_pdf through the dispatcher, as the
// page calls them, over transcript files in the session store.
#include <gtest/gtest.h>

#include "commands/sessions/sessions_commands.h"
#include "records/json/parse.h"
#include "services/export_renderer/session_exports.h"
#include "support/closed_endpoints.h"
#include "support/command_caller.h"
#include "support/pdf_tools.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"

namespace ormalux::services::export_renderer {
namespace {

using commands::sessions::register_sessions_commands;

namespace fs = std::filesystem;
using ormalux::testing::call_command;
using ormalux::testing::CommandReply;

constexpr const char* kId = "s_0001_abcdefgh";

// Holds a data folder, an output folder and a dispatcher with the session commands. Tests put a
// transcript in place, choose a destination and send the request as JSON.
class export_transcript_sessions : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed at 2026-01-06 10:00 UTC, which the "Exported" line of the text shows.
        set_clock_for_tests([] { return int64_t{1'767'693'600'000}; });
        register_sessions_commands(dispatcher, ormalux::testing::closed_endpoints());
    }
    // Takes the fixed time away again, as the clock is not part of the fixture and later tests
    // share it.
    void TearDown() override { set_clock_for_tests(nullptr); }

    // The scope is a folder name and the id the file name, so "active" and "archive" can hold the
    // same id without meeting.
    void write_transcript(const std::string& scope, const std::string& text) {
        ormalux::testing::write_bytes(dir.path() / "sessions" / scope / (std::string(kId) + ".jsonl"), text);
    }
    // A chosen destination, as the page's save dialog gave it.
    fs::path destination(const std::string& name) {
        fs::path p = out.path() / name;
        // Sets what the dialog will answer; the call after it makes the path a chosen one. Without
        // that call the export is refused.
        app.set_save_path(p);
        app.save_dialog({"", name, {}});
        return p;
    }
    // The parts are joined without escaping, so a quote or a backslash in them would break the
    // JSON. The creation time is 2026-01-05 09:30:00 UTC.
    std::string request(const std::string& format, const fs::path& dest, const std::string& id = kId,
                        const std::string& scope = "active") {
        return R"({"request":{"id":")" + id + R"(","scope":")" + scope + R"(","format":")" + format +
               R"(","locale":"en","exporterName":"Ann","sessionTitle":"Notes","sessionCreatedMs":1767605400000,"destPath":")" +
               dest.string() + R"("}})";
    }
    CommandReply call(const std::string& name, const std::string& args) { return call_command(dispatcher, name, args); }

    // Declared in the order they depend on each other: the app takes dir's path and the dispatcher
    // takes the app.
    ormalux::testing::TempDir dir, out;
    ormalux::testing::RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher{app};
};

TEST_F(export_transcript_sessions, TxtExportWritesTheCanonicalText) {
    // Five lines with three outcomes: the blank line and "not json" are skipped, the two objects
    // are messages, and 42 counts too because it is valid JSON. It has no role, text or time, so
    // it becomes an empty system message, and the count is 3.
    write_transcript(
        "active",
        "{\"role\":\"user\",\"content\":\"hi\",\"createdAt\":\"2026-01-05T09:31:12.345Z\",\"modelName\":\"\"}\n"
        "\n"
        "not json\n"
        "  {\"role\":\"assistant\",\"content\":\"yo\",\"timestampMs\":0,\"createdAt\":\"2026-01-05T09:31:12Z\","
        "\"modelName\":\"m1\",\"personaName\":\"p1\"}  \n"
        "42\n");
    fs::path dest = destination("s.txt");
    CommandReply r = call("sessions_export_txt", request("txt", dest));
    ASSERT_TRUE(r.ok) << r.json;
    auto text = read_file(dest);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(r.json, R"({"format":"txt","bytesWritten":)" + std::to_string(text->size()) + R"(,"messageCount":3})");
    // An empty model name adds no parentheses, and the milliseconds of createdAt are cut.
    EXPECT_NE(text->find("[2026-01-05 09:31:12]  user\n  hi\n"), std::string::npos) << *text;
    // A timestampMs of 0 is a valid number and wins over createdAt, so the message shows the start
    // of 1970 and not the day in January 2026.
    EXPECT_NE(text->find("[1970-01-01 00:00:00]  assistant  (m1 \u00B7 p1)\n  yo\n"), std::string::npos);
    EXPECT_NE(text->find("[1970-01-01 00:00:00]  system\n  \n"), std::string::npos) << "a non-object line";
    EXPECT_NE(text->find("  Exported    : 2026-01-06 10:00:00 UTC\n"), std::string::npos);
}

// A file from an older page holds cut lines after a resent turn: each is read
// as the line it is (an object without a role is an empty system line), and
// no turn before or after it leaves the export.
TEST_F(export_transcript_sessions, CutLinesOfOlderFilesAreSystemLines) {
    // Five turns and two cut lines make seven messages. The first cut names t2 and the second a
    // turn that does not exist, and neither takes anything out.
    write_transcript("active",
                     "{\"turnId\":\"t1\",\"role\":\"user\",\"content\":\"first\"}\n"
                     "{\"turnId\":\"t2\",\"role\":\"user\",\"content\":\"draft\"}\n"
                     "{\"turnId\":\"t2\",\"role\":\"assistant\",\"content\":\"old answer\"}\n"
                     "{\"turnId\":\"t3\",\"role\":\"user\",\"content\":\"later\"}\n"
                     "{\"kind\":\"cut\",\"fromTurnId\":\"t2\",\"at\":5}\n"
                     "{\"turnId\":\"t4\",\"role\":\"user\",\"content\":\"edited\"}\n"
                     "{\"kind\":\"cut\",\"fromTurnId\":\"t_none\",\"at\":6}\n");
    fs::path dest = destination("cut.txt");
    CommandReply r = call("sessions_export_txt", request("txt", dest));
    ASSERT_TRUE(r.ok) << r.json;
    auto text = read_file(dest);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(r.json.find(R"("messageCount":7})"), std::string::npos) << r.json;
    // The search moves on past each match, so the texts must appear in this order. It also means
    // that the two equal system lines have to be found as two separate places.
    size_t at = 0;
    for (const char* kept :
         {"  first\n", "  draft\n", "  old answer\n", "  later\n", "[1970-01-01 00:00:00]  system\n  \n", "  edited\n",
          "[1970-01-01 00:00:00]  system\n  \n"}) {
        at = text->find(kept, at);
        ASSERT_NE(at, std::string::npos) << kept << " in order in\n" << *text;
        at += std::string_view(kept).size();
    }
}

// "echo alpha" asked three times (its second attempt failed, the reader back
// on the first version), "echo gamma" between them: the export is the chat as
// shown, each question once, the version chosen, the failure left out.
constexpr const char* kAskedAgain =
    "{\"turnId\":\"t_a1\",\"role\":\"user\",\"content\":\"echo alpha\"}\n"
    "{\"turnId\":\"t_a1\",\"role\":\"assistant\",\"content\":\"alpha one\"}\n"
    "{\"turnId\":\"t_g1\",\"role\":\"user\",\"content\":\"echo gamma\"}\n"
    "{\"turnId\":\"t_g1\",\"role\":\"assistant\",\"content\":\"gamma\",\"error\":null}\n"
    "{\"turnId\":\"t_a2\",\"role\":\"user\",\"content\":\"echo alpha\",\"redoOf\":\"t_a1\"}\n"
    "{\"turnId\":\"t_a2\",\"role\":\"assistant\",\"content\":\"\",\"error\":{\"message\":\"no key\",\"code\":\"x\"}}\n"
    "{\"turnId\":\"t_a3\",\"role\":\"user\",\"content\":\"echo alpha\",\"redoOf\":\"t_a1\"}\n"
    "{\"turnId\":\"t_a3\",\"role\":\"assistant\",\"content\":\"alpha three\"}\n";

// One state of the meta file and the chat that follows from it. The transcript is the same in
// every case.
struct AskedAgainCase {
    const char* name;
    // The raw content of the meta file, kept as text so that a case can hold broken JSON.
    std::string meta;
    std::vector<std::string> in_order;
    // The answer of the version that is not shown.
    const char* left_out;
};

// GoogleTest finds this overload by the type's namespace and uses it to print the parameter.
// Otherwise it would fall back to the bytes of the struct.
void PrintTo(const AskedAgainCase& c, std::ostream* os) { *os << c.name; }

// The session fixture is reused as it is, and the second base adds GetParam().
class export_asked_again : public export_transcript_sessions, public ::testing::WithParamInterface<AskedAgainCase> {};

TEST_P(export_asked_again, PrintsTheChatAsShown) {
    write_transcript("active", kAskedAgain);
    // The choice of a version lies in a file of its own beside the transcript, with the same id in
    // its name.
    ormalux::testing::write_bytes(dir.path() / "sessions" / "active" / (std::string(kId) + ".meta.json"),
                                  GetParam().meta);
    // Both formats are read from the same files and must show the same chat, so the checks inside
    // are shared.
    for (const char* format : {"txt", "pdf"}) {
        fs::path dest = destination(std::string("asked.") + format);
        CommandReply r = call(std::string("sessions_export_") + format, request(format, dest));
        ASSERT_TRUE(r.ok) << r.json;
        // Eight lines shrink to two questions and two answers: the three attempts at "echo alpha"
        // are one question, and one of their answers is kept.
        EXPECT_NE(r.json.find(R"("messageCount":4})"), std::string::npos) << r.json;
        std::string text = std::string(format) == "txt" ? read_file(dest).value() : ormalux::testing::pdftotext(dest);
        size_t at = 0;
        // "echo gamma" comes before "echo alpha", so the repeated question stands at its later
        // place even when its first version is the one chosen.
        for (const std::string& kept : GetParam().in_order) {
            at = text.find(kept, at);
            ASSERT_NE(at, std::string::npos) << format << ": " << kept << " in order in\n" << text;
            at += kept.size();
        }
        // The first and the last match are the same place, so there is exactly one. That it exists
        // at all was shown by the ordered search above.
        EXPECT_EQ(text.find("echo alpha"), text.rfind("echo alpha")) << format << ": the question once in\n" << text;
        EXPECT_EQ(text.find(GetParam().left_out), std::string::npos) << format;
        // The page layout of the PDF differs, so the exact header and closing lines are checked in
        // the text format alone.
        if (std::string(format) == "txt") {
            EXPECT_NE(text.find("  Messages    : 4\n"), std::string::npos);
            EXPECT_NE(text.find("END \u2014 4 messages"), std::string::npos);
        }
    }
}

// Three attempts count as two versions, because the failed one is left out before numbering:
// "alpha one" is version 1 of 2 and "alpha three" version 2 of 2. Without a choice the latest
// version is shown, and a meta file that does not parse has the same effect as one without a
// choice. The case names become test names, for which GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    sessions, export_asked_again,
    ::testing::Values(
        AskedAgainCase{"chosen",
                       R"({"id":"s_0001_abcdefgh","chosenVersions":{"t_a1":{"turnId":"t_a1","of":2}}})",
                       {"echo gamma", "gamma", "echo alpha", "version 1 of 2", "alpha one"},
                       "alpha three"},
        AskedAgainCase{"latest_without_a_choice",
                       R"({"id":"s_0001_abcdefgh"})",
                       {"echo gamma", "gamma", "echo alpha", "version 2 of 2", "alpha three"},
                       "alpha one"},
        AskedAgainCase{
            "latest_with_a_damaged_meta", "{\"id\":", {"echo gamma", "echo alpha", "alpha three"}, "alpha one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(export_transcript_sessions, PdfExportFromTheArchive) {
    // Nothing is written to the active folder, so the words can come from the archive alone.
    write_transcript("archive", "{\"role\":\"user\",\"content\":\"archived words\",\"timestampMs\":1767605472345}\n");
    fs::path dest = destination("s.pdf");
    CommandReply r = call("sessions_export_pdf", request("pdf", dest, kId, "archive"));
    ASSERT_TRUE(r.ok) << r.json;
    // The 31 characters end just before the byte count, which is not compared here.
    EXPECT_EQ(r.json.substr(0, 31), R"({"format":"pdf","bytesWritten":)");
    EXPECT_NE(r.json.find(R"("messageCount":1})"), std::string::npos);
    EXPECT_EQ(ormalux::testing::qpdf_check(dest).status, 0);
    EXPECT_NE(ormalux::testing::pdftotext(dest).find("archived words"), std::string::npos);
}

// The cover says where the chat went: nowhere for a local chat, and which
// providers for one that an outside provider answered.
TEST_F(export_transcript_sessions, PdfIntroductionSaysWhereTheChatWent) {
    // The route in each message's facts decides the sentence on the cover, not the wording of the
    // messages.
    const std::string local =
        "{\"role\":\"user\",\"content\":\"q\",\"facts\":{\"route\":\"local\"}}\n"
        "{\"role\":\"assistant\",\"content\":\"a\",\"facts\":{\"route\":\"local\"}}\n";
    // Starts with the local turns, so a single outside answer is enough to change the sentence.
    // One provider answers twice, with another in between, and is still named once.
    const std::string external = local +
                                 "{\"role\":\"assistant\",\"content\":\"b\",\"facts\":{\"route\":\"external\","
                                 "\"provider\":\"claude\"}}\n"
                                 "{\"role\":\"assistant\",\"content\":\"c\",\"facts\":{\"route\":\"external\","
                                 "\"provider\":\"deepseek\"}}\n"
                                 "{\"role\":\"assistant\",\"content\":\"d\",\"facts\":{\"route\":\"external\","
                                 "\"provider\":\"claude\"}}\n";
    // EXPECT is used here because ASSERT returns without a value, which a lambda that returns a
    // string does not allow.
    auto cover_text = [&](const std::string& transcript, const std::string& name) {
        write_transcript("active", transcript);
        fs::path dest = destination(name);
        CommandReply r = call("sessions_export_pdf", request("pdf", dest));
        EXPECT_TRUE(r.ok) << r.json;
        std::string words;
        // Runs of spaces and line breaks become one space, so a sentence matches wherever the page
        // wrapped it.
        for (char c : ormalux::testing::pdftotext(dest)) {
            if (c == '\n' || c == ' ') {
                if (!words.empty() && words.back() != ' ') words += ' ';
            } else {
                words += c;
            }
        }
        return words;
    };
    const std::string nothing_sent = "No content has been transmitted off-device.";
    EXPECT_NE(cover_text(local, "local.pdf").find(nothing_sent), std::string::npos);
    const std::string sent = cover_text(external, "external.pdf");
    // The two sentences exclude each other, so finding the provider sentence alone would not be
    // enough.
    EXPECT_EQ(sent.find(nothing_sent), std::string::npos) << sent;
    EXPECT_NE(sent.find("Parts of this chat were sent to and answered by external providers: Claude, DeepSeek."),
              std::string::npos)
        << sent;
}

TEST_F(export_transcript_sessions, RefusalsWriteNothing) {
    write_transcript("active", "{\"role\":\"user\",\"content\":\"hi\"}\n");
    fs::path dest = destination("refused.out");
    // The format must fit the command and its letter case exactly: "PDF" is refused by the PDF
    // command too. Each fault of an id has its own code, for a capital letter, the length and
    // characters such as a slash or dot, so an id cannot lead out of its folder. The id in the
    // "archive" case does exist, but in the active folder, and the scopes are not searched for
    // each other.
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"sessions_export_pdf", request("PDF", dest), "\"invalid_format\""},
        {"sessions_export_txt", request("pdf", dest), "\"invalid_format\""},
        {"sessions_export_txt", request("TXT", dest), "\"invalid_format\""},
        {"sessions_export_txt", request("txt", dest, "S_0001_abcdefgh"), "\"invalid_id_format\""},
        {"sessions_export_txt", request("txt", dest, "short"), "\"invalid_id_length\""},
        {"sessions_export_txt", request("txt", dest, "s_0001/../abcdefgh"), "\"invalid_id_chars\""},
        {"sessions_export_txt", request("txt", dest, kId, "trash"), "\"invalid_scope\""},
        {"sessions_export_txt", request("txt", dest, "s_0009_notthereatall"), "\"session_not_found\""},
        {"sessions_export_pdf", request("pdf", dest, kId, "archive"), "\"session_not_found\""},
        {"sessions_export_txt", R"({"request":{"id":"x"}})",
         "\"invalid args `request` for command `sessions_export_txt`: missing field `scope`\""},
    };
    for (const Case& c : cases) {
        CommandReply r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.args;
        EXPECT_EQ(r.json, c.error) << c.args;
        // All cases share one destination, so it is checked after each call and the message names
        // the one that wrote.
        EXPECT_FALSE(fs::exists(dest)) << c.args;
    }
}

TEST_F(export_transcript_sessions, AnUnwritableDestinationIsReported) {
    write_transcript("active", "{\"role\":\"user\",\"content\":\"hi\"}\n");
    // The folder does not exist and the dialog has given the path, so the request passes the path
    // checks and fails when the file is written.
    fs::path dest = destination("missing-folder/s.txt");
    CommandReply r = call("sessions_export_txt", request("txt", dest));
    EXPECT_FALSE(r.ok);
    // What follows the prefix depends on the failing write and is not compared.
    EXPECT_EQ(r.json.rfind("\"Failed to write export file: ", 0), 0u) << r.json;
}

TEST_F(export_transcript_sessions, APathNoSaveDialogGaveOrInsideTheDataFolderIsRefused) {
    write_transcript("active", "{\"role\":\"user\",\"content\":\"hi\"}\n");
    // The transcript being exported. If the export wrote here it would replace its own source.
    const fs::path own = dir.path() / "sessions" / "active" / (std::string(kId) + ".jsonl");
    // Chosen in the dialog like any other path, which shows that the choice does not lift the ban
    // on the data folder.
    app.set_save_path(own);
    app.save_dialog({"", "s.txt", {}});
    struct Case {
        fs::path dest;
        std::string error;
    };
    const Case cases[] = {
        {out.path() / "never-chosen.txt", "the path was not chosen in a save dialog"},
        {own, "the path lies inside the data folder"},
    };
    // Both commands run against both paths, so neither format can skip the check.
    for (const auto& c : cases)
        for (const char* command : {"sessions_export_txt", "sessions_export_pdf"}) {
            CommandReply r =
                call(command, request(command == std::string("sessions_export_txt") ? "txt" : "pdf", c.dest));
            EXPECT_EQ(r.json, "\"Failed to write export file: " + c.error + "\"") << command << " " << c.dest;
        }
    EXPECT_FALSE(fs::exists(out.path() / "never-chosen.txt"));
    // Compares the content as well as the reply, since an error alone would not show that the
    // transcript was left untouched.
    EXPECT_EQ(*read_file(own), "{\"role\":\"user\",\"content\":\"hi\"}\n");
}

TEST(export_transcript_session_times, MessageTimeRules) {
    // timestampMs counts when it is a whole number of zero or more; -5 and 1.5 are passed over in
    // favour of createdAt. createdAt is read to the second: .345 is dropped, and a text without
    // seconds or with a letter among the digits gives 0. The result is unsigned, so 0 also stands
    // for a message without a usable time.
    struct Case {
        const char* line;
        uint64_t ms;
    } cases[] = {
        {R"({"timestampMs":1767605472345})", 1'767'605'472'345},
        {R"({"timestampMs":0,"createdAt":"2026-01-05T09:31:12Z"})", 0},
        {R"({"timestampMs":-5,"createdAt":"2026-01-05T09:31:12Z"})", 1'767'605'472'000},
        {R"({"timestampMs":1.5,"createdAt":"2026-01-05T09:31:12"})", 1'767'605'472'000},
        {R"({"createdAt":"2026-01-05T09:31:12.345+07:00"})", 1'767'605'472'000},  // zone ignored
        {R"({"createdAt":"+2026-01-05T09:31:12"})", 0},                           // "+202" is the year 202: before 1970
        {R"({"createdAt":"2026-01-05T09:31"})", 0},
        {R"({"createdAt":"2026-0x-05T09:31:12"})", 0},
        {R"({"createdAt":"1970-01-01T00:00:00"})", 0},
        {R"({"createdAt":"1970-01-01T00:00:01"})", 1000},
        {R"({})", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(session_message_time(json::parse(c.line).value()), c.ms) << c.line;
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 10957 days lead to 1 January 2000, then 31 for January and 29 for the leap February, 11017
    // in all. The date lies just after a leap day in a year divisible by 400, where a wrong
    // century rule would be one day off.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    // Days before 1970 count downwards, so the function's result has to be signed.
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
}

}  // namespace
}  // namespace ormalux::services::export_renderer
