#pragma once
// The one optional sidecar process of a host, recorded after its greeting. A
// recorded sidecar that has died is forgotten by the next look at the
// registry (status, or a command about to use it), so the start path applies
// again.
//
// Safe-shutdown use:
//   auto snap = registry.begin_shutdown();         // no start succeeds after this
//   if (!snap) -> "clean"
//   sidecar_request_with_timeout(snap->port, Shutdown{}, 500ms);
//   auto proc = registry.take();                   // registry empty afterwards
//   proc->child.has_exited() / kill() / kill_tree() / tree_alive()  (platform/process.h)
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "records/privacy_filter.h"
#include "util/result.h"

namespace ormalux {

struct SidecarProcess {
    platform::ChildProcess child;
    std::chrono::steady_clock::time_point started;  // when the greeting was accepted
    uint16_t port = 0;

    uint32_t pid() const { return static_cast<uint32_t>(child.pid()); }
};

namespace services::privacy_filter_sidecar {

struct SidecarSnapshot {
    uint32_t pid = 0;
    uint16_t port = 0;
};

class SidecarRegistry {
public:
    // Each takes the registry's lock for itself alone; a recorded sidecar
    // that has exited is forgotten first.
    bool is_running();
    std::optional<uint32_t> pid();
    std::optional<uint16_t> port();
    // Whole milliseconds since the record's started instant (its age).
    std::optional<uint64_t> last_health_ok_ms();

    // The four reads above, one after the other (not one snapshot).
    records::SidecarStatus status();

    // The start path's two halves, so that the lock is not held while a new
    // process is awaited. begin_start waits while another caller starts one;
    // then it answers the recorded (live) sidecar, or nothing, and the caller
    // is now the one starting. Error: "sidecar start refused: shutdown in
    // progress".
    Result<std::shared_ptr<SidecarProcess>> begin_start();
    // Ends the caller's start with what it launched (null when the launch
    // failed) and wakes the waiting callers; false when the process is not
    // recorded because the shutdown began meanwhile.
    bool finish_start(std::shared_ptr<SidecarProcess> launched);

    // Refuses every later start and reads the recorded sidecar's pid and port.
    std::optional<SidecarSnapshot> begin_shutdown();
    // Takes the recorded sidecar out, leaving the registry empty.
    std::shared_ptr<SidecarProcess> take();

    // What is recorded, dead or alive, and whether starts are refused.
    std::shared_ptr<SidecarProcess> recorded() const;
    bool starts_refused() const;

private:
    // With the lock held: forgets a recorded sidecar whose process has ended
    // (one line on standard error says so).
    void forget_dead();

    mutable std::mutex mu_;
    std::shared_ptr<SidecarProcess> process_;
    std::condition_variable changed_;
    bool starting_ = false;
    bool closed_ = false;
};

}  // namespace services::privacy_filter_sidecar
}  // namespace ormalux
