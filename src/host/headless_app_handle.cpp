#include "host/headless_app_handle.h"

#include "records/json/writer.h"

namespace ormalux::host {

HeadlessAppHandle::HeadlessAppHandle(std::filesystem::path data_dir, std::filesystem::path resource_dir,
                                     std::optional<std::filesystem::path> save_path, std::FILE* events)
    : data_dir_(std::move(data_dir)),
      resource_dir_(std::move(resource_dir)),
      save_path_(std::move(save_path)),
      events_(events) {
    // The preset answer stands for the user's choice in a dialog of this run,
    // so an export command may write there even when no dialog is asked.
    if (save_path_) export_destinations_.record(*save_path_);
}

std::string event_line(std::string_view event, std::string_view payload) {
    json::CompactWriter w;
    w.begin_object();
    w.key("event");
    w.string(event);
    w.key("payload");
    std::string line = w.take();
    line += payload;
    line += '}';
    return line;
}

void HeadlessAppHandle::emit_json(std::string_view event, std::string payload) {
    std::string line = event_line(event, payload);
    line += '\n';
    std::lock_guard lock(events_mu_);
    std::fwrite(line.data(), 1, line.size(), events_);
    std::fflush(events_);
}

std::optional<std::filesystem::path> HeadlessAppHandle::save_dialog(const SaveDialogRequest&) { return save_path_; }

void HeadlessAppHandle::set_save_path(std::optional<std::filesystem::path> save_path) {
    save_path_ = std::move(save_path);
    if (save_path_) export_destinations_.record(*save_path_);
}

}  // namespace ormalux::host
