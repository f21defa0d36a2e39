// The page's access list and the order of the gate's checks.
#include <gtest/gtest.h>

#include <set>

#include "page/access_list.h"

namespace {

using namespace ormalux::page;

// The default caller in these tests: a local page in the window labelled "main", with an empty
// web-view label. The three values follow the field order local_page, window_label, webview_label,
// so the cases below that change one of them differ from this origin in a known place.
const InvokeOrigin kMainPage{true, "main", ""};

// Folds the nested result of gate_invoke into one text, so a test can compare every outcome with
// one string. An error gives its message, a success that holds nothing gives "program", and a
// success that holds a built-in gives "builtin", its module and its operation. The outer result
// has to be tested first, because the inner one exists only on success.
std::string verdict(std::string_view name, const InvokeOrigin& origin = kMainPage) {
    auto r = gate_invoke(page_access_list(), name, origin);
    if (!r) return r.error();
    if (!r->has_value()) return "program";
    return "builtin " + (*r)->module + " " + (*r)->operation;
}

TEST(AccessList, GrantsTheOperationsOfEachModule) {
    const PageAccessList& list = page_access_list();
    // The total and the per-module table below must change together: 7+4+8+33+4+5+1+22+11+3+1+4 =
    // 103.
    EXPECT_EQ(list.allowed.size(), 103u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_FALSE(list.check_program_commands);

    std::map<std::string, size_t> per_module;
    for (const auto& [key, grants] : list.allowed) {
        // An assertion, not an expectation: the substr(7) on the next line throws for a key
        // shorter than the prefix.
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        // Cuts the module out between the 7-character prefix and the bar. In "plugin:window|close"
        // the bar is at index 13, so 13 - 7 = 6 characters give "window".
        per_module[key.substr(7, key.find('|') - 7)]++;
        // These three window queries are granted twice. The gate hands back both grants, which
        // RunsWhatThePageUses checks for inner_size.
        size_t expected = (key == "plugin:window|inner_size" || key == "plugin:window|is_fullscreen" ||
                           key == "plugin:window|outer_position")
                              ? 2
                              : 1;
        EXPECT_EQ(grants.size(), expected) << key;
        for (const AccessGrant& g : grants) {
            EXPECT_TRUE(g.local_page);
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope_key);
        }
    }
    const std::map<std::string, size_t> expected = {{"app", 7},     {"event", 4},  {"path", 8},      {"window", 33},
                                                    {"webview", 4}, {"image", 5},  {"resources", 1}, {"menu", 22},
                                                    {"tray", 11},   {"dialog", 3}, {"process", 1},   {"updater", 4}};
    // Comparing whole maps also catches a module that appears or vanishes while the total stays at
    // 103.
    EXPECT_EQ(per_module, expected);
}

TEST(AccessList, RunsWhatThePageUses) {
    for (const char* name :
         {"plugin:window|set_size", "plugin:window|close", "plugin:dialog|save", "plugin:updater|download_and_install",
          "plugin:process|restart", "plugin:window|inner_size", "plugin:window|is_fullscreen",
          "plugin:window|outer_position", "plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|message"}) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It accepts whichever module and operation follow; the exact text is checked once,
        // below the loop.
        std::string v = verdict(name);
        EXPECT_EQ(v.rfind("builtin ", 0), 0u) << name << ": " << v;
    }
    EXPECT_EQ(verdict("plugin:window|set_size"), "builtin window set_size");
    auto r = gate_invoke(page_access_list(), "plugin:window|inner_size", kMainPage);
    // Both layers are asserted before the double dereference below, since a refusal or a program
    // command would leave no grants to read.
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->grants.size(), 2u);  // every grant that matches
}

// Every operation the module catalogues lists as refused.
TEST(AccessList, RefusesEveryOperationOutsideTheList) {
    const std::pair<const char*, std::vector<const char*>> refused[] = {
        {"app",
         {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
          "set_app_theme", "set_dock_visibility"}},
        {"window",
         {"create",
          "destroy",
          "hide",
          "maximize",
          "request_user_attention",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "unmaximize",
          "unminimize"}},
        {"webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
          "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
        {"process", {"exit"}},
    };
    size_t n = 0;
    for (const auto& [module, ops] : refused) {
        for (const char* op : ops) {
            std::string name = std::string("plugin:") + module + "|" + op;
            // The refusal repeats the full requested name, prefix included, so the expected text
            // is built from the same string that was sent.
            EXPECT_EQ(verdict(name), "Command " + name + " not allowed by ACL");
            ++n;
        }
    }
    // Ties the table to its size, 65 names in all, so a row lost in an edit fails here instead of
    // silently narrowing the test.
    EXPECT_EQ(n, 7u + 43u + 14u + 1u);
}

// Once a name starts with "plugin:", each of these failures gives the same refusal text: a missing
// bar, an empty or unknown part, a second bar. Matching is exact, so a capital letter, a trailing
// space or a newline is enough to be refused.
TEST(AccessList, MalformedAndUnknownBuiltinNamesAreRefusedNeverNotFound) {
    for (const char* name :
         {"plugin:window", "plugin:window|", "plugin:window|close|x", "plugin:nosuch|thing", "plugin:window|nosuch",
          "plugin:", "plugin:|close", "plugin:Window|close", "plugin:window|close ", "plugin:dialog|save\n"}) {
        EXPECT_EQ(verdict(name), "Command " + std::string(name) + " not allowed by ACL") << name;
    }
}

TEST(AccessList, GrantsServeOnlyTheLocalPageOfWindowMain) {
    const InvokeOrigin others[] = {
        {false, "main", ""},  // a page loaded from elsewhere into the main window
        {true, "other", ""}, {true, "", ""},
        {true, "mainx", ""}, {true, "", "main"},  // a web view labelled main: no web-view pattern is granted
    };
    // The operation asked for is one that kMainPage may run, so each refusal comes from the origin
    // alone. "mainx" shows that the granted label is matched whole and not as a prefix.
    for (const InvokeOrigin& o : others) {
        EXPECT_EQ(verdict("plugin:window|close", o), "Command plugin:window|close not allowed by ACL")
            << o.local_page << " " << o.window_label << " " << o.webview_label;
    }
}

// Only the exact prefix "plugin:" leads to the list. "Plugin:" and "plugins:" therefore count as
// program commands, as do an unknown name and the empty one, and the origin makes no difference to
// them.
TEST(AccessList, ProgramCommandsPassWithoutLookup) {
    for (const char* name : {"get_system_vitals", "app_shutdown_safely", "no_such_command", "", "Plugin:window|close",
                             "plugins:window|close"}) {
        EXPECT_EQ(verdict(name), "program") << name;
        EXPECT_EQ(verdict(name, {false, "other", ""}), "program") << name;
    }
}

TEST(AccessList, DeniedEntriesWinOverGrants) {
    // Works on a copy, so the denial added below stays inside this test.
    PageAccessList list = page_access_list();
    AccessGrant g;
    // The pattern matches "main" through its wildcard and not by equality, so the test also covers
    // wildcards in window labels. The existing grant for the same key stays in place and still
    // loses.
    g.windows = {"ma*"};
    list.denied["plugin:window|close"].push_back(g);
    auto r = gate_invoke(list, "plugin:window|close", kMainPage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command plugin:window|close not allowed by ACL");
}

TEST(AccessList, Texts) {
    EXPECT_EQ(not_allowed_text("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(not_found_text("check"), "Command check not found");
}

}  // namespace
