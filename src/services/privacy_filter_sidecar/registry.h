#pragma once
// The one optional sidecar process, recorded in the shared SidecarRegistry
// after its greeting. A recorded sidecar that has died is forgotten by the
// next look at the registry (status, or a command about to use it), so the
// start path applies again.
//
// Safe-shutdown use:
//   auto snap = begin_sidecar_shutdown(reg);       // no start succeeds after this
//   if (!snap) -> "clean"
//   sidecar_request_with_timeout(snap->port, Shutdown{}, 500ms);
//   auto proc = take_sidecar(reg);                 // registry empty afterwards
//   proc->child.has_exited() / kill() / kill_tree() / tree_alive()  (platform/process.h)
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/registries.h"
#include "platform/process.h"
#include "records/privacy_filter.h"

namespace ormalux {

struct SidecarProcess {
    platform::ChildProcess child;
    std::chrono::steady_clock::time_point started;  // when the greeting was accepted
    uint16_t port = 0;

    uint32_t pid() const { return static_cast<uint32_t>(child.pid()); }
};

namespace services::privacy_filter_sidecar {

// With the registry's lock held: forgets a recorded sidecar whose process has
// ended (one line on standard error says so).
void forget_dead_sidecar(SidecarRegistry& registry);

// Each takes the registry's lock for itself alone; a recorded sidecar that has
// exited is forgotten first.
bool sidecar_is_running(SidecarRegistry& registry);
std::optional<uint32_t> sidecar_pid(SidecarRegistry& registry);
std::optional<uint16_t> sidecar_port(SidecarRegistry& registry);
// Whole milliseconds since the record's started instant (its age).
std::optional<uint64_t> sidecar_last_health_ok_ms(SidecarRegistry& registry);

// The four reads above, one after the other (not one snapshot).
records::SidecarStatus sidecar_status(SidecarRegistry& registry);

struct SidecarSnapshot {
    uint32_t pid = 0;
    uint16_t port = 0;
};
// Refuses every later start and reads the recorded sidecar's pid and port.
std::optional<SidecarSnapshot> begin_sidecar_shutdown(SidecarRegistry& registry);
// Takes the recorded sidecar out, leaving the registry empty.
std::shared_ptr<SidecarProcess> take_sidecar(SidecarRegistry& registry);

}  // namespace services::privacy_filter_sidecar
}  // namespace ormalux
