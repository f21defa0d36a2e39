// Extraction through the extractor process: the committed fixtures (written
// by LibreOffice and SheetJS), damaged files, bombs, a crash and a large PDF.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>

#include "platform/process.h"
#include "services/document_readers/document_readers.h"
#include "services/document_readers/sandbox.h"
#include "services/document_readers/text_formats.h"
#include "support/simple_pdf.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "util/files.h"

namespace ormalux::services::document_readers {
namespace {

namespace fs = std::filesystem;
using ormalux::testing::TempDir;

// The source directory is compiled in, so the fixtures are found from whatever directory the tests
// are started in.
const fs::path kFixtures = fs::path(ORMALUX_SOURCE_DIR) / "tests/fixtures/document_readers";

// Keep the two texts in step: the second is the first with each line break turned into one space,
// for formats whose reader collapses whitespace.
const std::string kDocument =
    "Café résumé\nNaïve façade — “quoted” text & more.\nภาษาไทย สวัสดีครับ\nItem\nQty\nCrème brûlée\n42\nข้าวผัด\n2.5\n"
    "Last line with bold.";
const std::string kDocumentCollapsed =
    "Café résumé Naïve façade — “quoted” text & more. ภาษาไทย สวัสดีครับ Item Qty Crème brûlée 42 ข้าวผัด 2.5 Last "
    "line with bold.";

// Starts the extractor as a separate process and returns its text or error together with its
// memory and CPU figures, which some tests below print or bound.
Extraction run(const fs::path& path) { return run_extractor(extractor_beside_program(), path); }

// EXPECT is used here because ASSERT needs a function returning void. A failed write is therefore
// recorded, and the test goes on with the path.
fs::path write(const TempDir& dir, const std::string& name, std::string_view bytes) {
    fs::path p = dir / name;
    EXPECT_TRUE(write_file_atomic(p, bytes));
    return p;
}

// Gives an empty string when the fixture cannot be read; the failure is already recorded under the
// file's name by then.
std::string fixture(const std::string& name) {
    auto bytes = read_file(kFixtures / name);
    EXPECT_TRUE(bytes) << name;
    return bytes ? *bytes : "";
}

// Runs a command of the test's own (fixed words and our temporary paths) and
// fails with the install hint when its tool is missing.
void run_tool(const std::string& tool, const std::string& command, const std::string& package) {
    // A failed ASSERT leaves this function but not the test that called it, so the caller still
    // runs its next lines.
    ASSERT_TRUE(platform::find_in_path(tool))
        << tool << " is missing: run scripts/setup (Debian package " << package << ")";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string tool_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(extract_fixtures, EachKindGivesItsText) {
    // Both spreadsheet rows hold four columns: the tab at the end of the second row stands for its
    // empty last cell. The serial day 45292 is 1 January 2024, the same date that the OpenDocument
    // test below expects as text.
    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {
        // Paragraphs and table cells on lines of their own; runs joined.
        {"sample.docx", kDocument},
        // Slides in presentation order, separated by a blank line.
        {"sample.pptx", "Café résumé\n\nภาษาไทย สวัสดีครับ\nSecond line\n\nLast slide"},
        // The empty first sheet gives nothing; the date is its serial day.
        {"sample.xlsx", "Sheet: Données\nCrème brûlée\tภาษาไทย\ttrue\t45292\n42\t2.5\t2\t"},
        // FreeXL reports a boolean cell as the integer 1.
        {"sample.xls", "Sheet: Données\nCrème brûlée\tภาษาไทย\t1\t45292\n42\t2.5\t2\t"},
        // Accents through the code page, Thai through its Unicode escapes; whitespace collapsed.
        {"sample.rtf", kDocumentCollapsed},
        // Each text once; title, script, style and template left out.
        {"sample.html",
         "Café résumé Naïve façade — “quoted” text & more. ภาษาไทย สวัสดีครับ Item Qty Crème brûlée 42 "
         "One nested item"},
    };
    for (const auto& c : cases) {
        auto got = run(kFixtures / c.file);
        ASSERT_TRUE(got.text) << c.file << ": " << got.text.error();
        EXPECT_EQ(*got.text, c.expected) << c.file;
    }
}

TEST(extract_fixtures, ABinaryWorkbookIsReadUnderASpreadsheetExtension) {
    // Spreadsheets are read only from files named xls or xlsx, whatever they
    // hold; the SheetJS fixture carries the cell kinds LibreOffice does not
    // write (an error cell, a shared-nothing inline string, a large number).
    TempDir dir;
    auto got = run(write(dir, "binary.xlsx", fixture("sample.xlsb")));
    ASSERT_TRUE(got.text) << got.text.error();
    // An error cell comes out as its error text, the no-break space inside a cell is kept, and the
    // large number is written in plain digits without an exponent.
    EXPECT_EQ(*got.text,
              "Sheet: Données\nCrème "
              "brûlée\tภาษาไทย\ttrue\t-7\n42\t2.5\t2\t\n#DIV/0!\t0.1\tx\u00A0y\t1000000000000000000000");
    // The same bytes are refused under their own extension: the name decides whether a file is
    // taken as a spreadsheet, and the content then decides how it is read.
    auto by_its_own_name = run(kFixtures / "sample.xlsb");
    ASSERT_FALSE(by_its_own_name.text);
    EXPECT_EQ(by_its_own_name.text.error(), "Unsupported file type: .xlsb");
}

TEST(extract_fixtures, SpreadsheetFormatIsToldFromTheContent) {
    // An OpenDocument workbook and an Office Open XML one under the other
    // spreadsheet extension read like the real thing.
    TempDir dir;
    auto ods_as_xlsx = run(write(dir, "sheet.xlsx", fixture("sample.ods")));
    ASSERT_TRUE(ods_as_xlsx.text) << ods_as_xlsx.text.error();
    // The OpenDocument reader keeps a date as its ISO text.
    EXPECT_EQ(*ods_as_xlsx.text, "Sheet: Données\nCrème brûlée\tภาษาไทย\ttrue\t2024-01-01\n42\t2.5\t2\t");
    auto xlsx_as_xls = run(write(dir, "sheet.xls", fixture("sample.xlsx")));
    ASSERT_TRUE(xlsx_as_xls.text) << xlsx_as_xls.text.error();
    // Compared with a run over the same bytes under their usual name, so the extension is the one
    // thing that differs.
    EXPECT_EQ(*xlsx_as_xls.text, *run(kFixtures / "sample.xlsx").text);
}

TEST(extract_fixtures, PdfTextMatchesPdftotext) {
    auto ours = run(kFixtures / "sample.pdf");
    ASSERT_TRUE(ours.text) << ours.text.error();
    ASSERT_TRUE(platform::find_in_path("pdftotext")) << "pdftotext is missing: run scripts/setup (poppler-utils)";
    std::string theirs = tool_output("pdftotext '" + (kFixtures / "sample.pdf").string() + "' -");
    // Whitespace is collapsed on both sides so that the words and their order are compared, not
    // how each tool breaks lines and pages.
    EXPECT_EQ(collapse_whitespace(*ours.text), collapse_whitespace(theirs));
    // Guards against a match in which both sides lost the Thai text.
    EXPECT_NE(ours.text->find("ภาษาไทย"), std::string::npos);
}

TEST(extract_fixtures, AFiveHundredPagePdfIsReadWhole) {
    TempDir dir;
    // The callback's page number starts at 0 and the printed one at 1, so the last of the 500
    // pages, p = 499, reads "Page 500".
    auto path = write(dir, "book.pdf", ormalux::testing::text_pdf(500, [](int p) {
                          return std::vector<std::string>{
                              "Page " + std::to_string(p + 1) + " begins here.",
                              "A second line (with parentheses) on page " + std::to_string(p + 1) + "."};
                      }));
    auto ours = run(path);
    ASSERT_TRUE(ours.text) << ours.text.error();
    std::string theirs = tool_output("pdftotext '" + path.string() + "' -");
    EXPECT_EQ(collapse_whitespace(*ours.text), collapse_whitespace(theirs));
    EXPECT_NE(ours.text->find("Page 500 begins here."), std::string::npos);
    std::printf("500-page PDF: %zu bytes of text, extractor peak RSS %ld KiB, %.2f s CPU\n", ours.text->size(),
                ours.peak_rss_kib, ours.cpu_seconds);
}

TEST(extract_fixtures, AnImageOnlyPdfHasNoTextLayer) {
    TempDir dir;
    // The file is a readable PDF without text, which must come back as an error of its own rather
    // than as a successful empty result.
    auto got = run(write(dir, "scan.pdf", ormalux::testing::image_only_pdf()));
    ASSERT_FALSE(got.text);
    EXPECT_EQ(got.text.error(), "PDF has no extractable text layer (may be a scanned image)");
}

TEST(extract_fixtures, AnEncryptedEntryIsSkipped) {
    TempDir dir;
    write(dir, "open.txt", "readable text");
    write(dir, "secret.txt", "hidden text");
    // The archive is built in two steps because the password applies to a whole zip call: the
    // first adds open.txt in the clear, the second adds secret.txt encrypted. The cd keeps
    // directories out of the entry names, which appear in the extracted text.
    run_tool("zip",
             "cd '" + dir.path().string() + "' && zip -q plain.zip open.txt && zip -q -e -P pw plain.zip secret.txt",
             "zip");
    auto got = run(dir / "plain.zip");
    ASSERT_TRUE(got.text) << got.text.error();
    EXPECT_EQ(*got.text, "--- open.txt ---\nreadable text");
}

TEST(extract_failures, EachKindsDamagedFileIsThatFilesError) {
    TempDir dir;
    // A ZIP file keeps its directory at the end, so the first half alone cannot be opened. That is
    // why the cut DOCX, PPTX, XLSX and ZIP files fail at opening and not inside a part.
    auto half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
    // Where the expected text ends in a colon, what follows is left open and only the start is
    // compared. The cut RTF and HTML are reported as having no text rather than as damaged, and
    // the .doc case is refused for its extension whatever it holds.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected_prefix;
    } cases[] = {
        {"damaged.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog", "PDF extraction failed: "},
        {"damaged.docx", half(fixture("sample.docx")), "Could not open DOCX: "},
        {"damaged.pptx", half(fixture("sample.pptx")), "Could not open PPTX: "},
        {"damaged.xlsx", half(fixture("sample.xlsx")), "Could not parse spreadsheet: "},
        {"damaged.xls", half(fixture("sample.xls")), "Could not parse spreadsheet: "},
        {"damaged.zip", half(ormalux::testing::make_zip({{"a.txt", "alpha"}})), "Could not open ZIP archive: "},
        {"damaged.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;", "RTF has no readable text content"},
        {"damaged.html", "<html><body><p", "HTML has no readable text content"},
        {"report.doc", "anything", "Unsupported file type: .doc"},
    };
    for (const auto& c : cases) {
        auto got = run(write(dir, c.name, c.bytes));
        ASSERT_FALSE(got.text) << c.name << " gave " << *got.text;
        EXPECT_TRUE(got.text.error().starts_with(c.expected_prefix)) << c.name << ": " << got.text.error();
    }
    auto missing = run(dir / "missing.pdf");
    ASSERT_FALSE(missing.text);
    EXPECT_EQ(missing.text.error(), "Could not read file: No such file or directory");
}

// A ZIP archive whose one entry is 100 MiB of zeros (about 100 KiB packed).
std::string zip_bomb() {
    // The small entry comes first, so the refusal expected below also shows that a bomb fails the
    // whole archive instead of leaving "alpha" as a partial result.
    return ormalux::testing::make_zip({{"a.txt", "alpha"}, {"zeros.txt", std::string(100u << 20, '\0')}});
}

TEST(extract_failures, BombsAreRefusedWithMemoryBounded) {
    TempDir dir;
    // Each level repeats the one before ten times, so lol9 stands for 10^9 copies of "lol", about
    // 3 GB of text from a very small file. The expected error names the document type declaration,
    // so refusal does not depend on measuring that expansion.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)"
        R"(<!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
        R"(<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">)"
        R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
        R"(<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">)"
        R"(<!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">)"
        R"(<!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">)"
        R"(<!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">)"
        R"(<!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">)"
        R"(<!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">)"
        R"(]><w:document xmlns:w="w"><w:body><w:p><w:r><w:t>&lol9;</w:t></w:r></w:p></w:body></w:document>)";
    // The first three bombs are single repeated bytes, which deflate packs roughly a thousandfold,
    // well past the limit of 100. The DOCX and XLSX cases put them in a part the reader has to
    // open. The workbook message is matched further than the others because it goes on to advise
    // the user.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected_prefix;
    } cases[] = {
        {"bomb.zip", zip_bomb(), "Refused: archive entry zeros.txt expands more than 100 times its compressed size"},
        {"bomb.docx", ormalux::testing::make_zip({{"word/document.xml", std::string(100u << 20, ' ')}}),
         "Refused: archive entry word/document.xml expands more than 100 times its compressed size"},
        {"bomb.xlsx", ormalux::testing::make_zip({{"xl/workbook.xml", std::string(100u << 20, ' ')}}),
         "Refused: archive entry xl/workbook.xml expands more than 100 times its compressed size (a decompression "
         "bomb). Split the workbook into smaller ones, or export its sheets as CSV files, and add those instead."},
        {"laughs.docx", ormalux::testing::make_zip({{"word/document.xml", laughs}}),
         "DOCX XML read failed: the XML declares a document type (DTD), which is refused"},
    };
    for (const auto& c : cases) {
        auto got = run(write(dir, c.name, c.bytes));
        ASSERT_FALSE(got.text) << c.name;
        EXPECT_TRUE(got.text.error().starts_with(c.expected_prefix)) << c.name << ": " << got.text.error();
        std::printf("%s (%zu bytes): refused, extractor peak RSS %ld KiB\n", c.name, c.bytes.size(), got.peak_rss_kib);
        // The limit is 64 MiB, below the 100 MiB that one unpacked bomb entry would take, so an
        // extractor that held the entry whole would fail here.
        EXPECT_LT(got.peak_rss_kib, 64 * 1024) << c.name;
    }
}

TEST(extract_failures, AReaderThatCrashesFailsOnlyItsDocument) {
    TempDir dir;
    // This script stands in for the extractor. In the shell `$$` is its own process id, so it dies
    // from SIGSEGV without looking at any.pdf, which is not created.
    auto crasher = write(dir, "crash.sh", "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(crasher, fs::perms::owner_all);
    auto got = run_extractor(crasher, dir / "any.pdf");
    ASSERT_FALSE(got.text);
    EXPECT_EQ(got.text.error(), "Extraction failed: the reader crashed on this document (signal SEGV)");
}

// A close while a reader works: the extractor is ended at once, and the
// answer says the program is closing rather than that the document failed.
TEST(extract_failures, AStopEndsTheExtractorAtOnce) {
    TempDir dir;
    const fs::path started = dir / "started";
    // The process id is written to a temporary name and then renamed, so once `started` exists its
    // content is complete. `exec` turns the shell into sleep under the same id, so the recorded id
    // belongs to the very process that must be ended.
    auto staller = write(dir, "stall.sh",
                         "#!/bin/sh\necho $$ > '" + started.string() + ".tmp'\nmv '" + started.string() + ".tmp' '" +
                             started.string() + "'\nexec sleep 600\n");
    fs::permissions(staller, fs::perms::owner_all);
    std::stop_source close;
    pid_t pid = 0;
    // `run_extractor` blocks this thread until the script ends, so the stop has to come from
    // another one.
    std::thread closer([&] {
        // If the script never reports, the stop is still requested after 30 seconds, so the test
        // does not wait out the 600-second sleep. `pid` then stays 0 and the check below fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (auto text = read_file(started)) pid = static_cast<pid_t>(std::atol(text->c_str()));
        close.request_stop();
    });
    auto got = run_extractor(staller, dir / "any.pdf", close.get_token());
    // Join before anything reads `pid`, which the other thread writes, and before the first
    // ASSERT: leaving the test with a joinable thread would terminate the whole program.
    closer.join();
    ASSERT_FALSE(got.text);
    EXPECT_EQ(got.text.error(), "Extraction stopped: the program is closing");
    // Needed before the next line, because `kill(0, 0)` addresses the caller's own process group
    // and would tell nothing about the extractor.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and just tests that the process exists. An ended child that has not
    // been waited for still exists, so the extractor must be both ended and reaped by the time
    // `run_extractor` returns.
    EXPECT_EQ(::kill(pid, 0), -1) << "the extractor still runs";
}

TEST(extract_failures, TheEntryPointUsesTheExtractorBesideTheProgram) {
    TempDir dir;
    // No extractor path is passed here, unlike in the other tests, so the program must find it by
    // itself: the extractor has to be built into the directory of the test program.
    auto got = extract(write(dir, "page.html", "<body><p>through the entry point</p></body>"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "through the entry point");
}

}  // namespace
}  // namespace ormalux::services::document_readers
