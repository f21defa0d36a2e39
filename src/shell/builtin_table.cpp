/*
 * Answers the page's built-in calls: run_builtin finds the row matching module and operation,
 * packs the window, scale factor, arguments and answer into a BuiltinCall and hands it to that
 * row's function. GTK works in logical units while the page is told sizes and places in physical
 * pixels, so the handlers convert by the scale factor. set_size records the size it asked for, and
 * set_position and center use that record, so a page can resize and then move without waiting for
 * the window manager.
 */
#include <gtk/gtk.h>

#include "records/json/value.h"
#include "services/lifecycle/close_request.h"
#include "shell/asked_size.h"
#include "shell/builtin_call.h"
#include "shell/gtk_shell.h"
#include "shell/window_geometry.h"

// The page's built-in operations (window, event, dialog, process, updater,
// path, app): a table of rows {module, operation, handler}, like the command table.
namespace ormalux::gtk {

namespace {

// The work areas of every monitor, the primary one first.
std::vector<Rect> work_areas(GtkWindow* w) {
    std::vector<Rect> out;
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* primary = gdk_display_get_primary_monitor(d);
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle a;
        gdk_monitor_get_workarea(m, &a);
        Rect r{a.x, a.y, a.width, a.height};
        // The primary monitor can be null, as some displays name none; then no entry matches and
        // the list keeps GDK's own order.
        if (m == primary)
            out.insert(out.begin(), r);
        else
            out.push_back(r);
    }
    return out;
}

// {"value": {"Logical": {...}}}, {"value": {"Physical": {...}}} or {"value": {...}}.
std::optional<std::pair<double, double>> pair_argument(const json::Value& args, const char* a, const char* b,
                                                       int scale) {
    const json::Value* value = member(args, "value");
    if (!value) return std::nullopt;
    double divide = 1;
    if (const json::Value* l = member(*value, "Logical")) {
        value = l;
    } else if (const json::Value* p = member(*value, "Physical")) {
        value = p;
        // Physical pixels become GTK's logical units: at scale 2,
        // {"Physical":{"width":1600,"height":1200}} gives 800 and 600. A "Logical" or bare pair is
        // taken as it is.
        divide = scale > 0 ? scale : 1;
    }
    auto x = number(member(*value, a)), y = number(member(*value, b));
    // Both members must be numbers; half a pair is refused rather than filled in, and the caller
    // turns that into its "invalid args" answer.
    if (!x || !y) return std::nullopt;
    return std::make_pair(*x / divide, *y / divide);
}

json::Value pair_value(const char* a, int x, const char* b, int y) {
    json::Object o;
    o.emplace(a, json::Value(static_cast<int64_t>(x)));
    o.emplace(b, json::Value(static_cast<int64_t>(y)));
    return json::Value(std::move(o));
}

using Call = GtkShell::BuiltinCall;

void toggle_maximize(const Call& c) {
    if (gtk_window_is_maximized(c.w))
        gtk_window_unmaximize(c.w);
    else
        gtk_window_maximize(c.w);
    c.done();
}

void window_size(const Call& c) {
    int ww = 0, wh = 0;
    gtk_window_get_size(c.w, &ww, &wh);
    // The reverse of the division in pair_argument: a window of 800 by 600 at scale 2 is reported
    // as width 1600 and height 1200.
    c.answer(pair_value("height", wh * c.scale, "width", ww * c.scale));
}

void window_position(const Call& c) {
    int x = 0, y = 0;
    gtk_window_get_position(c.w, &x, &y);
    c.answer(pair_value("x", x * c.scale, "y", y * c.scale));
}

// The one folder the page asks the path plugin for, by its number there: the
// user's home folder, so that folders under it read "~/…" with the real home.
void resolve_directory(const Call& c) {
    constexpr uint64_t kHome = 21;
    const json::Value* v = member(c.args, "directory");
    // A missing or wrongly typed number is an argument error, whereas a well-formed number other
    // than the home folder's gets "unknown path" below.
    if (!v || v->kind() != json::Value::Kind::U64)
        return c.answer(err("invalid args `directory` for command `resolve_directory`"));
    if (v->as_u64() != kHome) return c.answer(err("unknown path"));
    c.answer(json::Value(std::string(g_get_home_dir())));
}

void set_fullscreen(const Call& c) {
    const json::Value* v = member(c.args, "value");
    // Anything but a real boolean is refused, so a missing value is never read as "leave
    // fullscreen".
    if (!v || !v->is_bool()) return c.answer(err("invalid args `value` for command `set_fullscreen`"));
    if (v->as_bool())
        gtk_window_fullscreen(c.w);
    else
        gtk_window_unfullscreen(c.w);
    c.done();
}

void set_size(const Call& c) {
    auto v = pair_argument(c.args, "width", "height", c.scale);
    if (!v) return c.answer(err("invalid args `value` for command `set_size`"));
    // The fraction is cut off, so 800.5 becomes 800. The resize is only a request to the window
    // manager, and gtk_window_get_size may still return the old size right afterwards.
    gtk_window_resize(c.w, static_cast<int>(v->first), static_cast<int>(v->second));
    // Must store the same truncated numbers as the resize above, because the record is dropped
    // only when the window's size equals it exactly.
    remember_asked_size(c.w, static_cast<int>(v->first), static_cast<int>(v->second));
    c.done();
}

void set_position(const Call& c) {
    auto v = pair_argument(c.args, "x", "y", c.scale);
    if (!v) return c.answer(err("invalid args `value` for command `set_position`"));
    // A place saved on a monitor that is gone is brought back on screen.
    auto [ww, wh] = window_size_now(c.w);
    // The clamp needs the size the window is about to have; with the old one, a window that was
    // just enlarged could be placed partly off screen.
    Rect r = clamp_to_work_areas({static_cast<int>(v->first), static_cast<int>(v->second), ww, wh}, work_areas(c.w));
    gtk_window_move(c.w, r.x, r.y);
    c.done();
}

void center(const Call& c) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(c.w));
    GdkMonitor* mon = gdk_display_get_monitor_at_window(d, gtk_widget_get_window(GTK_WIDGET(c.w)));
    // With no monitor found the window stays where it is, and the call is still answered as done.
    if (mon) {
        GdkRectangle a;
        gdk_monitor_get_workarea(mon, &a);
        // Centred on the size just asked for, when a resize came first.
        auto [ww, wh] = window_size_now(c.w);
        Rect r = centred_in({a.x, a.y, a.width, a.height}, ww, wh);
        gtk_window_move(c.w, r.x, r.y);
    }
    c.done();
}

void message_dialog(const Call& c) {
    // The message is passed as an argument to "%s", so a percent sign in the page's text is shown
    // and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(c.w, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               string_arg(c.args, "message").c_str());
    std::string title = string_arg(c.args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Runs a nested main loop until the dialog is closed, so other events are handled meanwhile
    // and the page's answer waits for the user. The answer is true however the dialog was closed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    c.answer(json::Value(true));
}

}  // namespace

void GtkShell::run_builtin(const page::BuiltinCall& call, const json::Value& args,
                           std::function<void(bridge::Answer)> answer) {
    using Handler = void (*)(const BuiltinCall&);
    // The handlers are plain function pointers, which lets the table be constexpr; a lambda in a
    // row therefore cannot capture and must reach everything through the BuiltinCall.
    struct Row {
        std::string_view module, op;
        Handler run;
    };
    // The window's own operations, one row each, like the command table.
    static constexpr Row kRows[] = {
        {"window", "close",
         [](const BuiltinCall& c) {
             // Only asks for the close, as the title bar's button does: a delete-event handler can
             // still refuse it, so the answer does not mean that the window is gone.
             gtk_window_close(c.w);
             c.done();
         }},
        {"window", "minimize",
         [](const BuiltinCall& c) {
             gtk_window_iconify(c.w);
             c.done();
         }},
        {"window", "toggle_maximize", toggle_maximize},
        {"window", "internal_toggle_maximize", toggle_maximize},
        {"window", "set_fullscreen", set_fullscreen},
        {"window", "set_size", set_size},
        {"window", "set_position", set_position},
        {"window", "center", center},
        {"window", "inner_size", window_size},
        {"window", "outer_size", window_size},
        {"window", "outer_position", window_position},
        {"window", "inner_position", window_position},
        {"window", "is_fullscreen", [](const BuiltinCall& c) { c.answer(json::Value(c.is_fullscreen())); }},
        {"window", "is_maximized",
         [](const BuiltinCall& c) { c.answer(json::Value(static_cast<bool>(gtk_window_is_maximized(c.w)))); }},
        {"window", "is_focused",
         [](const BuiltinCall& c) { c.answer(json::Value(static_cast<bool>(gtk_window_is_active(c.w)))); }},
        {"window", "is_visible",
         [](const BuiltinCall& c) {
             c.answer(json::Value(static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(c.w)))));
         }},
        {"window", "title",
         [](const BuiltinCall& c) {
             // An untitled window returns a null pointer, which must not reach the JSON string;
             // the page gets an empty one.
             c.answer(json::Value(gtk_window_get_title(c.w) ? gtk_window_get_title(c.w) : ""));
         }},
        {"window", "scale_factor", [](const BuiltinCall& c) { c.answer(json::Value(static_cast<int64_t>(c.scale))); }},
        {"event", "listen",
         [](const BuiltinCall& c) {
             // The page that listens for the close runs the safe shutdown from
             // then on; until then a terminate signal's is the shell's own.
             if (string_arg(c.args, "event") == services::lifecycle::kShutdownStartedEvent) c.shell.page_ready_ = true;
             // The counter moves on with each call, so two listeners do not get the same number.
             c.answer(json::Value(c.shell.next_listener_id_++));
         }},
        {"event", "unlisten", [](const BuiltinCall& c) { c.done(); }},
        {"event", "emit",
         [](const BuiltinCall& c) {
             // An event without a payload is emitted with a default JSON value, so the emit itself
             // does not depend on the page sending one.
             const json::Value* payload = member(c.args, "payload");
             c.shell.emit(string_arg(c.args, "event"), payload ? *payload : json::Value());
             c.done();
         }},
        {"dialog", "message", message_dialog},
        {"dialog", "save", file_dialog},
        {"dialog", "open", file_dialog},
        {"process", "restart", process_restart},
        {"updater", "check", updater_step},
        {"updater", "download", updater_step},
        {"updater", "install", updater_step},
        {"updater", "download_and_install", updater_step},
        {"path", "resolve_directory", resolve_directory},
        {"app", "name", [](const BuiltinCall& c) { c.answer(json::Value(c.shell.context_->identity.product_name)); }},
        {"app", "version", [](const BuiltinCall& c) { c.answer(json::Value(c.shell.context_->identity.version)); }},
        {"app", "identifier",
         [](const BuiltinCall& c) { c.answer(json::Value(c.shell.context_->identity.identifier)); }},
    };

    for (const Row& row : kRows) {
        // Both names must match, since an operation name alone does not say which module is meant.
        // The first matching row wins, so a duplicate further down would never run.
        if (row.module != call.module || row.op != call.operation) continue;
        // The BuiltinCall holds references, among them one to this function's own `answer`
        // parameter. A handler that answers after returning must copy what it needs first.
        row.run(BuiltinCall{*this, window_, gtk_widget_get_scale_factor(GTK_WIDGET(window_)), call.operation, args,
                            answer});
        return;
    }
    // Granted, but not a thing this shell does.
    answer(err(page::not_found_text(call.operation)));
}

}  // namespace ormalux::gtk
