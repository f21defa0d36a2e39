// Where the window may stand: saved places from monitors that are gone come
// back on screen, and a centred window is centred on the size asked for.
#include "shell/window_geometry.h"

#include <gtest/gtest.h>

#include "shell/dialog_folders.h"
#include "shell/window_look.h"

namespace ormalux::gtk {
namespace {

// The fields are x, y, width and height: this area spans y 27 to 1080, and the one below spans x
// 1920 to 4480.
const Rect kLaptop{0, 27, 1920, 1053};   // the primary monitor, a top panel
const Rect kRight{1920, 0, 2560, 1440};  // a second monitor to its right

TEST(WindowGeometry, ASavedPlaceIsKeptOnScreenAndBroughtBackWhenItsMonitorIsGone) {
    struct Case {
        const char* what;
        Rect window;
        std::vector<Rect> areas;
        Rect want;
    };
    // With no overlap the window goes to the first area, even if another is nearer: x 5000 is
    // pulled back to 1920 - 1280 = 640 and y 300 to 27 + 1053 - 820 = 260. The straddling window
    // covers x 1500 to 2780, 420 pixels on the first monitor and 860 on the second, so it moves
    // right to 1920. A window larger than its area is cut to the area's size, and with no areas it
    // is left as it is.
    const std::vector<Case> cases{
        {"inside the primary monitor", {100, 100, 1280, 820}, {kLaptop, kRight}, {100, 100, 1280, 820}},
        {"inside the second monitor", {2200, 300, 1280, 820}, {kLaptop, kRight}, {2200, 300, 1280, 820}},
        {"on a monitor that is gone", {5000, 300, 1280, 820}, {kLaptop, kRight}, {640, 260, 1280, 820}},
        {"far off every monitor", {-9000, -9000, 1280, 820}, {kLaptop, kRight}, {0, 27, 1280, 820}},
        {"only that monitor left", {2200, 300, 1280, 820}, {kLaptop}, {640, 260, 1280, 820}},
        {"under the top panel", {100, 0, 1280, 820}, {kLaptop}, {100, 27, 1280, 820}},
        {"larger than the screen", {0, 0, 4000, 3000}, {kLaptop}, {0, 27, 1920, 1053}},
        {"straddling two monitors, more on the second",
         {1500, 100, 1280, 820},
         {kLaptop, kRight},
         {1920, 100, 1280, 820}},
        {"no monitor known", {5000, 5000, 10, 10}, {}, {5000, 5000, 10, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_to_work_areas(c.window, c.areas), c.want) << c.what;
}

TEST(WindowGeometry, CentredOnTheSizeAskedFor) {
    // x is (1920 - 1280) / 2 = 320. y is 27 + (1053 - 820) / 2 = 143, the half pixel being
    // dropped.
    EXPECT_EQ(centred_in(kLaptop, 1280, 820), (Rect{320, 143, 1280, 820}));
    EXPECT_EQ(centred_in(kRight, 1280, 820), (Rect{2560, 310, 1280, 820}));
    // A size beyond the area is cut to it first, so the corner never lands at a negative offset.
    EXPECT_EQ(centred_in(kLaptop, 3000, 2000), (Rect{0, 27, 1920, 1053}));
}

TEST(WindowLook, TheWindowTakesThePageBackgroundOfTheSavedTheme) {
    struct Case {
        std::string_view mode;
        bool desktop_dark;
        std::string_view want;
    };
    // Of these modes, "system" is listed with both desktop settings, and its colour follows the
    // desktop's.
    const Case cases[] = {
        {"cold_chrome_blood", false, "#0e1014"},
        {"obsidian", false, "#050506"},
        {"high_contrast", true, "#000000"},
        {"system", true, "#0e1014"},
        {"system", false, "#f3f4f7"},
        // A first start (no saved state), and modes the page does not offer
        // (an older light theme among them): the page's default.
        {"", false, "#0e1014"},
        {"porcelain", false, "#0e1014"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(page_background(c.mode, c.desktop_dark), c.want)
            << c.mode << (c.desktop_dark ? " on a dark desktop" : "");
    // The same colour has to appear as background and as border of the decoration, so both are
    // searched for in one piece.
    std::string css = window_css("#0e1014");
    EXPECT_NE(css.find("window.ormalux.solid-csd decoration { background-color: #0e1014; border-color: #0e1014"),
              std::string::npos)
        << css;
}

TEST(WindowLook, AThemeSavedWhileTheWindowRunsIsReadFromTheSavedState) {
    struct Case {
        const char* what;
        std::string_view saved;
        std::optional<std::string> want;
    };
    // Every unusable state gives nullopt and not a default theme, so a caller can tell "nothing
    // readable" from a real choice. The text "saved" in quotes is valid JSON but not an object,
    // while a lone brace does not parse at all.
    const Case cases[] = {
        {"a saved theme", R"({"preferences":{"locale":"en","themeMode":"system"},"profile":null})", "system"},
        {"no preferences", R"({"profile":null})", std::nullopt},
        {"a theme that is not text", R"({"preferences":{"themeMode":3}})", std::nullopt},
        {"not a state", R"("saved")", std::nullopt},
        {"not JSON", "{", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(saved_theme_mode(c.saved), c.want) << c.what;
}

TEST(DialogFolders, EachKindStartsInDocumentsThenWhereItWasLastAnswered) {
    DialogFolders folders("/home/a/Documents");
    EXPECT_EQ(folders.start_folder("Export audit PDF"), "/home/a/Documents");
    // The answer is a file path, and only its parent folder is kept, under the dialog's title.
    folders.remember("Export audit PDF", "/home/a/reports/2026/audit.pdf");
    EXPECT_EQ(folders.start_folder("Export audit PDF"), "/home/a/reports/2026");
    EXPECT_EQ(folders.start_folder("Export chat"), "/home/a/Documents") << "another kind keeps its own start";
    // A later answer replaces the earlier one for the same title.
    folders.remember("Export audit PDF", "/tmp/other.pdf");
    EXPECT_EQ(folders.start_folder("Export audit PDF"), "/tmp");
}

}  // namespace
}  // namespace ormalux::gtk
