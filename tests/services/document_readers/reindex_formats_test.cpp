// A re-index over one document of every kind the readers serve, one damaged
// file and one bomb: every good file is indexed, the two bad ones are
// reported with their reasons, and the run goes on.
#include <gtest/gtest.h>

#include <map>

#include "services/rag/rag_fixture.h"
#include "support/zip_builder.h"
#include "util/files.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ORMALUX_SOURCE_DIR) / "tests/fixtures/document_readers";

using extract_reindex_of_every_format = RagTest;

TEST_F(extract_reindex_of_every_format, IndexesEveryGoodFileAndReportsTheBadOnes) {
    const char* good[] = {"sample.pdf",  "sample.html", "sample.rtf", "sample.docx",
                          "sample.pptx", "sample.xlsx", "sample.xls"};
    for (const char* name : good) fs::copy_file(kFixtures / name, docs() / name);
    write_file(docs() / "binary.xlsx", *read_file(kFixtures / "sample.xlsb"));
    write_file(docs() / "opendocument.xls", *read_file(kFixtures / "sample.ods"));
    write_file(docs() / "notes.zip", ormalux::testing::make_zip({{"notes/a.txt", "archived notes"}}));
    const std::string docx = *read_file(kFixtures / "sample.docx");
    write_file(docs() / "damaged.docx", docx.substr(0, docx.size() / 2));
    write_file(docs() / "bomb.zip",
               ormalux::testing::make_zip({{"a.txt", "alpha"}, {"zeros.txt", std::string(100u << 20, '\0')}}));

    auto stats = reindex();
    ASSERT_TRUE(stats) << rag_error_to_text(stats.error());
    EXPECT_EQ(stats->docs_scanned, 12u);
    EXPECT_EQ(stats->docs_changed, 10u);  // the two bad files are reported, not indexed
    std::map<std::string, std::string> reasons;
    for (const auto& e : stats->file_errors) reasons[e.rel_path] = e.reason;
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_TRUE(reasons["damaged.docx"].starts_with("Could not open DOCX: ")) << reasons["damaged.docx"];
    EXPECT_TRUE(reasons["bomb.zip"].starts_with("Refused: archive entry zeros.txt expands more than 100 times"))
        << reasons["bomb.zip"];
    // Every good file has its chunks.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT doc_path) FROM chunks"), 10);
}

}  // namespace
}  // namespace ormalux::services::rag::test
