// The child of the audit crash and full-disk tests, the seal and the atomic
// write compiled with their fault points.
//   audit_crash_child DATA_DIR FAULT_POINT          seals once, then seals
//       again and stops at the point: tells its parent (one byte on standard
//       output) and waits to be killed
//   audit_crash_child DATA_DIR FAULT_POINT save     saves DATA_DIR/deep-
//       freeze-state.json as a program beside the window does, stopping at the
//       point as above until its parent writes a byte to its standard input;
//       exits 0 when the save succeeded
//   audit_crash_child DATA_DIR FAULT_POINT full     seals twice; at the point
//       the disk fills up: the file the next step writes may grow by 16 bytes
//       and no more. Prints each seal's answer ("ok" or the error) on a line.
//   audit_crash_child DATA_DIR FAULT_POINT privacy  as the first form, with
//       privacy seals (a chain line and its metadata line)
//   audit_crash_child DATA_DIR interaction|session append    appends a 20 KB
//       line twice to today's interaction log or to the transcript of session
//       kAppendSession; as the line is written the disk fills up, as above.
//       Prints each answer on a line.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "audit/kernel_log.h"
#include "audit/privacy_filter_seal.h"
#include "audit/seal.h"
#include "host/headless_app_handle.h"
#include "interaction_log/interaction_log.h"
#include "util/fault_point.h"
#include "util/files.h"
#include "vault/vault_layout.h"
#include "workspace/session_store.h"

namespace {

std::string g_data, g_armed, g_mode;
std::string g_append_target;  // the file an append writes, in "append" mode

constexpr const char* kAppendSession = "1734000000000_torn00";

// The soft limit; nullopt lifts it as far as the hard limit allows.
void set_file_size_limit(std::optional<rlim_t> soft) {
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = soft.value_or(lim.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

// The file the step after a fault point writes, and its size now; the
// anchor is written through a new temporary file.
off_t size_written_next(std::string_view point) {
    const std::string day = ormalux::vault::today_key();
    std::string path;
    if (point == "seal.before_chain_append")
        path = ormalux::vault::hot_file(g_data, ormalux::vault::kAuditChain, day).string();
    else if (point == "seal.before_kernel_log")
        path = ormalux::audit::kernel_log_path(g_data).string();
    else if (point == "append_line.before_write")
        path = g_append_target;
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

namespace ormalux {
void fault_point(std::string_view name) {
    if (name != g_armed) return;
    if (g_mode == "full" || g_mode == "append") {
        set_file_size_limit(static_cast<rlim_t>(size_written_next(name)) + 16);
        return;
    }
    (void)::write(1, "!", 1);
    if (g_mode == "save") {
        char go = 0;
        (void)::read(0, &go, 1);
        return;
    }
    for (;;) ::pause();
}
}  // namespace ormalux

// The two appends of a 20 KB line, each answer on a line of standard output.
int append_twice(const std::string& what) {
    ::signal(SIGXFSZ, SIG_IGN);
    ormalux::host::HeadlessAppHandle app(g_data, {}, std::nullopt, stderr);
    const std::string line = "{\"content\":\"" + std::string(20000, 'x') + "\",\"timestampMs\":2}";
    g_append_target =
        what == "session"
            ? (std::filesystem::path(g_data) / "sessions/active" / (std::string(kAppendSession) + ".jsonl")).string()
            : ormalux::vault::hot_file(g_data, ormalux::vault::kInteractionLog, ormalux::vault::today_key()).string();
    g_armed = "append_line.before_write";
    for (int i = 0; i < 2; ++i) {
        auto appended = what == "session" ? ormalux::workspace::sessions_append(app, kAppendSession, line)
                                          : ormalux::interaction_log::interaction_log_append(g_data, line);
        set_file_size_limit(std::nullopt);
        std::printf("%s\n", appended ? "ok" : appended.error().c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    g_data = argv[1];
    g_mode = argc == 4 ? argv[3] : "stop";
    if (g_mode == "append") return append_twice(argv[2]);
    if (g_mode == "full") {
        // A write past the limit then fails (EFBIG) instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        g_armed = argv[2];
        for (int i = 0; i < 2; ++i) {
            auto sealed = ormalux::audit::seal_audit_event(g_data, {"audit.full.disk"});
            set_file_size_limit(std::nullopt);
            std::printf("%s\n", sealed ? "ok" : sealed.error().c_str());
        }
        return 0;
    }
    if (g_mode == "save") {
        g_armed = argv[2];
        return ormalux::write_file_atomic(std::filesystem::path(g_data) / "deep-freeze-state.json", "{}") ? 0 : 4;
    }
    if (g_mode == "privacy") {
        ormalux::PrivacyFilterSealRequest send;
        send.event_type = "audit.ai_chat.send";
        send.inference_model = "LOCAL_DISABLED";
        send.scrubber_model = "regex";
        send.route_destination = "openai";
        send.injection_guard_model = "INJECTION_GUARD_OFF";
        if (!ormalux::audit::privacy_filter_seal_event(g_data, send)) return 3;
        g_armed = argv[2];
        send.session_id = "cut-off";
        return ormalux::audit::privacy_filter_seal_event(g_data, send) ? 0 : 4;
    }
    if (!ormalux::audit::seal_audit_event(g_data, {"audit.crash.first"})) return 3;
    g_armed = argv[2];
    if (!ormalux::audit::seal_audit_event(g_data, {"audit.crash.cut_off"})) return 4;
    return 0;
}
