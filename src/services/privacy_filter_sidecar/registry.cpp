#include "services/privacy_filter_sidecar/registry.h"

#include <cstdio>

namespace ormalux::services::privacy_filter_sidecar {
void forget_dead_sidecar(SidecarRegistry& registry) {
    if (!registry.process || registry.process->child.alive()) return;
    std::fprintf(stderr, "[sidecar] recorded sidecar (pid %u) has exited; it will be started again when needed\n",
                 registry.process->pid());
    registry.process.reset();
}

bool sidecar_is_running(SidecarRegistry& registry) {
    std::lock_guard lock(registry.mu);
    forget_dead_sidecar(registry);
    return registry.process != nullptr;
}

std::optional<uint32_t> sidecar_pid(SidecarRegistry& registry) {
    std::lock_guard lock(registry.mu);
    forget_dead_sidecar(registry);
    if (!registry.process) return std::nullopt;
    return registry.process->pid();
}

std::optional<uint16_t> sidecar_port(SidecarRegistry& registry) {
    std::lock_guard lock(registry.mu);
    forget_dead_sidecar(registry);
    if (!registry.process) return std::nullopt;
    return registry.process->port;
}

std::optional<uint64_t> sidecar_last_health_ok_ms(SidecarRegistry& registry) {
    std::lock_guard lock(registry.mu);
    forget_dead_sidecar(registry);
    if (!registry.process) return std::nullopt;
    auto age = std::chrono::steady_clock::now() - registry.process->started;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    return static_cast<uint64_t>(std::max<int64_t>(ms, 0));
}

records::SidecarStatus sidecar_status(SidecarRegistry& registry) {
    records::SidecarStatus s;
    s.running = sidecar_is_running(registry);
    s.pid = sidecar_pid(registry);
    s.port = sidecar_port(registry);
    s.lastHealthOkMs = sidecar_last_health_ok_ms(registry);
    // A sidecar that died between the reads must not be reported half.
    if (!s.running || !s.pid || !s.port || !s.lastHealthOkMs) s = records::SidecarStatus{};
    return s;
}

std::optional<SidecarSnapshot> begin_sidecar_shutdown(SidecarRegistry& registry) {
    std::lock_guard lock(registry.mu);
    registry.closed = true;
    registry.changed.notify_all();
    if (!registry.process) return std::nullopt;
    return SidecarSnapshot{registry.process->pid(), registry.process->port};
}

std::shared_ptr<SidecarProcess> take_sidecar(SidecarRegistry& registry) {
    std::lock_guard lock(registry.mu);
    return std::move(registry.process);
}

}  // namespace ormalux::services::privacy_filter_sidecar
