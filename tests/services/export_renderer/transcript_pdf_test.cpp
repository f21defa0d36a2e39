// The transcript PDF, checked by the outside oracles: qpdf, pdfinfo,
// pdffonts, pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "records/json/parse.h"
#include "services/export_renderer/pdf_page.h"
#include "services/export_renderer/transcript.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/hash.h"

namespace ormalux::services::export_renderer {
namespace {

namespace fs = std::filesystem;
using ormalux::testing::pdffonts;
using ormalux::testing::pdfinfo;
using ormalux::testing::pdftotext;
using ormalux::testing::qpdf_check;
using ormalux::testing::run_command;

// Ten scalar values, a count the fallback test relies on when it expects ten question marks.
const std::string kThai = "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A";  // "hello" in Thai

// Roles alternate from "user" at index 0, and the messages are one second apart. The first is
// stamped 09:31:12.345, a little over a minute after the session's creation at 09:30:00. The
// fields are set by position, so a new or moved field in TranscriptDoc has to be matched here.
TranscriptDoc sample_doc(size_t messages, std::string locale = "en") {
    TranscriptDoc doc{
        "s_0001_abcdefgh", "Weekly notes " + kThai, std::move(locale), "Ann Auditor", {}, 1'767'605'400'000, false};
    for (size_t i = 0; i < messages; ++i) {
        TranscriptLine m;
        m.role = i % 2 ? "assistant" : "user";
        m.model_name = "m1";
        m.timestamp_ms = 1'767'605'472'345 + i * 1000;
        m.content = "Message " + std::to_string(i) + ": " + kThai +
                    " and a longer sentence that goes on so that the body needs wrapping at ninety-five characters "
                    "per line.\n\nSecond paragraph.";
        doc.messages.push_back(std::move(m));
    }
    return doc;
}

// Object values of `qpdf --json` (its version 2 layout), keyed "obj:N 0 R".
json::Object qpdf_objects(const fs::path& pdf) {
    // A parse or layout failure is recorded without stopping the test, and the empty object
    // returned then makes the page check in expect_one_layer_per_page fail as well.
    auto doc = json::parse(ormalux::testing::qpdf_json(pdf));
    EXPECT_TRUE(doc.ok());
    if (!doc) return {};
    const json::Value* q = doc->find("qpdf");
    EXPECT_TRUE(q && q->is_array() && q->as_array().size() == 2);
    if (!q || !q->is_array() || q->as_array().size() != 2) return {};
    // Element 0 describes the file and element 1 maps the object keys to their contents. The map
    // is returned by value because the parsed document ends with this function.
    return q->as_array()[1].as_object();
}

size_t page_count(const fs::path& pdf) {
    std::smatch m;
    // Kept in a named string because the match results point into it; a temporary would be gone
    // before m[1] is read.
    std::string info = pdfinfo(pdf);
    // Zero stands for "no page count found", which no caller accepts as a valid number of pages.
    if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return 0;
    return std::stoul(m[1]);
}

// Each page's optional-content group: distinct, each named "Layer 1".
void expect_one_layer_per_page(const fs::path& pdf) {
    // Counts pages and layer groups in one pass and compares them at the end. The ASSERT lines
    // leave only this helper, not the test that called it.
    json::Object objects = qpdf_objects(pdf);
    size_t pages = 0, layers = 0;
    std::set<std::string> page_groups;
    for (const auto& [key, obj] : objects) {
        // Stream objects carry "stream" instead of "value" in this layout, so they are passed over
        // here; pages and layer groups are plain dictionaries.
        const json::Value* v = obj.find("value");
        if (!v) continue;
        const json::Value* type = v->find("/Type");
        if (!type || !type->is_string()) continue;
        if (type->as_string() == "/OCG") {
            ++layers;
            // The "u:" is the mark qpdf puts before text strings in its JSON, not part of the
            // layer's name.
            EXPECT_EQ(v->find("/Name")->as_string(), "u:Layer 1");
        }
        if (type->as_string() == "/Page") {
            ++pages;
            const json::Value* props = v->find("/Resources")->find("/Properties");
            ASSERT_TRUE(props && props->is_object());
            ASSERT_EQ(props->as_object().size(), 1u);
            // The single property is a reference to the page's group, such as "12 0 R". Two pages
            // sharing a group would put the same text in the set and leave it smaller than the
            // page count.
            page_groups.insert(props->as_object().begin()->second.as_string());
        }
    }
    // Without this, a file in which no page was found would pass the two comparisons below as 0 ==
    // 0.
    EXPECT_GT(pages, 0u);
    EXPECT_EQ(layers, pages);
    EXPECT_EQ(page_groups.size(), pages);
}

class export_transcript_pdf : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test early, so a fixed clock does not leak into the next
    // test.
    void TearDown() override { set_clock_for_tests(nullptr); }
    // A failed render is reported with its error and an empty file is written in its place. The
    // test goes on, so the tools that read the file will usually fail too; the first message is
    // the one to look at.
    fs::path write(const std::string& name, const Result<std::string>& pdf) {
        EXPECT_TRUE(pdf.ok()) << (pdf.ok() ? "" : pdf.error());
        fs::path p = tmp / name;
        ormalux::testing::write_bytes(p, pdf.ok() ? *pdf : "");
        return p;
    }
    ormalux::testing::TempDir tmp;
};

TEST_F(export_transcript_pdf, PassesTheOutsideChecksWithEmbeddedFaces) {
    TranscriptDoc doc = sample_doc(60);
    fs::path p = write("session.pdf", render_transcript_pdf(doc, pdf::FontLibrary::system()));

    auto check = qpdf_check(p);
    EXPECT_EQ(check.status, 0) << check.out;
    std::string info = pdfinfo(p);
    EXPECT_NE(info.find("Title:           Ormalux Export"), std::string::npos) << info;
    // A4 in points: 210 mm x 72 / 25.4 = 595.276 and 297 mm x 72 / 25.4 = 841.89.
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
    EXPECT_GE(page_count(p), 4u);  // title page, messages over pages, the certificate alone

    std::string fonts = pdffonts(p);
    // The last three columns are embedded, subset and Unicode map: whole faces are embedded, and
    // the map is what lets pdftotext give the Thai back. The spacing follows the column layout of
    // pdffonts, so it must match exactly.
    EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes no  yes"), std::string::npos) << fonts;
    // A "Type 1" entry would mean that some text fell back to a standard font that is not
    // embedded.
    EXPECT_EQ(fonts.find("Type 1"), std::string::npos) << fonts;

    std::string text = pdftotext(p);
    for (const std::string& want :
         {std::string("ORMALUX"), std::string("Session Transcript Export"), std::string("MESSAGES (60 total)"), kThai,
          std::string("Message 59: "), std::string("DOCUMENT INTEGRITY CERTIFICATE"), std::string("Ann Auditor")}) {
        EXPECT_NE(text.find(want), std::string::npos) << want;
    }
    expect_one_layer_per_page(p);

    // The images go to a folder outside the test's own temporary one. Only the exit status of the
    // renderer is checked, so a change in looks does not fail here.
    fs::path out = ormalux::testing::rendered_pages_dir();
    EXPECT_EQ(ormalux::testing::render_page_png(p, 1, out / "transcript-page-1").status, 0);
    EXPECT_EQ(ormalux::testing::render_page_png(p, 2, out / "transcript-page-2").status, 0);
    EXPECT_EQ(
        ormalux::testing::render_page_png(p, static_cast<int>(page_count(p)), out / "transcript-certificate").status,
        0);
}

// Renders the PDF under a fixed clock, reads the time and digest back from its text, then builds
// the canonical text again from the printed second and compares the hashes.
TEST_F(export_transcript_pdf, CertificateDigestReproducesFromThePrintedTime) {
    for (const char* locale : {"en", "th"}) {
        set_clock_for_tests([] { return int64_t{1'767'693'605'789}; });  // 2026-01-06 10:00:05.789
        TranscriptDoc doc = sample_doc(3, locale);
        // The two runs also cover both kinds of export: a session transcript in English and an
        // interaction log in Thai.
        doc.interaction_log = std::string(locale) == "th";
        fs::path p = write(std::string(locale) + ".pdf", render_transcript_pdf(doc, pdf::FontLibrary::system()));
        // Cleared before the text is rendered again, so that the second rendering has to take its
        // time from the argument and not from the fixed clock.
        set_clock_for_tests(nullptr);

        // The -layout option keeps each label beside its value, which the patterns below depend
        // on.
        std::string text = run_command("pdftotext -layout -enc UTF-8 " + ormalux::testing::quoted(p) + " -").out;
        std::smatch digest, exported, stamp;
        ASSERT_TRUE(std::regex_search(text, digest, std::regex("SHA256 \\(canonical TXT\\):\\s+([0-9a-f]{64})")))
            << text;
        ASSERT_TRUE(std::regex_search(text, exported, std::regex("Exported:\\s+([0-9-]+ [0-9:]+) UTC")));
        ASSERT_TRUE(std::regex_search(text, stamp, std::regex("Export timestamp:\\s+([0-9-]+ [0-9:]+) UTC")));
        EXPECT_EQ(exported[1], stamp[1]);  // one clock reading for the whole export
        EXPECT_EQ(stamp[1], "2026-01-06 10:00:05");

        // The printed time, to the second, is all a re-check needs.
        std::string again = render_transcript_txt_at(doc, 1'767'693'605'000);
        // The clock stood at 10:00:05.789 but the page shows 10:00:05. The digests agree only if
        // the export cut its reading to the whole second before hashing, as the 605'000 passed
        // above does.
        EXPECT_EQ(sha256_hex(again), digest[1]) << locale;
        if (doc.interaction_log) {
            EXPECT_NE(text.find("Interaction Log Export (Vault B)"), std::string::npos);
        }
    }
}

TEST_F(export_transcript_pdf, EmptyFontFolderFallsBackToTheStandardFonts) {
    // The folder is never created, so the library has no face to offer.
    auto none = pdf::FontLibrary::folder(tmp / "no-fonts");
    fs::path p = write("standard.pdf", render_transcript_pdf(sample_doc(2), *none));
    EXPECT_EQ(qpdf_check(p).status, 0);
    std::string fonts = pdffonts(p);
    EXPECT_EQ(fonts.find("TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
    // "no" in the embedded column: the standard fonts are named in the file but not carried in it.
    EXPECT_NE(fonts.find("Type 1            WinAnsi          no"), std::string::npos) << fonts;
    std::string text = pdftotext(p);
    // One mark replaces one scalar value, so the ten characters of kThai give ten marks although
    // they take 30 bytes in UTF-8.
    EXPECT_NE(text.find("Message 1: ??????????"), std::string::npos) << "Thai has no face: shown as marks";
    EXPECT_NE(text.find("\u2014"), std::string::npos) << "WinAnsi holds the em dash";
}

// Each step fills a folder, resolves the three faces from it, draws one word in each and reads the
// face names back. The files are copied under new names while pdffonts reports the name inside the
// font, so DejaVuSansMono saved as "cour.ttf" shows that the lookup went by file name.
TEST_F(export_transcript_pdf, EachFontStepOfTheFolder) {
    auto copy = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    // The faces come from the fonts installed on the machine. Where one is missing, copy_file
    // throws and the test fails.
    const fs::path wine = "/usr/share/wine/fonts", lib = "/usr/share/fonts/truetype/liberation2";
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    struct Step {
        const char* name;
        std::vector<std::pair<fs::path, std::string>> files;
        std::vector<std::string> faces;  // regular, bold, mono as pdffonts names them
    } steps[] = {
        {"first names",
         {{wine / "tahoma.ttf", "tahoma.ttf"},
          {wine / "tahomabd.ttf", "tahomabd.ttf"},
          {dejavu / "DejaVuSansMono.ttf", "cour.ttf"}},
         {"WineTahoma", "WineTahomaBold", "DejaVuSansMono"}},
        {"second names",
         {{dejavu / "DejaVuSans.ttf", "arial.ttf"},
          {dejavu / "DejaVuSans-Bold.ttf", "ARIALBD.TTF"},
          {dejavu / "DejaVuSansMono.ttf", "consola.ttf"}},
         {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono"}},
        {"stand-ins",
         {{lib / "LiberationSans-Regular.ttf", "a.ttf"},
          {lib / "LiberationSans-Bold.ttf", "b.ttf"},
          {lib / "LiberationMono-Regular.ttf", "c.ttf"}},
         {"LiberationSans", "LiberationSans-Bold", "LiberationMono"}},
        {"mixed",
         {{wine / "tahoma.ttf", "tahoma.ttf"}, {lib / "LiberationMono-Regular.ttf", "c.ttf"}},
         {"WineTahoma", "Helvetica-Bold", "LiberationMono"}},
        {"empty", {}, {"Helvetica", "Helvetica-Bold", "Courier"}},
    };
    for (const Step& step : steps) {
        fs::path folder = tmp / step.name;
        fs::create_directories(folder);
        for (const auto& [from, to] : step.files) copy(from, folder / to);
        // Opened after the copying, so that the files are already there when the folder is read.
        auto library = pdf::FontLibrary::folder(folder);
        ExportPdf pdf("Fonts", *library);
        auto fonts = resolve_pdf_fonts(pdf);
        ASSERT_TRUE(fonts.ok());
        // Only the last number changes, 20, 30 and 40, which puts the words on separate lines and
        // fixes the order in which they are read back.
        draw_text(pdf, fonts->regular, 10, 14, 20, "regular");
        draw_text(pdf, fonts->bold, 10, 14, 30, "bold");
        draw_text(pdf, fonts->mono, 10, 14, 40, "mono");
        fs::path p = write(std::string(step.name) + ".pdf", pdf.save());
        std::string listed = pdffonts(p);
        for (const std::string& face : step.faces) {
            // The white space after the name stops "DejaVuSans" from matching "DejaVuSans-Bold",
            // and the start or line break before it stops a match in the middle of a name.
            EXPECT_TRUE(std::regex_search(listed, std::regex("(^|\\n)" + face + "\\s"))) << step.name << ": " << listed;
        }
        // 18 is 8 + 5 + 5, the three words with their line breaks; the cut leaves out the form
        // feed that pdftotext puts after a page.
        EXPECT_EQ(pdftotext(p).substr(0, 18), "regular\nbold\nmono\n") << step.name;
    }
}

TEST_F(export_transcript_pdf, ThaiFallsBackToAFaceThatHasIt) {
    // Tahoma has no Thai: the Thai characters come from a Thai face of the folder.
    fs::path folder = tmp / "fonts";
    fs::create_directories(folder);
    fs::copy_file("/usr/share/wine/fonts/tahoma.ttf", folder / "tahoma.ttf");
    fs::copy_file("/usr/share/fonts/truetype/tlwg/Loma.ttf", folder / "Loma.ttf");
    auto library = pdf::FontLibrary::folder(folder);
    fs::path p = write("thai.pdf", render_transcript_pdf(sample_doc(1, "th"), *library));
    std::string fonts = pdffonts(p);
    EXPECT_NE(fonts.find("Loma"), std::string::npos) << fonts;
    // The label and the Thai come from different faces, yet they must read back as one unbroken
    // run in the right order.
    EXPECT_NE(pdftotext(p).find("Message 0: " + kThai), std::string::npos);
}

TEST_F(export_transcript_pdf, AThaiExportNamesTheProvidersInThai) {
    TranscriptDoc doc = sample_doc(2, "th");
    doc.messages[1].external_provider = "kimi";
    std::string text = pdftotext(write("thai-sent.pdf", render_transcript_pdf(doc, pdf::FontLibrary::system())));
    // Line wrapping may split the sentence anywhere, so spaces and line breaks are removed before
    // searching. That is why both needles below are written without spaces; one with a space could
    // never match.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }), text.end());
    EXPECT_NE(text.find("ผู้ให้บริการภายนอก:Kimi."), std::string::npos) << text;
    EXPECT_EQ(text.find("transmittedoff-device"), std::string::npos);
}

TEST_F(export_transcript_pdf, CutValuesAndEmptyExporter) {
    TranscriptDoc doc = sample_doc(0);
    // One character over the limit of 80: 79 letters and the ellipsis remain. Finding no run of 80
    // below shows that the full title is not printed elsewhere either.
    doc.title = std::string(81, 't');
    doc.exporter_name = "";
    fs::path p = write("cut.pdf", render_transcript_pdf(doc, pdf::FontLibrary::system()));
    std::string text = run_command("pdftotext -layout -enc UTF-8 " + ormalux::testing::quoted(p) + " -").out;
    EXPECT_NE(text.find(std::string(79, 't') + "\u2026"), std::string::npos);
    EXPECT_EQ(text.find(std::string(80, 't')), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("Exported by:\\s+\u2014")));
    EXPECT_NE(text.find("MESSAGES (0 total)"), std::string::npos);
    EXPECT_EQ(page_count(p), 2u);  // the header page and the certificate
}

// The column where `needle` starts on the -layout line that holds it; npos
// when no line does.
size_t column_of(const std::string& layout, const std::string& needle) {
    // Takes the first occurrence and counts bytes from the line break before it: in "ab\n  cd",
    // "cd" is found at 5, the break is at 2, and the column is 2. Characters of several bytes
    // earlier on the line would make the result too large.
    size_t at = layout.find(needle);
    if (at == std::string::npos) return at;
    size_t line_start = layout.rfind('\n', at);
    return at - (line_start == std::string::npos ? 0 : line_start + 1);
}

TEST_F(export_transcript_pdf, CodeAndNestedListsKeepTheirIndentation) {
    TranscriptDoc doc = sample_doc(1);
    // Mixes spaces and tabs on purpose: the two tabs must end up deeper than the four spaces of
    // the line above.
    doc.messages[0].content =
        "def hello():\n    # say hello\n    print('hi')\n\t\treturn 2\n- fruit\n  - apple\n    - green apple\n"
        "        deep " +
        std::string(120, 'x');
    fs::path p = write("indented.pdf", render_transcript_pdf(doc, pdf::FontLibrary::system()));
    std::string text = run_command("pdftotext -layout -enc UTF-8 " + ormalux::testing::quoted(p) + " -").out;
    // The page margin shows up as leading spaces in the extracted text, so columns are compared
    // with each other and not with zero.
    const size_t left = column_of(text, "def hello():");
    ASSERT_NE(left, std::string::npos) << text;
    struct Step {
        const char* outer;
        const char* inner;
    };
    const Step steps[] = {{"def hello():", "# say hello"},
                          {"# say hello", "return 2"},
                          {"- fruit", "- apple"},
                          {"- apple", "- green apple"}};
    for (const Step& step : steps) {
        EXPECT_LT(column_of(text, step.outer), column_of(text, step.inner)) << step.outer << " / " << step.inner << "\n"
                                                                            << text;
    }
    EXPECT_EQ(column_of(text, "# say hello"), column_of(text, "print('hi')")) << text;
    EXPECT_EQ(column_of(text, "- fruit"), left) << text;
    // A line too long for the page wraps, and its rest starts where it did.
    std::smatch rest;
    // With a limit of 95 and an indent of 8, a line holds 87 characters. The 120 letters do not
    // fit after "deep", so they start on the next line and split into 87 and 33. The line breaks
    // in the pattern keep it from matching inside the longer run.
    ASSERT_TRUE(std::regex_search(text, rest, std::regex("\n( *)x{33}\n"))) << text;
    EXPECT_EQ(static_cast<size_t>(rest.length(1)), column_of(text, "deep")) << text;
}

}  // namespace
}  // namespace ormalux::services::export_renderer
