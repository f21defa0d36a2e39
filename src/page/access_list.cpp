/*
 * Decides whether a page's call to a built-in operation may go ahead. Constant tables are expanded
 * once, on first use, into a map from full names such as "plugin:path|join" to grants, and the
 * finished list is then shared read-only. For a call, the gate lets names without the prefix
 * through undecided, splits the others into module and operation, consults the denials before the
 * permissions, and collects the grants that fit the caller's origin, window and web view. An
 * unlisted operation and a listed one called from the wrong window are refused with the same text.
 */
#include "page/access_list.h"

#include <fnmatch.h>

#include <initializer_list>

#include "util/text.h"

namespace ormalux::page {

namespace {

constexpr std::string_view kPrefix = "plugin:";

// Both members only refer to storage held elsewhere. The table below can rely on that because its
// literals and the arrays behind its braces live as long as the program.
struct ModuleGrants {
    std::string_view module;
    std::initializer_list<std::string_view> operations;
};

// The default sets of the core modules together with what the capability adds.
const ModuleGrants kGranted[] = {
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"window",
     {"available_monitors",
      "center",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_fullscreen",
      "set_position",
      "set_size",
      "theme",
      "title",
      "toggle_maximize"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"dialog", {"message", "open", "save"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// Granted both by the window module's default set and by the capability.
constexpr std::string_view kGrantedTwice[] = {"plugin:window|inner_size", "plugin:window|is_fullscreen",
                                              "plugin:window|outer_position"};

// The web-view patterns stay empty, so a grant made here can match through the window label only.
AccessGrant main_window_grant() {
    AccessGrant g;
    g.local_page = true;
    g.windows = {"main"};
    return g;
}

PageAccessList build_list() {
    PageAccessList list;
    for (const ModuleGrants& m : kGranted) {
        for (std::string_view op : m.operations) {
            std::string key = std::string(kPrefix) + std::string(m.module) + "|" + std::string(op);
            // The subscript creates the entry on first sight of a key; an operation listed twice
            // in its module would simply get a second grant.
            list.allowed[key].push_back(main_window_grant());
        }
    }
    // The result of find is used unchecked, so each key of kGrantedTwice must also appear in
    // kGranted. A call to one of these operations ends up with two grants instead of one.
    for (std::string_view key : kGrantedTwice) list.allowed.find(key)->second.push_back(main_window_grant());
    return list;
}

bool any_glob_matches(const std::vector<std::string>& patterns, const std::string& label) {
    // A pattern such as "*" matches the empty string too, so without this test a caller with no
    // label would pass.
    if (label.empty()) return false;
    for (const std::string& p : patterns) {
        if (::fnmatch(p.c_str(), label.c_str(), 0) == 0) return true;
    }
    return false;
}

// A grant with local_page set demands the local page, while one without it accepts either origin.
// After that one label is enough, window or web view; a grant with no patterns at all matches
// nobody.
bool grant_matches(const AccessGrant& g, const InvokeOrigin& origin) {
    if (g.local_page && !origin.local_page) return false;
    return any_glob_matches(g.windows, origin.window_label) || any_glob_matches(g.webviews, origin.webview_label);
}

}  // namespace

const PageAccessList& page_access_list() {
    static const PageAccessList list = build_list();
    return list;
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + echoed_argument(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) { return "Command " + echoed_argument(name) + " not found"; }

Result<std::optional<BuiltinCall>> gate_invoke(const PageAccessList& list, std::string_view name,
                                               const InvokeOrigin& origin) {
    // substr shortens to what is there, so a name shorter than the prefix just compares unequal.
    if (name.substr(0, kPrefix.size()) != kPrefix) return std::optional<BuiltinCall>();

    std::string_view rest = name.substr(kPrefix.size());
    size_t bar = rest.find('|');
    BuiltinCall call;
    call.module = std::string(rest.substr(0, bar));
    // Without a bar the whole rest is the module and the operation stays empty.
    // "plugin:window|title" gives "window" and "title"; "plugin:a|b|c" gives operation "b", though
    // the lookups below still use the full name.
    if (bar != std::string_view::npos) {
        std::string_view op = rest.substr(bar + 1);
        call.operation = std::string(op.substr(0, op.find('|')));
    }

    // A matching denial ends the matter whatever is allowed, but it binds only the callers its own
    // grants match.
    if (auto denied = list.denied.find(name); denied != list.denied.end()) {
        for (const AccessGrant& g : denied->second) {
            if (grant_matches(g, origin)) return err(not_allowed_text(name));
        }
    }
    auto allowed = list.allowed.find(name);
    if (allowed != list.allowed.end()) {
        for (const AccessGrant& g : allowed->second) {
            if (grant_matches(g, origin)) call.grants.push_back(g);
        }
    }
    if (call.grants.empty()) return err(not_allowed_text(name));
    return std::optional<BuiltinCall>(std::move(call));
}

}  // namespace ormalux::page
