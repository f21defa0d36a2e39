#pragma once
// The desktop host on GTK 3 and WebKitGTK: one frameless window with a web
// view that shows the embedded page, the page and asset schemes, the invoke
// channel with its gate, events to the page, dialogs and window operations.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "bridge/dispatcher.h"
#include "lib.h"
#include "page/access_list.h"
#include "services/host_registries.h"
#include "services/updater/plugin.h"
#include "shell/dialog_folders.h"
#include "util/unique_fd.h"

namespace ormalux::gtk {

struct ShellOptions {
    // Copies the page's console messages to standard output (test pages).
    bool console_to_stdout = false;
    // Takes page scripts and snapshot requests from standard input (the
    // page's end-to-end test only; the program never sets it).
    bool test_control = false;
    // Stamps each streamed token on its way to the page (the runtime's bytes
    // read, the gateway's hand-over, the GTK thread's dispatch) and keeps the
    // stamps in the page, for the page benchmark only; the program never sets it.
    bool stage_marks = false;
    // The CA that the updater trusts for its release service: the window
    // test's loopback fake only; the program never sets it.
    std::string update_ca_file;
};

class GtkShell final : public ShellHost, public AppHandle {
public:
    // `endpoints` are the ones run() is given too: the updater's release
    // manifest comes from them.
    GtkShell(int& argc, char**& argv, const Endpoints& endpoints, ShellOptions options = {});
    ~GtkShell() override;

    // ShellHost
    // The dialog, process and updater operations are built into run_builtin:
    // there is nothing to load.
    void add_plugin(std::string_view) override {}
    void set_setup_hook(std::function<void(AppHandle&)> hook) override { setup_hook_ = std::move(hook); }
    void set_command_handler(std::function<void(bridge::Dispatcher&)> wire) override { wire_ = std::move(wire); }
    void add_close_requested_hook(std::function<bool(AppHandle&)> hook) override {
        close_hooks_.push_back(std::move(hook));
    }
    Result<int> run(const page::ApplicationContext& context) override;

    // AppHandle
    void emit_json(std::string_view event, std::string payload) override;
    std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest& request) override;
    std::filesystem::path data_dir() const override { return data_dir_; }
    std::filesystem::path resource_dir() const override { return resource_dir_; }
    app::ExportDestinations& export_destinations() override { return export_destinations_; }
    services::HostRegistries& registries() override { return registries_; }

    // What a built-in operation gets (builtin_call.h); the window's own
    // operations need nothing private.
    struct BuiltinCall;

private:
    // The GTK signal handlers, each beside the part it serves.
    struct WindowSignals;   // gtk_shell.cpp: close, terminate
    struct ViewSignals;     // web_view.cpp: the schemes, the navigation policy
    struct InvokeSignals;   // invoke_channel.cpp: invoke, title-bar drag
    struct ControlSignals;  // test_control.cpp: the test's requests

    // The web view with its context, schemes, bridge script and settings.
    WebKitWebsiteDataManager* website_data() const;
    void build_view();
    // The window around the view, shown.
    void build_window();
    // The page's invoke function, its drag hook and their handlers.
    void add_invoke_channel(WebKitUserContentManager* content);
    void on_invoke(JSCValue* message, WebKitScriptMessageReply* reply);
    // The page's built-in operations (window, event, dialog, process,
    // updater, app): a table of rows {module, operation, handler}.
    void run_builtin(const page::BuiltinCall& call, const json::Value& args,
                     std::function<void(bridge::Answer)> answer);
    static void file_dialog(const BuiltinCall& c);
    static void updater_step(const BuiltinCall& c);
    // The safe shutdown, then the process started again.
    static void process_restart(const BuiltinCall& c);
    void restart_process();
    // One window per data folder. Registers the application for this data
    // folder on the session bus; true when a window already runs on it,
    // which has then been asked to come to the front.
    bool hand_over_to_running_window();
    // Gives up the bus name, so that a process started in this one's place
    // (a restart) is not taken for a second start.
    void release_application_name();
    // Takes the test's requests from standard input (test control only).
    void watch_test_control();
    void on_control(const std::string& line);
    // Under test control the next file chooser is answered by the test.
    std::optional<std::optional<std::filesystem::path>> take_test_dialog_answer();

    ShellOptions options_;
    // How long a terminate signal waits for the page's safe shutdown before
    // the shell runs it itself.
    static constexpr unsigned kPageShutdownGraceSeconds = 10;
    // Whether the page listens for the close: until then a terminate signal's
    // safe shutdown is the shell's own, at once.
    bool page_ready_ = false;
    bool terminating_ = false;
    // The commands, wired: made once the page is loading, since the page
    // can call none before the loop runs, or at once for a terminate signal
    // that came before the window.
    void make_dispatcher();
    // The safe shutdown without a page, from a thread that is not the GTK
    // thread's loop: runs it and waits for its answer.
    void shut_down_before_window();
    // The setup hook runs beside the window's start, so that the page loads
    // meanwhile; the page's calls (and a terminate signal's safe shutdown)
    // that come before it has returned wait for it, in order. GTK thread only.
    bool setup_done_ = false;
    std::vector<std::function<void()>> held_until_setup_;
    void after_setup(std::function<void()> call);
    void setup_returned();

    bool display_ok_ = false;
    // The page's background colour, "#rrggbb", for the saved theme, and the
    // style sheet that gives it to the window and its frame.
    std::string background_;
    GtkCssProvider* frame_css_ = nullptr;
    // Whether the desktop asked for dark windows when the shell started.
    bool desktop_dark_ = false;
    // The window, its frame and the view take the background of `theme_mode`
    // (a theme saved while the window runs).
    void follow_theme(std::string_view theme_mode);
    // The view shows `background_` wherever the page has not painted.
    void paint_view_background();
    guint shutdown_fallback_ = 0;
    DialogFolders folders_;
    std::string display_error_;
    std::vector<std::string> args_;
    std::function<void(AppHandle&)> setup_hook_;
    std::function<void(bridge::Dispatcher&)> wire_;
    std::vector<std::function<bool(AppHandle&)>> close_hooks_;

    const page::ApplicationContext* context_ = nullptr;
    std::filesystem::path data_dir_, resource_dir_;
    app::ExportDestinations export_destinations_;
    services::HostRegistries registries_;
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
    std::string invoke_key_;
    std::string key_error_;
    std::string data_error_;
    uint64_t next_listener_id_ = 1;
    std::unique_ptr<services::updater::UpdaterPlugin> updater_;
    std::mutex test_dialog_mu_;
    std::deque<std::optional<std::filesystem::path>> test_dialog_answers_;

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GApplication* application_ = nullptr;
    // The data folder's window lock (app/window_lock.h), held while the window runs.
    UniqueFd folder_lock_;
};

}  // namespace ormalux::gtk
