#pragma once
// Start-up of the program, in its fixed order, against the window host that
// the executable links in (the core itself has no window).
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "page/application_context.h"
#include "util/result.h"
#include "util/task_runtime.h"

namespace ormalux {

namespace bridge {
class Dispatcher;
}

// The desktop host: one window on a web view. run() owns the event loop until
// the last window has closed.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual void add_plugin(std::string_view name) = 0;
    // Called once, on a thread of its own while the window and its view are
    // made; the loop serves the page only once it has returned.
    virtual void set_setup_hook(std::function<void(AppHandle&)> hook) = 0;
    // Fills the dispatcher that answers the page's program commands.
    virtual void set_command_handler(std::function<void(bridge::Dispatcher&)> wire) = 0;
    // Asked on every close request; true cancels it.
    virtual void add_close_requested_hook(std::function<bool(AppHandle&)> hook) = 0;
    // The exit status, or the description of why the shell could not run.
    virtual Result<int> run(const page::ApplicationContext& context) = 0;
};

// The plugins, in their order.
inline constexpr std::string_view kPlugins[] = {"dialog", "process", "updater"};

// The start-up the window and ormalux-invoke share, before any command runs:
// the vector extension registered, so every SQLite connection opened
// afterwards has the vec0 module. Without it only the corpus databases fail,
// so a failure is one "(non-fatal)" line on standard error.
void prepare_core();

// The vault work of start-up: leftover temporary files removed, migration,
// rollover, then the anchor rolled forward over a seal a crash cut off; each
// failure is one "(non-fatal)" line on standard error. The roll-forward reads
// the whole day, so it runs on as the returned task, in the writers' queue
// from before this returns: every seal of the process comes after it.
Task<void> setup_hook(const std::filesystem::path& data_dir);

// Runs the program; the value is the process's exit status.
int run(ShellHost& host, std::span<const page::EmbeddedAsset> page_files, const Endpoints& endpoints);

}  // namespace ormalux
