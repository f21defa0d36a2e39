/*
 * Checks which paths reveal_exported_file hands to the file manager and which error the others
 * get. The recorded export destinations decide what may be shown, and real files in a temporary
 * folder give the paths their state. The opener is not passed to the call: it takes effect by
 * existing, and it keeps the folders it was asked for.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "services/system/reveal_export.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

namespace ormalux::services::system {
namespace {

namespace fs = std::filesystem;

// The export's folder is what the file manager gets, also through a link;
// anything but an existing file that an export was saved to is refused before
// the opener is asked.
TEST(RevealExportedFile, ShowsTheFoldersOfExportedFilesOnly) {
    testing::TempDir tmp;
    testing::RecordingOpener opener;
    const fs::path exports = tmp.path() / "Documents";
    fs::create_directories(exports);
    const fs::path file = exports / "audit-2026-12-16.pdf";
    std::ofstream(file) << "%PDF-1.7";
    std::ofstream(exports / "notes.txt") << "mine";
    fs::create_symlink(file, tmp.path() / "latest.pdf");
    app::ExportDestinations chosen;
    // The missing file and the folder are recorded too, so their refusals below come from what is
    // on disk and not from a lacking record.
    for (const fs::path& p : {file, tmp.path() / "latest.pdf", exports / "missing.pdf", exports}) chosen.record(p);

    ASSERT_TRUE(reveal_exported_file(chosen, file.string()));
    ASSERT_TRUE(reveal_exported_file(chosen, (tmp.path() / "latest.pdf").string()));
    // The opener gets resolved folders, so the link in the parent folder also leads to Documents.
    const fs::path real_exports = fs::canonical(exports);
    EXPECT_EQ(opener.folders(), (std::vector<fs::path>{real_exports, real_exports}));

    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> refused = {
        {"", "path_not_found"},
        {"Documents/audit.pdf", "path_not_absolute"},
        {"/etc/passwd", "not_an_export"},
        {(exports / "notes.txt").string(), "not_an_export"},
        {(exports / "x" / ".." / "notes.txt").string(), "not_an_export"},
        {(exports / "missing.pdf").string(), "path_not_found"},
        {exports.string(), "not_a_file"},
        {std::string("/tmp/a\0b", 8), "path_not_found"},
    };
    for (const Case& c : refused) {
        auto r = reveal_exported_file(chosen, c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    // Still the two from the successful calls: no refused path got as far as the opener.
    EXPECT_EQ(opener.folders().size(), 2u);

    opener.fail_with("gio: not found");
    auto failed = reveal_exported_file(chosen, file.string());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "open_failed: gio: not found");
}

}  // namespace
}  // namespace ormalux::services::system
