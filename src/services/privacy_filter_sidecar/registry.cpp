/*
 * Guards one shared sidecar record with a mutex and lets a single caller launch while the others
 * wait on a condition variable. A caller that gets null from begin_start owns the start and must
 * call finish_start whether the launch worked or not; otherwise later callers wait until shutdown.
 * begin_shutdown sets closed_ for good, which wakes the waiters and makes finish_start refuse a
 * launch still under way.
 */
#include "services/privacy_filter_sidecar/registry.h"

#include <cstdio>
#include <string>

namespace ormalux::services::privacy_filter_sidecar {

void SidecarRegistry::forget_dead() {
    if (!process_ || process_->child.alive()) return;
    std::fprintf(stderr, "[sidecar] recorded sidecar (pid %u) has exited; it will be started again when needed\n",
                 process_->pid());
    process_.reset();
}

bool SidecarRegistry::is_running() {
    std::lock_guard lock(mu_);
    forget_dead();
    return process_ != nullptr;
}

std::optional<uint32_t> SidecarRegistry::pid() {
    std::lock_guard lock(mu_);
    forget_dead();
    if (!process_) return std::nullopt;
    return process_->pid();
}

std::optional<uint16_t> SidecarRegistry::port() {
    std::lock_guard lock(mu_);
    forget_dead();
    if (!process_) return std::nullopt;
    return process_->port;
}

std::optional<uint64_t> SidecarRegistry::last_health_ok_ms() {
    std::lock_guard lock(mu_);
    forget_dead();
    if (!process_) return std::nullopt;
    // A sidecar recorded 2.5 s ago reads 2500, whether or not it was asked anything since.
    auto age = std::chrono::steady_clock::now() - process_->started;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    return static_cast<uint64_t>(std::max<int64_t>(ms, 0));
}

records::SidecarStatus SidecarRegistry::status() {
    records::SidecarStatus s;
    // Each read locks mu_ itself and the mutex is not recursive, so the lock must not be held
    // here.
    s.running = is_running();
    s.pid = pid();
    s.port = port();
    s.last_health_ok_ms = last_health_ok_ms();
    // A sidecar that died between the reads must not be reported half.
    if (!s.running || !s.pid || !s.port || !s.last_health_ok_ms) s = records::SidecarStatus{};
    return s;
}

Result<std::shared_ptr<SidecarProcess>> SidecarRegistry::begin_start() {
    std::unique_lock lock(mu_);
    // All conditions are tested again after each wake. After a failed launch starting_ is false
    // and process_ null, so one waiter leaves the loop and becomes the next starter.
    for (;;) {
        if (closed_) return err(std::string("sidecar start refused: shutdown in progress"));
        forget_dead();
        if (process_) return process_;
        if (!starting_) break;
        changed_.wait(lock);
    }
    starting_ = true;
    return std::shared_ptr<SidecarProcess>();
}

bool SidecarRegistry::finish_start(std::shared_ptr<SidecarProcess> launched) {
    std::lock_guard lock(mu_);
    // Cleared before the launch is judged, so a failed or refused one frees the waiters too. They
    // need mu_ to go on and so see process_ already set.
    starting_ = false;
    changed_.notify_all();
    if (!launched || closed_) return false;
    process_ = std::move(launched);
    return true;
}

std::optional<SidecarSnapshot> SidecarRegistry::begin_shutdown() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
    // forget_dead is not called, so a sidecar that has already exited is still reported here.
    if (!process_) return std::nullopt;
    return SidecarSnapshot{process_->pid(), process_->port};
}

std::shared_ptr<SidecarProcess> SidecarRegistry::take() {
    std::lock_guard lock(mu_);
    return std::move(process_);
}

std::shared_ptr<SidecarProcess> SidecarRegistry::recorded() const {
    std::lock_guard lock(mu_);
    return process_;
}

bool SidecarRegistry::starts_refused() const {
    std::lock_guard lock(mu_);
    return closed_;
}

}  // namespace ormalux::services::privacy_filter_sidecar
