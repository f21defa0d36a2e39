#pragma once
// What a built-in operation of the window gets (the shell, its window, the
// call and where the answer goes), and the readers of the page's arguments
// that the built-in operations and the test control share.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "records/json/value.h"
#include "shell/gtk_shell.h"

namespace ormalux::gtk {

// What a built-in operation gets: the window, the call and where its answer goes.
struct GtkShell::BuiltinCall {
    GtkShell& shell;
    GtkWindow* w;
    int scale;
    const std::string& op;
    const json::Value& args;
    const std::function<void(bridge::Answer)>& answer;

    bool is_fullscreen() const {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
        return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
    }
    void done() const { answer(json::Value()); }
};

inline const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

inline std::optional<double> number(const json::Value* v) {
    if (!v) return std::nullopt;
    switch (v->kind()) {
        case json::Value::Kind::U64:
            return static_cast<double>(v->as_u64());
        case json::Value::Kind::I64:
            return static_cast<double>(v->as_i64());
        case json::Value::Kind::F64:
            return v->as_f64();
        default:
            return std::nullopt;
    }
}

inline std::string string_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = member(args, key);
    return v && v->is_string() ? v->as_string() : std::string();
}
}  // namespace ormalux::gtk
