// The month ZIP holds about one day while it draws: a month of 31 long days
// adds at its peak what a few of its days take, not what the month does.
#include <gtest/gtest.h>

#include "services/export_renderer/vault_exports.h"
#include "support/peak_memory.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/clock.h"

namespace ormalux::services::export_renderer {
namespace {

constexpr int64_t kJanuary1 = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
constexpr int64_t kDayMs = 86'400'000;

TEST(vault_zip_memory, AMonthIsDrawnInTheMemoryOfAFewDays) {
    ormalux::testing::TempDir dir, out, fonts;
    // 31 days of 2,100 lines (1.6 MB of text each), left in the hot tier.
    for (int day = 0; day < 31; ++day) {
        set_clock_for_tests([day] { return kJanuary1 + day * kDayMs + 3'600'000; });
        ormalux::testing::write_long_day(dir.path(), 2100);
    }
    set_clock_for_tests([] { return int64_t{1'769'904'600'000}; });  // 2026-02-01 00:10
    ormalux::testing::RecordingAppHandle app(dir.path());
    app.set_save_path(out.path() / "month.zip");
    auto none = pdf::FontLibrary::folder(fonts.path() / "none");

    ormalux::testing::reset_peak_memory();
    const double before = ormalux::testing::resident_memory_mb();
    auto zip = export_vault_zip(app, "2026-01", *none, "1.0.1");
    const double added = ormalux::testing::peak_memory_mb() - before;
    set_clock_for_tests(nullptr);
    ASSERT_TRUE(zip.ok()) << zip.error();
    EXPECT_EQ(zip->vault_a_entries, 31u * 2100);
    // The month's text is 49 MB, a day's 1.6 MB. Drawing a day takes about
    // 5 MB; the month's entries, were they kept once drawn, 24 more.
    EXPECT_LT(added, 15) << "MB added at the peak";
}

}  // namespace
}  // namespace ormalux::services::export_renderer
