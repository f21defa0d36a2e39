// The three audit-vault exports through the dispatcher, with the save dialog
// answered by the test's host, on chains written by the real audit writer.
#include <gtest/gtest.h>

#include <regex>

#include "commands/exports/export_commands.h"
#include "interaction_log/interaction_log.h"
#include "services/export_renderer/vault_exports.h"
#include "support/closed_endpoints.h"
#include "support/command_caller.h"
#include "support/pdf_tools.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/files.h"
#include "util/hash.h"

namespace ormalux::services::export_renderer {
namespace {

using commands::exports::register_exports_commands;

namespace fs = std::filesystem;
using ormalux::testing::call_command;
using ormalux::testing::CommandReply;
using ormalux::testing::quoted;
using ormalux::testing::run_command;

class export_vault_commands : public ::testing::Test {
protected:
    void SetUp() override { register_exports_commands(dispatcher, ormalux::testing::closed_endpoints()); }
    void TearDown() override { set_clock_for_tests(nullptr); }
    CommandReply call(const std::string& name, const std::string& args = "{}") {
        return call_command(dispatcher, name, args);
    }
    json::Value answer(const CommandReply& r) {
        EXPECT_TRUE(r.ok) << r.json;
        return json::parse(r.json).value();
    }
    // The page text in reading layout, with every run of blanks squeezed to
    // one (the column gaps depend on the glyph widths).
    std::string layout_text(const fs::path& pdf) {
        return squeezed(run_command("pdftotext -layout -enc UTF-8 " + quoted(pdf) + " -").out);
    }
    static std::string squeezed(const std::string& s) {
        std::string out;
        for (char c : s)
            if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
        return out;
    }
    // January 2026: the 3rd verified, the 4th tampered (cold); the 31st still
    // in the hot tier after midnight; interaction-log lines on five days.
    void january() {
        using namespace ormalux::testing;
        const fs::path& d = dir.path();
        seal_day(d, 1'767'434'400'000, 3);  // 2026-01-03
        start_up_at(d, 1'767'520'800'000);
        seal_day(d, 1'767'520'800'000, 2);  // 2026-01-04
        start_up_at(d, 1'769'903'940'000);
        seal_day(d, 1'769'903'940'000, 2);  // 2026-01-31 23:59
        set_clock_for_tests([] { return int64_t{1'769'904'600'000}; });
        fs::path tampered = cold_file(d, "audit-chain-", "2026-01-04");
        std::string text = read_file(tampered).value();
        text.replace(text.find("audit.test.event_0"), 18, "audit.test.EVENT_0");
        ASSERT_TRUE(write_file_atomic(tampered, text).ok());
        for (int day : {3, 4, 10, 11, 12}) {
            std::string date = "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
            write_bytes(
                cold_file(d, "interaction-log-", date),
                R"({"sessionId":"s_0001_abcdefgh","direction":"user_to_local","timestampMs":1767434400000,"content":"turn of )" +
                    date + "\"}\n");
        }
    }
    ormalux::testing::TempDir dir, out;
    ormalux::testing::RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher{app};
};

TEST_F(export_vault_commands, TodaysChainAsOnePdf) {
    ormalux::testing::seal_day(dir.path(), 1'767'693'605'000, 3);  // 2026-01-06 10:00:05
    const fs::path dest = out.path() / "today.pdf";
    app.set_save_path(dest);
    json::Value a = answer(call("export_audit_vault_pdf"));
    EXPECT_EQ(a.find("entry_count")->as_u64(), 3u);
    EXPECT_TRUE(a.find("chain_ok")->as_bool());
    EXPECT_EQ(a.find("dest_path")->as_string(), dest.string());
    EXPECT_EQ(a.find("bytes_written")->as_u64(), fs::file_size(dest));
    ASSERT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].default_file_name, "ormalux_audit_vault_20260106_100005.pdf");
    EXPECT_EQ(app.dialogs()[0].filters.at(0).first, "PDF Document");

    EXPECT_EQ(ormalux::testing::qpdf_check(dest).status, 0);
    std::string text = layout_text(dest);
    const std::string chain = read_file(dir.path() / "vault" / "hot" / "audit-chain-2026-01-06.jsonl").value();
    for (const std::string& want :
         {std::string("VERIFIED [OK]"), std::string("AUDIT ENTRIES (3 total, newest first)"),
          std::string("audit.test.event_2"), "SHA256 (raw JSONL): " + sha256_hex(chain), std::string("LOW")}) {
        EXPECT_NE(text.find(want), std::string::npos) << want;
    }
    ormalux::testing::render_page_png(dest, 1, ormalux::testing::rendered_pages_dir() / "audit-vault-summary");
    ormalux::testing::render_page_png(dest, 2, ormalux::testing::rendered_pages_dir() / "audit-vault-entries");
}

// A chat turn's events as the chain holds them, the older single turn line
// among them, each named whole in its row.
TEST_F(export_vault_commands, NamesEachChatTurnEventWhole) {
    const std::vector<std::string> events = {
        "audit.privacy_filter.turn",
        "audit.ai_chat.send",
        "audit.ai_chat.receive",
        "audit.privacy_filter.injection_blocked",
        "audit.privacy_filter.injection_allowed",
        "audit.privacy_filter.search_with_pii_approved",
        "audit.privacy_filter.search_with_pii_skipped",
        "audit.privacy_filter.search_with_pii_cancelled",
    };
    int64_t at = 1'767'693'605'000;
    for (const std::string& e : events) ormalux::testing::seal_day(dir.path(), at += 10, 1, e);
    const fs::path dest = out.path() / "turns.pdf";
    app.set_save_path(dest);
    EXPECT_EQ(answer(call("export_audit_vault_pdf")).find("entry_count")->as_u64(), events.size());
    const std::string text = layout_text(dest);
    for (const std::string& e : events) EXPECT_NE(text.find(" " + e + " "), std::string::npos) << e;
}

TEST_F(export_vault_commands, TamperedAndEmptyToday) {
    ormalux::testing::seal_day(dir.path(), 1'767'693'605'000, 2);
    fs::path chain = dir.path() / "vault" / "hot" / "audit-chain-2026-01-06.jsonl";
    std::string text = read_file(chain).value();
    text.replace(text.find("audit.test.event_1"), 18, "audit.test.evil_01");
    ASSERT_TRUE(write_file_atomic(chain, text).ok());
    app.set_save_path(out.path() / "tampered.pdf");
    json::Value a = answer(call("export_audit_vault_pdf"));
    EXPECT_FALSE(a.find("chain_ok")->as_bool());
    std::string shown = layout_text(out.path() / "tampered.pdf");
    EXPECT_NE(shown.find("CHAIN TAMPERED -- DO NOT USE FOR LEGAL PURPOSES"), std::string::npos);
    EXPECT_NE(shown.find("WARNING: Chain verification FAILED."), std::string::npos);

    fs::remove(chain);
    fs::remove(dir.path() / "vault" / "hot" / "audit-anchor-2026-01-06.bin");
    app.set_save_path(out.path() / "empty.pdf");
    a = answer(call("export_audit_vault_pdf"));
    EXPECT_EQ(a.find("entry_count")->as_u64(), 0u);
    EXPECT_TRUE(a.find("chain_ok")->as_bool());
    shown = layout_text(out.path() / "empty.pdf");
    EXPECT_NE(shown.find("EMPTY"), std::string::npos);
    EXPECT_NE(shown.find("SHA256 (raw JSONL): " + sha256_hex("")), std::string::npos);
}

TEST_F(export_vault_commands, ADialogAnswerInsideTheDataFolderIsNeverWritten) {
    january();
    const fs::path own = ormalux::testing::cold_file(dir.path(), "audit-chain-", "2026-01-04");
    const std::string before = read_file(own).value();
    app.set_save_path(own);
    struct Case {
        const char* name;
        const char* args;
        const char* prefix;
    };
    const Case cases[] = {{"export_audit_vault_pdf", "{}", "Failed to write PDF: "},
                          {"export_audit_vault_batch_pdf", R"({"monthKey":"2026-01"})", "Failed to write batch PDF: "},
                          {"export_vault_zip", R"({"monthKey":"2026-01"})", "Failed to write ZIP: "}};
    for (const auto& c : cases) {
        CommandReply r = call(c.name, c.args);
        EXPECT_EQ(r.json, "\"" + std::string(c.prefix) + "the path lies inside the data folder\"") << c.name;
    }
    EXPECT_EQ(read_file(own).value(), before);
}

TEST_F(export_vault_commands, CancelledDialogsWriteNothing) {
    january();
    app.set_save_path(std::nullopt);
    for (const auto& [name, args] : {std::pair<std::string, std::string>{"export_audit_vault_pdf", "{}"},
                                     {"export_audit_vault_batch_pdf", R"({"monthKey":"2026-01"})"},
                                     {"export_vault_zip", R"({"monthKey":"2026-01"})"}}) {
        CommandReply r = call(name, args);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.json, "\"cancelled\"") << name;
    }
    EXPECT_EQ(app.dialogs().size(), 3u);
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(export_vault_commands, BatchPdfOfAMonth) {
    january();
    const fs::path dest = out.path() / "batch.pdf";
    app.set_save_path(dest);
    json::Value a = answer(call("export_audit_vault_batch_pdf", R"({"monthKey":" 2026-01 "})"));
    EXPECT_EQ(a.find("entry_count")->as_u64(), 7u);
    EXPECT_EQ(a.find("day_count")->as_u64(), 3u);
    EXPECT_FALSE(a.find("chain_ok")->as_bool());
    EXPECT_EQ(app.dialogs().back().default_file_name, "ormalux_audit_batch_2026-01.pdf");
    EXPECT_EQ(ormalux::testing::qpdf_check(dest).status, 0);
    std::string text = layout_text(dest);
    for (const char* want :
         {"January 2026", "PARTIAL (1 day(s) tampered)", "--- 2026-01-03  (3 entries)  Chain: VERIFIED ---",
          "--- 2026-01-04  (2 entries)  Chain: CHAIN TAMPERED ---", "--- 2026-01-31  (2 entries)  Chain: VERIFIED ---",
          "Days verified:", "2 of 3", "WARNING: One or more daily chains failed verification."}) {
        EXPECT_NE(text.find(squeezed(want)), std::string::npos) << want;
    }
    ormalux::testing::render_page_png(dest, 2, ormalux::testing::rendered_pages_dir() / "audit-batch-entries");
}

TEST_F(export_vault_commands, BatchRefusalsComeBeforeTheDialog) {
    january();
    app.set_save_path(out.path() / "x.pdf");
    struct Case {
        std::string args;
        std::string error;
    } cases[] = {
        {R"({"monthKey":"2026-03"})", "\"No audit files found for month 2026-03\""},
        {R"({"monthKey":" 2026-13 "})", "\"Invalid month_key (expected YYYY-MM): 2026-13\""},
        {R"({"monthKey":"202-01"})", "\"Invalid month_key (expected YYYY-MM): 202-01\""},
        {R"({})",
         "\"invalid args `monthKey` for command `export_audit_vault_batch_pdf`: command "
         "export_audit_vault_batch_pdf missing required key monthKey\""},
    };
    for (const Case& c : cases) {
        CommandReply r = call("export_audit_vault_batch_pdf", c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.json, c.error) << c.args;
    }
    EXPECT_TRUE(app.dialogs().empty());
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(export_vault_commands, MonthZipChecksOut) {
    january();
    const fs::path dest = out.path() / "month.zip";
    app.set_save_path(dest);
    json::Value a = answer(call("export_vault_zip", R"({"monthKey":"2026-01"})"));
    EXPECT_EQ(a.find("vault_a_entries")->as_u64(), 7u);
    EXPECT_EQ(a.find("vault_b_entries")->as_u64(), 5u);
    EXPECT_EQ(a.find("day_count")->as_u64(), 5u);  // five log days beside three audit days
    EXPECT_EQ(app.dialogs().back().default_file_name, "ormalux_export_2026-01.zip");
    EXPECT_EQ(app.dialogs().back().filters.at(0).first, "ZIP Archive");

    auto test = run_command("unzip -t " + quoted(dest));
    EXPECT_EQ(test.status, 0) << test.out;
    std::string info = run_command("zipinfo -v " + quoted(dest)).out;
    size_t entries = 0;
    const std::regex dated("file last modified on \\(DOS date/time\\):\\s+(.*)");
    for (auto it = std::sregex_iterator(info.begin(), info.end(), dated); it != std::sregex_iterator();
         ++it, ++entries) {
        EXPECT_EQ((*it)[1].str(), "1980 Jan 1 00:00:00");
    }
    EXPECT_EQ(entries, 3u) << info;
    EXPECT_EQ(std::regex_search(info, std::regex("length of extra field:\\s+[1-9]")), false) << info;
    EXPECT_EQ(std::regex_search(info, std::regex("compression method:\\s+deflated")), true);
    EXPECT_EQ(info.find("Unix file attributes"), std::string::npos) << info;

    fs::path unpacked = out.path() / "unpacked";
    ASSERT_EQ(run_command("unzip -q " + quoted(dest) + " -d " + quoted(unpacked)).status, 0);
    for (const char* name : {"vault_a_audit_2026-01.pdf", "vault_b_interactions_2026-01.pdf", "manifest.sha256.txt"})
        EXPECT_TRUE(fs::exists(unpacked / name)) << name;
    auto check = run_command("cd " + quoted(unpacked) + " && sha256sum -c manifest.sha256.txt");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("vault_a_audit_2026-01.pdf: OK"), std::string::npos) << check.out;
    std::string sum = run_command("sha256sum " + quoted(dest)).out.substr(0, 64);
    EXPECT_EQ(a.find("manifest_sha256")->as_string(), sum);
    std::string manifest = read_file(unpacked / "manifest.sha256.txt").value();
    EXPECT_EQ(manifest.rfind("# Ormalux -- Export Manifest\n# Month: 2026-01\n# Generated: 2026-02-01T00:10:00Z\n"
                             "# App version: v1.0.1\n\n",
                             0),
              0u)
        << manifest;

    std::string b = layout_text(unpacked / "vault_b_interactions_2026-01.pdf");
    EXPECT_NE(b.find("INTERACTIONS -- 5 DAYS, 5 TOTAL (oldest first)"), std::string::npos) << b;
    EXPECT_NE(b.find("turn of 2026-01-12"), std::string::npos);
    std::string va = layout_text(unpacked / "vault_a_audit_2026-01.pdf");
    EXPECT_NE(va.find("Chain: CHAIN TAMPERED"), std::string::npos);
    ormalux::testing::render_page_png(unpacked / "vault_b_interactions_2026-01.pdf", 2,
                                      ormalux::testing::rendered_pages_dir() / "vault-b-month");

    // Again to the same path: replaced whole.
    answer(call("export_vault_zip", R"({"monthKey":"2026-01"})"));
    EXPECT_EQ(run_command("unzip -t " + quoted(dest)).status, 0);
}

TEST_F(export_vault_commands, EmptyMonthZipReadsNoData) {
    january();
    const fs::path dest = out.path() / "march.zip";
    app.set_save_path(dest);
    json::Value a = answer(call("export_vault_zip", R"({"monthKey":"2026-03"})"));
    EXPECT_EQ(a.find("day_count")->as_u64(), 0u);
    fs::path unpacked = out.path() / "march";
    ASSERT_EQ(run_command("unzip -q " + quoted(dest) + " -d " + quoted(unpacked)).status, 0);
    std::string text = layout_text(unpacked / "vault_a_audit_2026-03.pdf");
    EXPECT_NE(text.find("NO DATA"), std::string::npos) << text;
    EXPECT_EQ(text.find("VERIFIED"), std::string::npos);
    EXPECT_EQ(text.find("WARNING"), std::string::npos);
}

}  // namespace
}  // namespace ormalux::services::export_renderer
