// get_legal_asset_url, and the legal PDFs the build renders beside the program.
#include <gtest/gtest.h>

#include "commands/exports/export_commands.h"
#include "support/closed_endpoints.h"
#include "support/command_caller.h"
#include "support/pdf_tools.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::app {
namespace {

using commands::exports::register_exports_commands;

namespace fs = std::filesystem;

// The test creates none of these files under /opt/ormalux, so the answers come from the key and
// the resource folder alone. Keys are matched exactly: a different case, a file's own name or an
// empty key is refused, and the refusal repeats the key.
TEST(export_transcript_legal, KeysMapToTheirFiles) {
    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app(dir.path(), "/opt/ormalux");
    bridge::Dispatcher d(app);
    register_exports_commands(d, ormalux::testing::closed_endpoints());
    // The answer is compared as raw JSON text, which is why each expected string carries its own
    // quotes.
    struct Case {
        const char* doc;
        std::string answer;
        bool ok;
    } cases[] = {
        {"terms", "\"/opt/ormalux/assets/legal/terms_of_service.pdf\"", true},
        {"privacy_policy", "\"/opt/ormalux/assets/legal/privacy_policy.pdf\"", true},
        {"ai_disclosure", "\"/opt/ormalux/assets/legal/ai_disclosure.pdf\"", true},
        {"oss_licenses", "\"/opt/ormalux/assets/legal/open_source_licenses.pdf\"", true},
        {"about", "\"/opt/ormalux/assets/legal/about.pdf\"", true},
        {"Terms", "\"Unknown legal doc key: Terms\"", false},
        {"terms_of_service", "\"Unknown legal doc key: terms_of_service\"", false},
        {"", "\"Unknown legal doc key: \"", false},
    };
    for (const Case& c : cases) {
        // The key is pasted into the JSON unescaped, so a new row must not hold a quote or a
        // backslash.
        auto r = ormalux::testing::call_command(d, "get_legal_asset_url", std::string(R"({"doc":")") + c.doc + "\"}");
        EXPECT_EQ(r.ok, c.ok) << c.doc;
        EXPECT_EQ(r.json, c.answer) << c.doc;
    }
    // Without the doc argument only the failure is fixed, not its wording.
    auto missing = ormalux::testing::call_command(d, "get_legal_asset_url", "{}");
    EXPECT_FALSE(missing.ok);

    // This handle is given no resource folder, so even a known key has no path to answer with.
    ormalux::testing::RecordingAppHandle no_resources(dir.path());
    bridge::Dispatcher d2(no_resources);
    register_exports_commands(d2, ormalux::testing::closed_endpoints());
    auto r = ormalux::testing::call_command(d2, "get_legal_asset_url", R"({"doc":"about"})");
    // rfind from position 0 is a prefix test: the reason after the colon may vary. The leading
    // quote belongs to the JSON string.
    EXPECT_EQ(r.json.rfind("\"Could not resolve resource dir: ", 0), 0u) << r.json;
}

// Needs the documents already built under the binary folder. Outside tools read them, so a mistake
// in the PDF writer is not hidden by the program's own code.
TEST(export_transcript_legal, BuiltDocumentsPassTheOutsideChecks) {
    struct Doc {
        const char* file;
        const char* expected;
    } docs[] = {
        {"about.pdf", "About Ormalux"},
        {"ai_disclosure.pdf", "AI Disclosure"},
        {"open_source_licenses.pdf", "OpenSSL: Apache License 2.0"},
        {"terms_of_service.pdf", "Terms of Service"},
        {"privacy_policy.pdf", "What leaves the computer"},
    };
    fs::path legal = fs::path(ORMALUX_BINARY_DIR) / "assets" / "legal";
    for (const Doc& doc : docs) {
        fs::path p = legal / doc.file;
        ASSERT_TRUE(fs::exists(p)) << p;
        auto check = ormalux::testing::qpdf_check(p);
        EXPECT_EQ(check.status, 0) << doc.file << check.out;
        EXPECT_NE(ormalux::testing::pdfinfo(p).find("A4"), std::string::npos) << doc.file;
        // The phrase is searched in the extracted text, so it shows that the text can be read back
        // from the page and that each file holds the right document.
        EXPECT_NE(ormalux::testing::pdftotext(p).find(doc.expected), std::string::npos) << doc.file;
    }
    // The program's own lookup answers the files the build put beside it.
    ormalux::testing::TempDir data;
    auto invoked = ormalux::testing::run_command(
        ormalux::testing::quoted(fs::path(ORMALUX_BINARY_DIR) / "ormalux-invoke") + " --data-dir " +
        ormalux::testing::quoted(data.path()) + " get_legal_asset_url '{\"doc\":\"oss_licenses\"}'");
    // The data folder is empty and no resource folder is passed, so the program has to find the
    // documents by itself.
    ASSERT_EQ(invoked.status, 0) << invoked.out;
    EXPECT_EQ(invoked.out, "\"" + (legal / "open_source_licenses.pdf").string() + "\"\n");
    // Leaves a picture of page 1 for a person to look at; nothing is compared with it here.
    ormalux::testing::render_page_png(legal / "open_source_licenses.pdf", 1,
                                      ormalux::testing::rendered_pages_dir() / "legal-open-source-licenses");
}

}  // namespace
}  // namespace ormalux::app
