#include "shell/gtk_shell.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include "app/endpoints.h"
#include "page/application_context.h"
#include "page/legal_assets.h"
#include "platform/render_node.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "services/inference_gateway/stage_marks.h"
#include "shell/dialog_folders.h"
#include "shell/window_geometry.h"
#include "shell/window_icon.h"
#include "shell/window_look.h"
#include "util/data_root.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/random.h"
#include "util/task_runtime.h"
#include "util/vector_extension.h"
#include "workspace/deep_freeze_state.h"

namespace ormalux::gtk {

namespace {

namespace fs = std::filesystem;

// Runs fn on the GTK thread, after everything queued before it: answers and
// events leave in the order they were made.
void on_gtk_thread(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The page's invoke key: without real random bytes the shell does not start,
// since a guessable key would let other frames invoke commands.
Result<std::string> random_key() {
    auto bytes = random_bytes(32);
    if (!bytes) return err("cannot create the invoke key: " + bytes.error());
    return hex_lower(bytes.value());
}

// WebKit asks the session bus for the accessibility bus's address while it
// starts the web process, and waits; where that bus is not running yet, it is
// started on demand first (about 50 ms). Asking now, without waiting, lets it
// come up while GTK and the view are made. Nothing is asked where the address
// is given or no session bus is named.
void ask_accessibility_bus_early() {
    if (g_getenv("AT_SPI_BUS_ADDRESS") || !g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // Sent as needing no reply (no handler), the call did not start the bus:
    // the answer is taken on the main loop, and dropped.
    g_dbus_connection_call(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            if (GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(v);
        },
        nullptr);
    g_object_unref(bus);
}

// Whether the desktop asks for dark windows: the GTK setting, or a dark theme.
bool desktop_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    return prefer_dark || name.find("dark") != std::string::npos;
}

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
        if (m == primary)
            out.insert(out.begin(), r);
        else
            out.push_back(r);
    }
    return out;
}

// The size the window has or, after a resize the window manager has not
// carried out yet, the one it was asked for.
std::pair<int, int> window_size_now(GtkWindow* w) {
    int ww = 0, wh = 0;
    gtk_window_get_size(w, &ww, &wh);
    if (auto* asked = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(w), "ormalux-asked-size")))
        return *asked;
    return {ww, wh};
}

void remember_asked_size(GtkWindow* w, int width, int height) {
    g_object_set_data_full(G_OBJECT(w), "ormalux-asked-size", new std::pair<int, int>(width, height),
                           [](gpointer p) { delete static_cast<std::pair<int, int>*>(p); });
}

// The user's Documents folder, else the home folder: where a save dialog
// starts before the user has picked a folder for that kind of file.
fs::path documents_folder() {
    const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::error_code ec;
    if (docs && fs::is_directory(docs, ec)) return docs;
    return g_get_home_dir();
}

std::string envelope(bool ok, const std::string& payload_text) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"payload\":" + payload_text + "}";
}

// The legal documents open in WebKit's own PDF viewer, which ignores the
// viewer options of a PDF address (#toolbar=0) and offers tools that draw and
// write on the document. A document the program shows is read-only: those
// tools are hidden in that viewer's frames, and only there.
constexpr const char* kPdfViewerPattern = "webkit-pdfjs-viewer://pdfjs/*";
constexpr const char* kPdfViewerReadOnly =
    "#editorModeButtons, #editorModeSeparator, .editorParamsToolbar, #editorUndoBar { display: none !important; }";

// The invoke function and the title-bar drag hook, given to the top frame of
// our own page only. The key tells our page's messages from any other frame's.
std::string bootstrap_script(const std::string& key) {
    return R"JS((() => {
  const key = ")JS" +
           key + R"JS(";
  const handlers = window.webkit.messageHandlers;
  Object.defineProperty(window, "__ormaluxInvoke", {
    value: (cmd, argsJson) => handlers.ormalux.postMessage({ key, cmd: String(cmd), args: String(argsJson) }),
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

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<double> number(const json::Value* v) {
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
        divide = scale > 0 ? scale : 1;
    }
    auto x = number(member(*value, a)), y = number(member(*value, b));
    if (!x || !y) return std::nullopt;
    return std::make_pair(*x / divide, *y / divide);
}

json::Value pair_value(const char* a, int x, const char* b, int y) {
    json::Object o;
    o.emplace(a, json::Value(static_cast<int64_t>(x)));
    o.emplace(b, json::Value(static_cast<int64_t>(y)));
    return json::Value(std::move(o));
}

std::string string_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = member(args, key);
    return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

struct GtkShell::Callbacks {
    static void page_scheme(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        auto file = page::find_page_file(shell->context_->assets, webkit_uri_scheme_request_get_path(request));
        if (!file) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        gsize size = file->body.size();
        GBytes* bytes = g_bytes_new(file->body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                         std::string(file->content_type).c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // The path as it stands in the address, still percent-encoded.
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view path;
        if (size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
            std::string_view rest = uri.substr(scheme_end + 3);
            size_t slash = rest.find('/');
            path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
            path = path.substr(0, path.find_first_of("?#"));
        }
        std::optional<std::string_view> range;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
        }
        page::AssetResponse answer = page::serve_legal_asset(shell->resource_dir_, path, range);

        gsize size = answer.body.size();
        GBytes* bytes = g_bytes_new(answer.body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
        if (!answer.content_type.empty())
            webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page::kPageOrigin).c_str());
        soup_message_headers_append(headers, "Accept-Ranges", "bytes");
        if (answer.content_range) soup_message_headers_append(headers, "Content-Range", answer.content_range->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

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

    // Only our page and its asset frames: every other address is refused.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        bool ours = page::is_page_address(u) || u.substr(0, page::kAssetScheme.size() + 3) == "asset://";
        if (!ours) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The page's end-to-end test drives the window through standard input:
    // one JSON request per line, one JSON answer per line on standard output.
    static gboolean control_readable(GIOChannel* channel, GIOCondition, gpointer self) {
        gchar* line = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
        if (line) {
            static_cast<GtkShell*>(self)->on_control(std::string(line, length));
            g_free(line);
        }
        return G_SOURCE_CONTINUE;
    }

    // Once the window has the size it was asked for, its own size counts again.
    static gboolean configure_event(GtkWidget* w, GdkEventConfigure* e, gpointer) {
        auto* asked = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(w), "ormalux-asked-size"));
        int ww = 0, wh = 0;
        gtk_window_get_size(GTK_WINDOW(w), &ww, &wh);
        if (asked && asked->first == ww && asked->second == wh)
            g_object_set_data(G_OBJECT(w), "ormalux-asked-size", nullptr);
        return FALSE;
    }

    // A session manager's SIGTERM at logout, or Ctrl+C in a terminal: a close
    // request, as from the window's close button, so that the safe shutdown
    // runs. A page that does not finish it in time is not waited for.
    static gboolean terminate_signal(gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->window_) gtk_window_close(shell->window_);
        if (!shell->shutdown_fallback_) {
            shell->shutdown_fallback_ = g_timeout_add_seconds(kPageShutdownGraceSeconds, &shutdown_without_page, self);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean shutdown_without_page(gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        shell->dispatcher_->invoke("app_shutdown_safely", json::Value(json::Object{}), [shell](const bridge::Answer&) {
            on_gtk_thread([shell] {
                if (shell->window_) gtk_widget_destroy(GTK_WIDGET(shell->window_));
            });
        });
        return G_SOURCE_REMOVE;
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        bool cancel = false;
        for (auto& hook : shell->close_hooks_) cancel = hook(*shell) || cancel;
        return cancel ? TRUE : FALSE;
    }
};

GtkShell::GtkShell(int& argc, char**& argv, const Endpoints& endpoints, ShellOptions options)
    : options_(std::move(options)), folders_(documents_folder()) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    if (options_.stage_marks) services::inference_gateway::stage_marks_on = true;
    // Without a GPU, GDK's GL could only be software rendering, which the
    // window does not need: cairo draws it the same. Skipping GDK's GL probe
    // spares loading Mesa and its LLVM at start-up, here and in the web
    // process, which starts from this environment and runs the same probe in
    // its own gtk_init (WebKit renders through EGL, not through GDK). A
    // GDK_GL the user set stands.
    // Without a render node there are no GPU buffers for the web process to
    // share either: WebKit is told so, instead of finding GDK's GL off and
    // warning about it at every start.
    if (!g_getenv("GDK_GL") && !platform::has_render_node()) {
        g_setenv("GDK_GL", "disable", TRUE);
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
    ask_accessibility_bus_early();
    // The window's class is the program's identifier, the name of its
    // desktop entry, so that docks and task lists match the two.
    g_set_prgname(kBundleIdentifier);
    display_ok_ = gtk_init_check(&argc, &argv);
    if (display_ok_) gdk_set_program_class(kBundleIdentifier);
    if (!display_ok_) display_error_ = "cannot open the display";
    if (auto root = resolve_data_root())
        data_dir_ = *root;
    else
        data_error_ = "Failed to resolve app data dir: " + root.error();
    if (auto dir = executable_dir()) resource_dir_ = *dir;
    // The release manifest and the key are the program's own settings;
    // nothing the page sends changes them.
    updater_ = std::make_unique<services::updater::UpdaterPlugin>(
        services::updater::product_update_settings(endpoints.update_endpoint, resource_dir_, options_.update_ca_file));
    if (auto key = random_key())
        invoke_key_ = std::move(key.value());
    else
        key_error_ = key.error();
}

GtkShell::~GtkShell() = default;

// The web view's storage (the page's local storage among it) and its cache,
// in the program's own data and cache folders. The folder an earlier version
// let WebKit pick, named after the program, moves once into its place.
WebKitWebsiteDataManager* GtkShell::website_data() const {
    fs::path data = data_dir_ / "webview";
    std::error_code ec;
    if (const char* home = g_get_user_data_dir(); home && !fs::exists(data, ec)) {
        fs::path earlier = fs::path(home) / "ormalux";
        if (fs::is_directory(earlier, ec)) {
            create_private_directories(data_dir_, ec);
            if (!ec) fs::rename(earlier, data, ec);
        }
    }
    auto cache = resolve_cache_root();
    std::string cache_dir = cache ? (*cache / "webview").string() : (data / "cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
}

void GtkShell::build_view() {
    WebKitWebsiteDataManager* storage = website_data();
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
    g_object_unref(storage);
    // One page that never navigates: keep no page cache and no resource cache
    // for back and forward.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, std::string(page::kPageScheme).c_str(), &Callbacks::page_scheme, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web, std::string(page::kAssetScheme).c_str(), &Callbacks::asset_scheme, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    for (std::string_view scheme : {page::kPageScheme, page::kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ormalux", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ormalux", G_CALLBACK(&Callbacks::invoke), this);
    webkit_user_content_manager_register_script_message_handler(content, "ormaluxDrag");
    g_signal_connect(content, "script-message-received::ormaluxDrag", G_CALLBACK(&Callbacks::drag), this);
    std::string origin_pattern = std::string(page::kPageOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bootstrap_script(invoke_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const char* pdf_viewer[] = {kPdfViewerPattern, nullptr};
    WebKitUserStyleSheet* read_only = webkit_user_style_sheet_new(
        kPdfViewerReadOnly, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, pdf_viewer, nullptr);
    webkit_user_content_manager_add_style_sheet(content, read_only);
    webkit_user_style_sheet_unref(read_only);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Features the page does not use stay off.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
    GdkRGBA background;
    if (gdk_rgba_parse(&background, background_.c_str())) webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Callbacks::decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&Callbacks::create), this);
}

void GtkShell::build_window() {
    const page::WindowConfig& cfg = context_->window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The view and GTK's own window both register as drop targets; unset
    // both before they are realized, so that the window never announces
    // itself as one and a dropped file never reaches the page.
    if (!cfg.file_drop_handling) {
        gtk_drag_dest_unset(GTK_WIDGET(view_));
        gtk_drag_dest_unset(GTK_WIDGET(window_));
    }
    gtk_window_set_title(window_, std::string(cfg.title).c_str());
    GList* icons = nullptr;
    for (std::span<const unsigned char> png : window_icon_pngs()) {
        GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) icons = g_list_append(icons, icon);
        g_object_unref(in);
    }
    gtk_window_set_icon_list(window_, icons);
    g_list_free_full(icons, g_object_unref);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, window_css(background_).c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window_)), "ormalux");
    gtk_window_set_default_size(window_, cfg.width, cfg.height);
    GdkGeometry min{};
    min.min_width = cfg.min_width;
    min.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &min, GDK_HINT_MIN_SIZE);
    // Client-side decorations with an empty title bar: no system frame, but
    // the shadow and the resize edges stay.
    GtkWidget* no_titlebar = gtk_event_box_new();
    gtk_widget_set_no_show_all(no_titlebar, TRUE);
    gtk_window_set_titlebar(window_, no_titlebar);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Callbacks::delete_event), this);
    g_signal_connect_after(window_, "configure-event", G_CALLBACK(&Callbacks::configure_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
}

Result<int> GtkShell::run(const page::ApplicationContext& context) {
    if (!display_ok_) return err(display_error_);
    if (invoke_key_.empty()) return err(key_error_);
    // Without a data folder nothing of the program's state has a place: it
    // stops here instead of writing into the current folder.
    if (data_dir_.empty()) return err(data_error_);
    context_ = &context;
    std::string theme;
    if (auto state = workspace::load_deep_freeze_state(*this)) theme = state->preferences.theme_mode;
    background_ = page_background(theme, desktop_prefers_dark());
    // The web process starts with the load, first of all, and gets ready
    // while the rest of the start-up runs: the window, the commands, the
    // setup hook. The page's requests and its first command are taken only
    // in the main loop, after all of it.
    build_view();
    std::string start = std::string(page::kPageOrigin) + "/" + std::string(context.window.url);
    webkit_web_view_load_uri(view_, start.c_str());
    build_window();
    dispatcher_ = std::make_unique<bridge::Dispatcher>(*this);
    if (wire_) wire_(*dispatcher_);
    if (options_.test_control) {
        GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &Callbacks::control_readable, this);
        g_io_channel_unref(in);
    }
    if (setup_hook_) setup_hook_(*this);
    g_unix_signal_add(SIGTERM, &Callbacks::terminate_signal, this);
    g_unix_signal_add(SIGINT, &Callbacks::terminate_signal, this);
    gtk_main();

    dispatcher_.reset();
    return 0;
}

void GtkShell::emit_json(std::string_view event, std::string text) {
    namespace gw = services::inference_gateway;
    std::string name(event);
    // The benchmark's marks travel with the event; the page keeps them beside
    // the moment its script starts. Only a token carries them (read > 0).
    std::optional<gw::StageMarks> marks;
    double queued = 0;
    if (options_.stage_marks) {
        marks = std::exchange(gw::current_stage_marks, {});
        queued = gw::stage_clock_ms();
    }
    on_gtk_thread([this, name = std::move(name), text = std::move(text), marks, queued] {
        if (!view_ || !window_) return;
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "name", "s", name.c_str());
        g_variant_dict_insert(&dict, "payload", "s", text.c_str());
        const char* body = "if (window.__ormaluxDeliver) window.__ormaluxDeliver(name, payload);";
        if (marks) {
            g_variant_dict_insert(&dict, "read", "d", marks->read_ms);
            g_variant_dict_insert(&dict, "emitted", "d", marks->emit_ms);
            g_variant_dict_insert(&dict, "queued", "d", queued);
            g_variant_dict_insert(&dict, "dispatched", "d", gw::stage_clock_ms());
            body =
                "const started = performance.timeOrigin + performance.now();"
                "if (read > 0) (window.__ormaluxStages ||= []).push([read, emitted, queued, dispatched, started]);"
                "if (window.__ormaluxDeliver) window.__ormaluxDeliver(name, payload);";
        }
        webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_dict_end(&dict), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    });
}

namespace {

std::optional<fs::path> run_file_chooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                                         const std::string& default_name,
                                         const std::vector<std::pair<std::string, std::vector<std::string>>>& filters,
                                         const fs::path& start_folder) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (!start_folder.empty()) gtk_file_chooser_set_current_folder(fc, start_folder.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!default_name.empty()) gtk_file_chooser_set_current_name(fc, default_name.c_str());
    }
    for (const auto& [name, extensions] : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, name.c_str());
        for (const std::string& ext : extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(fc, f);
    }
    std::optional<fs::path> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* file = gtk_file_chooser_get_filename(fc)) {
            picked = fs::path(file);
            g_free(file);
        }
    }
    g_object_unref(chooser);
    return picked;
}

std::vector<std::pair<std::string, std::vector<std::string>>> filters_argument(const json::Value& args) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const json::Value* list = member(args, "filters");
    if (!list || !list->is_array()) return out;
    for (const json::Value& f : list->as_array()) {
        std::vector<std::string> exts;
        if (const json::Value* e = member(f, "extensions"); e && e->is_array())
            for (const json::Value& x : e->as_array())
                if (x.is_string()) exts.push_back(x.as_string());
        out.emplace_back(string_arg(f, "name"), std::move(exts));
    }
    return out;
}

}  // namespace

std::optional<std::optional<fs::path>> GtkShell::take_test_dialog_answer() {
    if (!options_.test_control) return std::nullopt;
    std::lock_guard lock(test_dialog_mu_);
    if (test_dialog_answers_.empty()) return std::nullopt;
    auto next = std::move(test_dialog_answers_.front());
    test_dialog_answers_.pop_front();
    return next;
}

std::optional<fs::path> GtkShell::save_dialog(const SaveDialogRequest& request) {
    // What the user picked may be written by an export: record it first.
    if (auto given = take_test_dialog_answer()) {
        if (*given) registries_.export_destinations.record(**given);
        return *given;
    }
    auto ask = [this, request] {
        auto picked = run_file_chooser(window_, GTK_FILE_CHOOSER_ACTION_SAVE, request.title, request.default_file_name,
                                       request.filters, folders_.start_folder(request.title));
        if (picked) {
            registries_.export_destinations.record(*picked);
            folders_.remember(request.title, *picked);
        }
        return picked;
    };
    if (g_main_context_is_owner(g_main_context_default())) return ask();
    auto done = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto answer = done->get_future();
    on_gtk_thread([ask, done] { done->set_value(ask()); });
    return answer.get();
}

void GtkShell::on_invoke(JSCValue* message, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(view_);
    bool from_page = jsc_value_is_object(message) && js_string_property(message, "key") == invoke_key_ && uri &&
                     page::is_page_address(uri);
    if (!from_page) {
        std::fputs("[shell] invoke from outside the loaded page dropped\n", stderr);
        return;
    }
    std::string name = js_string_property(message, "cmd").value_or("");
    std::string args_text = js_string_property(message, "args").value_or("{}");

    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    auto answer = [reply, js](const bridge::Answer& a) {
        std::string text = envelope(a.ok(), a.text());
        on_gtk_thread([reply, js, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    auto args = json::parse(args_text);
    if (!args) {
        answer(bridge::Answer(err("invalid args: " + args.error())));
        return;
    }
    auto gate = page::gate_invoke(*context_->access_list, name, {true, std::string(context_->window.label), ""});
    if (!gate) {
        answer(bridge::Answer(err(gate.error())));
        return;
    }
    if (gate->has_value()) {
        run_builtin(**gate, *args, answer);
        return;
    }
    dispatcher_->invoke(std::move(name), std::move(*args), answer);
}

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

void GtkShell::run_builtin(const page::BuiltinCall& call, const json::Value& args,
                           std::function<void(bridge::Answer)> answer) {
    using Handler = void (*)(const BuiltinCall&);
    struct Row {
        std::string_view module, op;
        Handler run;
    };
    // The window's own operations, one row each, like the command table.
    static constexpr Row kRows[] = {
        {"window", "close",
         [](const BuiltinCall& c) {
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
        {"window", "set_fullscreen",
         [](const BuiltinCall& c) {
             const json::Value* v = member(c.args, "value");
             if (!v || !v->is_bool()) return c.answer(err("invalid args `value` for command `set_fullscreen`"));
             if (v->as_bool())
                 gtk_window_fullscreen(c.w);
             else
                 gtk_window_unfullscreen(c.w);
             c.done();
         }},
        {"window", "set_size",
         [](const BuiltinCall& c) {
             auto v = pair_argument(c.args, "width", "height", c.scale);
             if (!v) return c.answer(err("invalid args `value` for command `set_size`"));
             gtk_window_resize(c.w, static_cast<int>(v->first), static_cast<int>(v->second));
             remember_asked_size(c.w, static_cast<int>(v->first), static_cast<int>(v->second));
             c.done();
         }},
        {"window", "set_position",
         [](const BuiltinCall& c) {
             auto v = pair_argument(c.args, "x", "y", c.scale);
             if (!v) return c.answer(err("invalid args `value` for command `set_position`"));
             // A place saved on a monitor that is gone is brought back on screen.
             auto [ww, wh] = window_size_now(c.w);
             Rect r = clamp_to_work_areas({static_cast<int>(v->first), static_cast<int>(v->second), ww, wh},
                                          work_areas(c.w));
             gtk_window_move(c.w, r.x, r.y);
             c.done();
         }},
        {"window", "center",
         [](const BuiltinCall& c) {
             GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(c.w));
             GdkMonitor* mon = gdk_display_get_monitor_at_window(d, gtk_widget_get_window(GTK_WIDGET(c.w)));
             if (mon) {
                 GdkRectangle a;
                 gdk_monitor_get_workarea(mon, &a);
                 // Centred on the size just asked for, when a resize came first.
                 auto [ww, wh] = window_size_now(c.w);
                 Rect r = centred_in({a.x, a.y, a.width, a.height}, ww, wh);
                 gtk_window_move(c.w, r.x, r.y);
             }
             c.done();
         }},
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
             c.answer(json::Value(gtk_window_get_title(c.w) ? gtk_window_get_title(c.w) : ""));
         }},
        {"window", "scale_factor", [](const BuiltinCall& c) { c.answer(json::Value(static_cast<int64_t>(c.scale))); }},
        {"event", "listen", [](const BuiltinCall& c) { c.answer(json::Value(c.shell.next_listener_id_++)); }},
        {"event", "unlisten", [](const BuiltinCall& c) { c.done(); }},
        {"event", "emit",
         [](const BuiltinCall& c) {
             const json::Value* payload = member(c.args, "payload");
             c.shell.emit(string_arg(c.args, "event"), payload ? *payload : json::Value());
             c.done();
         }},
        {"dialog", "message",
         [](const BuiltinCall& c) {
             GtkWidget* dialog = gtk_message_dialog_new(c.w, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                        string_arg(c.args, "message").c_str());
             std::string title = string_arg(c.args, "title");
             if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
             gtk_dialog_run(GTK_DIALOG(dialog));
             gtk_widget_destroy(dialog);
             c.answer(json::Value(true));
         }},
        {"dialog", "save", file_dialog},
        {"dialog", "open", file_dialog},
        {"process", "restart",
         [](const BuiltinCall& c) {
             // The safe shutdown runs first; the new process starts only after it.
             GtkShell* self = &c.shell;
             self->dispatcher_->invoke("app_shutdown_safely", json::Value(json::Object{}),
                                       [self, answer = c.answer](const bridge::Answer&) {
                                           on_gtk_thread([self, answer] {
                                               self->restart_process();
                                               answer(err("restart failed"));
                                           });
                                       });
         }},
        {"updater", "check", updater_step},
        {"updater", "download", updater_step},
        {"updater", "install", updater_step},
        {"updater", "download_and_install", updater_step},
        {"app", "name", [](const BuiltinCall& c) { c.answer(json::Value(c.shell.context_->identity.product_name)); }},
        {"app", "version", [](const BuiltinCall& c) { c.answer(json::Value(c.shell.context_->identity.version)); }},
        {"app", "identifier",
         [](const BuiltinCall& c) { c.answer(json::Value(c.shell.context_->identity.identifier)); }},
    };

    for (const Row& row : kRows) {
        if (row.module != call.module || row.op != call.operation) continue;
        row.run(BuiltinCall{*this, window_, gtk_widget_get_scale_factor(GTK_WIDGET(window_)), call.operation, args,
                            answer});
        return;
    }
    // Granted, but not a thing this shell does.
    answer(err(page::not_found_text(call.operation)));
}

void GtkShell::toggle_maximize(const BuiltinCall& c) {
    if (gtk_window_is_maximized(c.w))
        gtk_window_unmaximize(c.w);
    else
        gtk_window_maximize(c.w);
    c.done();
}

void GtkShell::window_size(const BuiltinCall& c) {
    int ww = 0, wh = 0;
    gtk_window_get_size(c.w, &ww, &wh);
    c.answer(pair_value("height", wh * c.scale, "width", ww * c.scale));
}

void GtkShell::window_position(const BuiltinCall& c) {
    int x = 0, y = 0;
    gtk_window_get_position(c.w, &x, &y);
    c.answer(pair_value("x", x * c.scale, "y", y * c.scale));
}

void GtkShell::file_dialog(const BuiltinCall& c) {
    std::optional<fs::path> picked;
    if (auto given = c.shell.take_test_dialog_answer()) {
        picked = std::move(*given);
    } else {
        const json::Value* options = member(c.args, "options");
        const json::Value& o = options ? *options : c.args;
        std::string kind = string_arg(o, "title");
        picked = run_file_chooser(c.w, c.op == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  kind, fs::path(string_arg(o, "defaultPath")).filename(), filters_argument(o),
                                  c.shell.folders_.start_folder(kind));
        if (picked) c.shell.folders_.remember(kind, *picked);
    }
    // The page hands a saved path back to an export command, which writes
    // only to paths recorded here.
    if (picked && c.op == "save") c.shell.registries_.export_destinations.record(*picked);
    c.answer(picked ? json::Value(picked->string()) : json::Value());
}

void GtkShell::updater_step(const BuiltinCall& c) {
    // Network and disk work, off the window thread. The page's arguments
    // are not read: the address, the key and the install place are the
    // program's own.
    GtkShell* self = &c.shell;
    services::updater::UpdaterPlugin* plugin = self->updater_.get();
    TaskRuntime::shared().spawn([self, plugin, op = c.op, answer = c.answer] {
        auto progress = [self](const json::Value& payload) {
            self->emit(services::updater::kDownloadProgressEvent, payload);
        };
        Result<json::Value> r = op == "check"      ? plugin->check()
                                : op == "download" ? plugin->download(progress)
                                : op == "install"  ? plugin->install()
                                                   : plugin->download_and_install(progress);
        answer(r ? bridge::Answer(*r) : bridge::Answer(err(r.error())));
    });
}

namespace {

struct ControlCall {
    GtkShell* shell;
    int64_t id;
    std::string path;
};

void control_answer(int64_t id, bool ok, const std::string& value_json) {
    std::string line =
        "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + value_json + "}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// {"id":N,"op":"eval","js":BODY} runs BODY as an async function in the page
// and answers its JSON value; {"id":N,"op":"shot","path":P} writes the view's
// visible part as a PNG; {"id":N,"op":"dialog","path":P} answers the next
// file chooser with P (null: the user cancelled).
void GtkShell::on_control(const std::string& line) {
    auto request = json::parse(line);
    if (!request || !request->is_object()) return;
    auto id = number(member(*request, "id"));
    auto* call = new ControlCall{this, id ? static_cast<int64_t>(*id) : 0, string_arg(*request, "path")};
    std::string op = string_arg(*request, "op");
    if (op == "eval") {
        webkit_web_view_call_async_javascript_function(
            view_, string_arg(*request, "js").c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<ControlCall> c(static_cast<ControlCall*>(data));
                GError* error = nullptr;
                JSCValue* v =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!v) {
                    control_answer(c->id, false, json::write_compact(json::Value(error ? error->message : "failed")));
                    if (error) g_error_free(error);
                    return;
                }
                char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
                control_answer(c->id, true, text ? text : "null");
                g_free(text);
                g_object_unref(v);
            },
            call);
        return;
    }
    if (op == "shot") {
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<ControlCall> c(static_cast<ControlCall*>(data));
                cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool ok = s && cairo_surface_write_to_png(s, c->path.c_str()) == CAIRO_STATUS_SUCCESS;
                if (s) cairo_surface_destroy(s);
                control_answer(c->id, ok, "null");
            },
            call);
        return;
    }
    if (op == "dialog") {
        const json::Value* path = member(*request, "path");
        {
            std::lock_guard lock(test_dialog_mu_);
            test_dialog_answers_.push_back(path && path->is_string() ? std::optional<fs::path>(path->as_string())
                                                                     : std::nullopt);
        }
        control_answer(call->id, true, "null");
        delete call;
        return;
    }
    control_answer(call->id, false, "\"unknown op\"");
    delete call;
}

void GtkShell::restart_process() {
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An installed copy restarts into `current`, which an update may have
    // switched to the new version; any other copy restarts itself.
    if (auto root = services::updater::install_root_of(resource_dir_)) {
        std::string next = (*root / "current" / "ormalux").string();
        ::execv(next.c_str(), argv.data());
    }
    ::execv("/proc/self/exe", argv.data());
}

}  // namespace ormalux::gtk
