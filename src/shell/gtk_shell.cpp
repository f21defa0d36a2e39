#include "shell/gtk_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/endpoints.h"
#include "app/window_lock.h"
#include "page/application_context.h"
#include "platform/render_node.h"
#include "services/inference_gateway/stage_marks.h"
#include "shell/asked_size.h"
#include "shell/dialog_folders.h"
#include "shell/gtk_thread.h"
#include "shell/terminate_signals.h"
#include "shell/window_icon.h"
#include "shell/window_look.h"
#include "util/data_root.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/random.h"
#include "util/vector_extension.h"
#include "workspace/deep_freeze_state.h"

namespace ormalux::gtk {

namespace {

namespace fs = std::filesystem;

// How long the process may take to end once its window is gone.
constexpr std::chrono::milliseconds kExitGrace{1500};

// The page's invoke key: without real random bytes the shell does not start,
// since a guessable key would let other frames invoke commands.
Result<std::string> random_key() {
    auto bytes = random_bytes(32);
    ORMA_TRY_WITH(bytes, "cannot create the invoke key: ");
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

// The user's Documents folder, else the home folder: where a save dialog
// starts before the user has picked a folder for that kind of file.
fs::path documents_folder() {
    const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::error_code ec;
    if (docs && fs::is_directory(docs, ec)) return docs;
    return g_get_home_dir();
}

// The application's name on the session bus, one per data folder, so that a
// second start on the same folder finds the window already running there.
std::string application_id(const fs::path& data_dir) {
    return std::string(kBundleIdentifier) + ".folder_" + sha256_hex(data_dir.native()).substr(0, 16);
}

// How long a start waits for a command of ormalux-invoke that holds the data
// folder to end.
constexpr std::chrono::milliseconds kFolderLockPatience{5000};

}  // namespace

struct GtkShell::WindowSignals {
    // A session manager's SIGTERM at logout, Ctrl+C or a closed terminal: a close
    // request, as from the window's close button, so that the safe shutdown
    // runs. A page that does not finish it in time is not waited for; one
    // that does not listen for it yet is not waited for at all.
    static gboolean terminate_signal(gint, GIOCondition, gpointer self) {
        take_terminate_bytes();
        auto* shell = static_cast<GtkShell*>(self);
        if (std::exchange(shell->terminating_, true)) return G_SOURCE_CONTINUE;
        if (!shell->page_ready_) {
            shutdown_without_page(self);
            return G_SOURCE_CONTINUE;
        }
        if (shell->window_) gtk_window_close(shell->window_);
        shell->shutdown_fallback_ = g_timeout_add_seconds(kPageShutdownGraceSeconds, &shutdown_without_page, self);
        return G_SOURCE_CONTINUE;
    }

    static gboolean shutdown_without_page(gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        shell->after_setup([shell] {
            shell->dispatcher_->invoke("app_shutdown_safely", json::Value(json::Object{}),
                                       [shell](const bridge::Answer&) {
                                           on_gtk_thread([shell] {
                                               if (shell->window_) gtk_widget_destroy(GTK_WIDGET(shell->window_));
                                           });
                                       });
        });
        return G_SOURCE_REMOVE;
    }

    // A second start on this data folder asked for the window.
    static void activate(GApplication*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        std::fputs("[shell] started again on this data folder: the window comes to the front\n", stderr);
        if (shell->window_) gtk_window_present(shell->window_);
    }

    // The window and its view are gone: nothing is sent to them any more
    // (an event of work that ends after the close, say).
    static void destroyed(GtkWidget*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        shell->window_ = nullptr;
        shell->view_ = nullptr;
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
    if (!display_ok_)
        display_error_ =
            "cannot open the display: start Ormalux in a desktop session, or in a virtual one with xvfb-run ormalux";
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

GtkShell::~GtkShell() {
    if (application_) g_object_unref(application_);
}

bool GtkShell::hand_over_to_running_window() {
    application_ = g_application_new(application_id(data_dir_).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(application_, nullptr, &error)) {
        // Without a session bus the folder lock alone keeps the window single.
        std::fprintf(stderr, "[shell] not registered on the session bus (non-fatal): %s\n", error->message);
        g_error_free(error);
        return false;
    }
    if (!g_application_get_is_remote(application_)) {
        g_signal_connect(application_, "activate", G_CALLBACK(&WindowSignals::activate), this);
        return false;
    }
    g_application_activate(application_);
    if (GDBusConnection* bus = g_application_get_dbus_connection(application_))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

void GtkShell::release_application_name() {
    GDBusConnection* bus = application_ ? g_application_get_dbus_connection(application_) : nullptr;
    if (!bus) return;
    GVariant* released =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", g_application_get_application_id(application_)),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (released) g_variant_unref(released);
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
    frame_css_ = gtk_css_provider_new();
    gtk_css_provider_load_from_data(frame_css_, window_css(background_).c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
                                              GTK_STYLE_PROVIDER(frame_css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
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
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowSignals::delete_event), this);
    g_signal_connect_after(window_, "configure-event", G_CALLBACK(&forget_asked_size_once_reached), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WindowSignals::destroyed), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkShell::follow_theme(std::string_view theme_mode) {
    // The lists a <select> opens are GTK's own menus: they take the page's
    // dark or light from the setting GTK themes its widgets by. The
    // desktop's own wish is the one read before the shell changed it.
    const bool dark = page_is_dark(theme_mode, desktop_dark_);
    // Every saved state comes here; setting the wish again, even unchanged,
    // has GTK restyle the whole window, which holds up the page's events.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean was_dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &was_dark, nullptr);
        if (static_cast<bool>(was_dark) != dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    std::string background(page_background(theme_mode, desktop_dark_));
    if (background == background_ || !frame_css_) return;
    background_ = std::move(background);
    gtk_css_provider_load_from_data(frame_css_, window_css(background_).c_str(), -1, nullptr);
    paint_view_background();
}

void GtkShell::paint_view_background() {
    GdkRGBA rgba;
    if (gdk_rgba_parse(&rgba, background_.c_str())) webkit_web_view_set_background_color(view_, &rgba);
}

Result<int> GtkShell::run(const page::ApplicationContext& context) {
    if (!display_ok_) return err(display_error_);
    if (invoke_key_.empty()) return err(key_error_);
    // Without a data folder nothing of the program's state has a place: it
    // stops here instead of writing into the current folder.
    if (data_dir_.empty()) return err(data_error_);
    // One window per data folder: a second start brings the first to the
    // front and ends. The folder lock also covers a desktop without a session
    // bus, and keeps ormalux-invoke's changes out while the window runs.
    if (hand_over_to_running_window()) {
        std::fprintf(stderr, "[shell] Ormalux is already running on %s: brought its window to the front\n",
                     path_text(data_dir_).c_str());
        return 0;
    }
    std::error_code ec;
    create_private_directories(data_dir_, ec);
    ORMA_ASSIGN_OR_RETURN(folder_lock_, app::hold_folder_for_window(data_dir_, kFolderLockPatience));
    context_ = &context;
    std::string theme;
    if (auto state = workspace::load_deep_freeze_state(*this)) theme = state->preferences.theme_mode;
    // The web process starts with the load and gets ready while the rest of
    // the start-up runs: the desktop's theme (GTK reads it on the first ask,
    // some 15 ms), the commands, the window and the setup hook. The page's requests
    // are taken only in the main loop, and the web process's own start-up
    // waits on that loop too, so the setup hook (the data folder's sweep, its
    // migrations) runs on a thread of its own and the loop does not wait for
    // it: the page's commands do (after_setup).
    std::thread setup;
    if (setup_hook_)
        setup = std::thread([this] {
            setup_hook_(*this);
            on_gtk_thread([this] { setup_returned(); });
        });
    else
        setup_done_ = true;
    if (terminate_signal_seen()) {
        make_dispatcher();
        if (setup.joinable()) setup.join();
        shut_down_before_window();
    } else {
        build_view();
        std::string start = std::string(page::kPageOrigin) + "/" + std::string(context.window.url);
        webkit_web_view_load_uri(view_, start.c_str());
        desktop_dark_ = desktop_prefers_dark();
        background_ = page_background(theme, desktop_dark_);
        paint_view_background();
        make_dispatcher();
        build_window();
        follow_theme(theme);
        if (options_.test_control) watch_test_control();
        // A signal that came while the window was made is waiting there already.
        if (terminate_signal_fd() >= 0)
            g_unix_fd_add(terminate_signal_fd(), G_IO_IN, &WindowSignals::terminate_signal, this);
        gtk_main();
        if (setup.joinable()) setup.join();
    }

    // The window is gone, and with a close the safe shutdown has run and
    // written its receipt. A call still waiting on something outside (a
    // peer; each bounded, some for long) must not keep the process alive:
    // past this grace it ends without waiting for it. A key command waiting
    // on the keyring is not waited for at all.
    const bool others_ended = dispatcher_->wait_idle_but_key_commands(kExitGrace);
    if (!dispatcher_->wait_idle(std::chrono::milliseconds(0))) {
        std::fputs(others_ended ? "[shell] a key command still waits on the keyring: exiting without it\n"
                                : "[shell] calls still running after the window closed: exiting without them\n",
                   stderr);
        std::fflush(stdout);
        std::_Exit(0);
    }
    dispatcher_.reset();
    return 0;
}

void GtkShell::make_dispatcher() {
    dispatcher_ = std::make_unique<bridge::Dispatcher>(*this);
    if (wire_) wire_(*dispatcher_);
}

void GtkShell::after_setup(std::function<void()> call) {
    if (setup_done_)
        call();
    else
        held_until_setup_.push_back(std::move(call));
}

void GtkShell::setup_returned() {
    setup_done_ = true;
    for (auto& call : std::exchange(held_until_setup_, {})) call();
}

void GtkShell::shut_down_before_window() {
    std::promise<void> answered;
    dispatcher_->invoke("app_shutdown_safely", json::Value(json::Object{}),
                        [&](const bridge::Answer&) { answered.set_value(); });
    answered.get_future().wait();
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
}  // namespace ormalux::gtk
