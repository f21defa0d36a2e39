/*
 * Checks which paths an export may be written to, and what writing one does to the folder around
 * it. Each test records its choices in the app handle first, as a save dialog would, then asks for
 * a check or a write on the same handle. The data and output folders are siblings in one temporary
 * folder, so a path can be inside or outside the data folder.
 */
#include "app/export_destination.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>

#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/sys.h"

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

// Members are built in the order they are declared: both paths come from tmp, and app takes data,
// so neither may move above what it uses.
class ExportDestination : public ::testing::Test {
protected:
    ormalux::testing::TempDir tmp;
    fs::path data = tmp / "data";
    fs::path out = tmp / "out";
    ormalux::testing::RecordingAppHandle app{data};

    void SetUp() override {
        fs::create_directories(data / "vault");
        fs::create_directories(out);
    }
    void choose(const fs::path& p) { app.export_destinations().record(p); }
    // Folds both results into one string, so a table row can expect either "ok " with the resolved
    // path or the exact refusal.
    std::string outcome(const fs::path& p) {
        auto checked = app::check_export_destination(app, p.string());
        return checked ? "ok " + checked->string() : checked.error();
    }
};

TEST_F(ExportDestination, OnlyAPathChosenInADialogOutsideTheDataFolderPasses) {
    fs::create_directory_symlink(data, out / "data-link");
    std::ofstream(out / "target.txt") << "keep";
    fs::create_symlink(out / "target.txt", out / "link.txt");
    // Every path expected to fail for its place or its link is chosen here too, so the missing
    // choice cannot be the reason. Only b.txt is left out.
    for (const fs::path& p :
         {out / "a.txt", data / "vault" / "x.jsonl", out / "data-link" / "y.txt", out / "link.txt", fs::path(data)}) {
        choose(p);
    }

    struct Case {
        fs::path path;
        std::string expected;
    };
    const Case cases[] = {
        {out / "a.txt", "ok " + (out / "a.txt").string()},
        {out / "." / "sub" / ".." / "a.txt", "ok " + (out / "a.txt").string()},  // the same file, spelt longer
        {out / "b.txt", "the path was not chosen in a save dialog"},
        {data / "vault" / "x.jsonl", "the path lies inside the data folder"},
        {data, "the path lies inside the data folder"},
        {out / "data-link" / "y.txt", "the path lies inside the data folder"},
        {out / "link.txt", "the path is a symbolic link"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.path), c.expected) << c.path;

    // The explicit length 2 keeps the NUL; built from the bare literal, the string would end
    // before it and the chosen a.txt would pass.
    EXPECT_EQ(app::check_export_destination(app, (out / "a.txt").string() + std::string("\0x", 2)).error(),
              "the path holds a NUL character");
    EXPECT_EQ(app::check_export_destination(app, "").error(), "the path is empty");
}

TEST_F(ExportDestination, AWrittenExportReplacesTheFileWholeAndLeavesNoTemporary) {
    fs::path dest = out / "t.jsonl";
    // Longer than the new content, so an overwrite in place without truncation would leave a tail
    // and fail the comparison.
    std::ofstream(dest) << "old content that is longer";
    choose(dest);
    ASSERT_TRUE(app::write_export_file(app, dest.string(), "new"));
    EXPECT_EQ(*read_file(dest), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

    // A refused destination is never touched.
    fs::path other = out / "other.jsonl";
    EXPECT_EQ(app::write_export_file(app, other.string(), "x").error(), "the path was not chosen in a save dialog");
    EXPECT_FALSE(fs::exists(other));
}

}  // namespace

// A month ZIP killed before its rename leaves the whole archive beside the
// destination: the next export of a ZIP into that folder removes it, and
// leaves alone what is not such a leftover, or one a live export holds.
TEST_F(ExportDestination, AnExportRemovesTheTemporaryFilesAKilledOneLeft) {
    const fs::path dead = out / "ormalux-audit-2026-11.zip.tmp-0123456789ab";
    const fs::path live = out / "ormalux-audit-2026-10.zip.tmp-abcdef012345";
    // Each name misses the leftover pattern in one way: no .zip before the suffix, five digits
    // instead of twelve, letters that are not hexadecimal, or no suffix at all.
    const std::vector<fs::path> kept = {out / "notes.txt.tmp-0123456789ab", out / "mine.zip.tmp-12345",
                                        out / "mine.zip.tmp-0123456789xy", out / "holiday.zip"};
    for (const fs::path& p : kept) std::ofstream(p) << "the user's";
    std::ofstream(dead) << "a whole archive";
    std::ofstream(live) << "being written";
    auto held = sys::open(live, O_RDONLY, 0);
    ASSERT_TRUE(held);
    // flock belongs to the open file, so this lock conflicts with one tried through another
    // descriptor even in the same process. It lasts as long as held, past the export below.
    ASSERT_EQ(sys::flock(held->get(), LOCK_EX), 0);

    const fs::path dest = out / "ormalux-audit-2026-12.zip";
    choose(dest);
    ASSERT_TRUE(app::write_export_file(app, dest.string(), "zip"));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}
