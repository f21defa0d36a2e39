#include <cstdio>
#include <optional>
#include <string>

#include "bridge/text_size.h"
#include "page/access_list.h"
#include "page/application_context.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_thread.h"
#include "shell/window_look.h"

// The invoke channel between our page and the core: the script that gives the
// page its invoke function and title-bar drag hook, the gate every message
// passes (our page's key and address, the access list), and the answer's way
// back on the GTK thread.
namespace ormalux::gtk {

namespace {

std::string envelope(bool ok, const std::string& payload_text) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"payload\":" + payload_text + "}";
}

// The refusal of a call above the bridge's size.
std::string too_large_envelope() {
    return envelope(false, json::write_compact(json::Value(bridge::message_too_large_text())));
}

// The invoke function and the title-bar drag hook, given to the top frame of
// our own page only. The key tells our page's messages from any other frame's.
// A call whose text has more UTF-16 units than the bridge takes bytes (each
// unit is one byte at least) is answered in the page: it is never copied to
// this process.
std::string bootstrap_script(const std::string& key) {
    return R"JS((() => {
  const key = ")JS" +
           key + R"JS(";
  const largest = )JS" +
           std::to_string(bridge::kMaxMessageBytes) + R"JS(;
  const tooLarge = )JS" +
           json::write_compact(json::Value(too_large_envelope())) + R"JS(;
  const handlers = window.webkit.messageHandlers;
  Object.defineProperty(window, "__ormaluxInvoke", {
    value: (cmd, argsJson) => {
      const name = String(cmd), args = String(argsJson);
      if (name.length + args.length > largest) return Promise.resolve(tooLarge);
      return handlers.ormalux.postMessage({ key, cmd: name, args });
    },
    writable: false, configurable: false,
  });
  // WebKitGTK ignores app-region: a press on the title bar (outside its
  // buttons) asks the shell to move the window.
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest(".titlebar")) return;
    if (t.closest("button, a, input, select, textarea, .window-buttons, [data-no-drag]")) return;
    handlers.ormaluxDrag.postMessage({ key, maximize: e.detail === 2 });
  }, true);
})();)JS";
}

// The length of a string property in UTF-16 units, told without copying its
// text out; 0 when it is missing or not a string.
size_t js_string_length(JSCValue* object, const char* name) {
    if (!jsc_value_object_has_property(object, name)) return 0;
    JSCValue* v = jsc_value_object_get_property(object, name);
    size_t units = 0;
    if (jsc_value_is_string(v)) {
        JSCValue* length = jsc_value_object_get_property(v, "length");
        if (jsc_value_is_number(length)) units = static_cast<size_t>(jsc_value_to_double(length));
        g_object_unref(length);
    }
    g_object_unref(v);
    return units;
}

std::optional<std::string> js_string_property(JSCValue* object, const char* name) {
    if (!jsc_value_object_has_property(object, name)) return std::nullopt;
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
    }
    g_object_unref(v);
    return out;
}

}  // namespace

struct GtkShell::InvokeSignals {
    static gboolean invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self) {
        static_cast<GtkShell*>(self)->on_invoke(message, reply);
        return TRUE;
    }

    static void drag(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        JSCValue* message = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_object(message) || js_string_property(message, "key") != shell->invoke_key_) return;
        const char* uri = webkit_web_view_get_uri(shell->view_);
        if (!uri || !page::is_page_address(uri)) return;
        JSCValue* max = jsc_value_object_get_property(message, "maximize");
        bool toggle = jsc_value_to_boolean(max);
        g_object_unref(max);
        if (toggle) {
            if (gtk_window_is_maximized(shell->window_))
                gtk_window_unmaximize(shell->window_);
            else
                gtk_window_maximize(shell->window_);
            return;
        }
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(shell->window_)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(shell->window_, 1, x, y, gtk_get_current_event_time());
    }
};

void GtkShell::add_invoke_channel(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ormalux", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ormalux", G_CALLBACK(&InvokeSignals::invoke), this);
    webkit_user_content_manager_register_script_message_handler(content, "ormaluxDrag");
    g_signal_connect(content, "script-message-received::ormaluxDrag", G_CALLBACK(&InvokeSignals::drag), this);
    std::string origin_pattern = std::string(page::kPageOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bootstrap_script(invoke_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void GtkShell::on_invoke(JSCValue* message, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(view_);
    bool from_page = jsc_value_is_object(message) && js_string_property(message, "key") == invoke_key_ && uri &&
                     page::is_page_address(uri);
    if (!from_page) {
        std::fputs("[shell] invoke from outside the loaded page dropped\n", stderr);
        return;
    }
    // Each UTF-16 unit is a byte of UTF-8 at least: a text of more units than
    // the bridge takes bytes is refused before it is copied out.
    if (js_string_length(message, "cmd") + js_string_length(message, "args") > bridge::kMaxMessageBytes) {
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), too_large_envelope().c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return;
    }
    std::string name = js_string_property(message, "cmd").value_or("");
    std::string args_text = js_string_property(message, "args").value_or("{}");

    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    // A saved state may hold a new theme: the window's frame follows it.
    const bool saves_state = name == "save_deep_freeze_state";
    auto answer = [this, reply, js, saves_state](const bridge::Answer& a) {
        std::string text = envelope(a.ok(), a.text());
        std::optional<std::string> theme = saves_state && a.ok() ? saved_theme_mode(a.text()) : std::nullopt;
        on_gtk_thread([this, reply, js, text = std::move(text), theme = std::move(theme)] {
            if (theme) follow_theme(*theme);
            JSCValue* v = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    after_setup([this, name = std::move(name), args_text = std::move(args_text), answer = std::move(answer)] {
        auto gate = page::gate_invoke(*context_->access_list, name, {true, std::string(context_->window.label), ""});
        if (!gate) {
            answer(bridge::Answer(err(gate.error())));
            return;
        }
        if (!gate->has_value()) {
            // A command with a cap refuses oversized arguments before they are parsed.
            dispatcher_->invoke_text(name, args_text, answer);
            return;
        }
        auto args = json::parse(args_text);
        if (!args) {
            answer(bridge::Answer(err("invalid args: " + args.error())));
            return;
        }
        run_builtin(**gate, *args, answer);
    });
}
}  // namespace ormalux::gtk
