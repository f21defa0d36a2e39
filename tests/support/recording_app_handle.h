/*
 * Keeps emitted events and dialog requests in vectors behind one mutex, so code under test may
 * emit from its own threads while the test reads. Each emit wakes the threads blocked in wait_for,
 * which check their condition again over the whole list. The list is never cleared, so a condition
 * sees events from before the wait too.
 */
#pragma once
// An in-memory AppHandle for tests: records every event in order and answers
// save dialogs from a preset path.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/app_handle.h"
#include "records/json/parse.h"
#include "services/host_registries.h"

namespace ormalux::testing {

struct RecordedEvent {
    std::string name;
    json::Value payload;  // parsed from `text`
    std::string text;     // the payload exactly as emitted
};

class RecordingAppHandle : public AppHandle {
public:
    explicit RecordingAppHandle(std::filesystem::path data_dir, std::filesystem::path resource_dir = {})
        : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

    void emit_json(std::string_view event, std::string payload) override {
        auto value = json::parse(payload);
        std::lock_guard lock(mu_);
        // A payload that doesn't parse is still recorded, with a default Value beside its exact
        // text; parsing comes first because the text is moved away here.
        events_.push_back({std::string(event), value ? std::move(*value) : json::Value(), std::move(payload)});
        cv_.notify_all();
    }
    std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest& request) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(request);
        // A chosen path is also recorded as an export destination before it is returned; until
        // set_save_path gives one, the answer is nullopt.
        if (save_path_) export_destinations_.record(*save_path_);
        return save_path_;
    }
    std::filesystem::path data_dir() const override { return data_dir_; }
    std::filesystem::path resource_dir() const override { return resource_dir_; }
    app::ExportDestinations& export_destinations() override { return export_destinations_; }
    services::HostRegistries& registries() override { return registries_; }

    void set_save_path(std::optional<std::filesystem::path> p) {
        std::lock_guard lock(mu_);
        save_path_ = std::move(p);
    }
    // Returns a copy, so the caller can walk it while other threads go on emitting.
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<SaveDialogRequest> dialogs() const {
        std::lock_guard lock(mu_);
        return dialogs_;
    }
    // Waits until `pred(events)` holds or the time-out passes; true if it holds.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        // The condition runs with mu_ held: it must use the vector it is given, since calling
        // events() or dialogs() from it would lock the same mutex twice.
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

private:
    // Guards the events, the dialogs and the save path; export_destinations_ and registries_ are
    // handed out by reference without it.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
    std::vector<SaveDialogRequest> dialogs_;
    std::optional<std::filesystem::path> save_path_;
    std::filesystem::path data_dir_, resource_dir_;
    app::ExportDestinations export_destinations_;
    services::HostRegistries registries_;
};

}  // namespace ormalux::testing
