#pragma once
// An AppHandle without a window, for running commands from scripts: events
// become JSON lines {"event":"<name>","payload":<json>} on a stream, and a save
// dialog answers a preset path (none: cancelled), which counts as chosen by
// the user for the exports from the start.
#include <cstdio>
#include <mutex>

#include "app/app_handle.h"
#include "services/host_registries.h"

namespace ormalux::host {

class HeadlessAppHandle final : public AppHandle {
public:
    HeadlessAppHandle(std::filesystem::path data_dir, std::filesystem::path resource_dir,
                      std::optional<std::filesystem::path> save_path, std::FILE* events);

    void emit_json(std::string_view event, std::string payload) override;
    std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest& request) override;
    // The path later save dialogs answer (none: cancelled); it counts as
    // chosen by the user from now on, as the constructor's does.
    void set_save_path(std::optional<std::filesystem::path> save_path);
    std::filesystem::path data_dir() const override { return data_dir_; }
    std::filesystem::path resource_dir() const override { return resource_dir_; }
    app::ExportDestinations& export_destinations() override { return export_destinations_; }
    services::HostRegistries& registries() override { return registries_; }

private:
    std::filesystem::path data_dir_, resource_dir_;
    std::optional<std::filesystem::path> save_path_;
    std::FILE* events_;
    std::mutex events_mu_;
    app::ExportDestinations export_destinations_;
    services::HostRegistries registries_;
};

// The one line an event is written as, without its line feed.
std::string event_line(std::string_view event, std::string_view payload);

}  // namespace ormalux::host
