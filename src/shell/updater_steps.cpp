#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/updater/plugin.h"
#include "shell/builtin_call.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_thread.h"
#include "shell/terminate_signals.h"
#include "util/task_runtime.h"

// The updater's steps as the page asks for them, and the restart into the
// copy an update installed.
namespace ormalux::gtk {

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

void GtkShell::process_restart(const BuiltinCall& c) {
    // The safe shutdown runs first; the new process starts only after it.
    GtkShell* self = &c.shell;
    self->dispatcher_->invoke("app_shutdown_safely", json::Value(json::Object{}),
                              [self, answer = c.answer](const bridge::Answer&) {
                                  on_gtk_thread([self, answer] {
                                      self->restart_process();
                                      answer(err("restart failed"));
                                  });
                              });
}

void GtkShell::restart_process() {
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    release_application_name();
    // The next process comes with a close request held back until its handler
    // is in place, as its launcher would hold it (a copy restarting itself
    // has none in front).
    const sigset_t before = hold_terminate_signals_for_exec();
    // An installed copy restarts into `current`, which an update may have
    // switched to the new version; any other copy restarts itself.
    if (auto root = services::updater::install_root_of(resource_dir_)) {
        std::string next = (*root / "current" / "ormalux").string();
        ::execv(next.c_str(), argv.data());
    }
    ::execv("/proc/self/exe", argv.data());
    release_terminate_signals(before);
}
}  // namespace ormalux::gtk
