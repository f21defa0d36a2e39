#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "audit/seal.h"
#include "bridge/dispatcher.h"
#include "commands/register_all.h"
#include "services/lifecycle/close_request.h"
#include "util/files.h"
#include "util/signal_once.h"
#include "util/vector_extension.h"
#include "vault/vault_dates.h"
#include "vault/vault_layout.h"
#include "vault/vault_rollover.h"

namespace ormalux {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::span<const page::EmbeddedAsset> files;
    std::optional<page::ApplicationContext> context;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    job->context.emplace(page::generated_context(job->files));
    return nullptr;
}

}  // namespace

Task<void> setup_hook(const std::filesystem::path& data_dir) {
    // A process that died while writing leaves temporary files beside the
    // files it was replacing; none of them is ever read. The start sweeps
    // them away (as self-healing and the log's delete do); a file that
    // another program on the same folder is writing now stays (its writer
    // holds it locked).
    if (vault::require_data_dir(data_dir)) {
        vault::remove_rewrite_leftovers(data_dir);
        // The data folder and what it keeps are the user's alone, also when an
        // older version left them readable to others.
        std::error_code ec;
        create_private_directories(data_dir, ec);
        restrict_to_owner(data_dir, 0);
        for (const char* folder : {"security", "vault", "sessions", "personas", "logs", "recovery"})
            restrict_to_owner(data_dir / folder, 4);
    }
    if (auto r = vault::migrate_legacy_vaults(data_dir); !r)
        std::fprintf(stderr, "[vault_rollover] migrate_legacy_vaults failed (non-fatal): %s\n", r.error().c_str());
    if (auto r = vault::rollover_vaults_if_needed(data_dir); !r)
        std::fprintf(stderr, "[vault_rollover] rollover_vaults_if_needed failed (non-fatal): %s\n", r.error().c_str());
    // A crash between a seal's line and its anchor left the anchor one behind.
    // Reading a long day takes a while: the window does not wait for it.
    auto queued = std::make_shared<SignalOnce>();
    auto task = TaskRuntime::shared().spawn([data_dir, queued] {
        SetOnExit done(*queued);
        if (auto r = audit::roll_anchor_forward(data_dir, [&] { queued->set(); }); !r)
            std::fprintf(stderr, "[audit] roll_anchor_forward failed (non-fatal): %s\n", r.error().c_str());
    });
    if (task.started()) queued->wait();
    return task;
}

void prepare_core() {
    if (auto r = register_vector_extension(); !r) {
        std::fprintf(stderr, "[startup] vector extension not registered (non-fatal): %s\n", r.error().c_str());
    }
}

int run(ShellHost& host, std::span<const page::EmbeddedAsset> page_files, const Endpoints& endpoints) {
    prepare_core();

    for (std::string_view plugin : kPlugins) host.add_plugin(plugin);
    // The registries of running work (services/host_registries.h) are the
    // host's, created empty with it, before the window exists.
    host.set_setup_hook([](AppHandle& app) { (void)setup_hook(app.data_dir()); });
    host.set_command_handler([endpoints](bridge::Dispatcher& d) { register_all_commands(d, endpoints); });
    auto close_gate = std::make_shared<services::lifecycle::CloseRequestGate>();
    host.add_close_requested_hook([close_gate](AppHandle& app) { return close_gate->intercept(app); });

    ContextJob job{page_files, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (int e = pthread_create(&thread, &attr, build_context, &job); e != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(e));
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("[startup] creating the application context failed\n", stderr);
        return 101;
    }

    auto status = host.run(*job.context);
    if (!status) {
        std::fprintf(stderr, "error while running Ormalux shell: %s\n", status.error().c_str());
        return 1;
    }
    return *status;
}

}  // namespace ormalux
