#pragma once
// The seam between the core and whatever hosts it (the window, the headless
// invoke tool, tests): events out, dialogs, folders, the host's registries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/export_destination.h"
#include "records/json/value.h"
#include "records/json/writer.h"

namespace ormalux {

namespace services {
struct HostRegistries;  // services/host_registries.h: the engines' registries
}

struct SaveDialogRequest {
    std::string title;
    std::string default_file_name;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends a named event to the page. `payload` is its JSON text, written by
    // the record's own writer, so that its keys arrive in declared order.
    virtual void emit_json(std::string_view event, std::string payload) = 0;
    // The same for a payload built as a value (its keys in byte order).
    void emit(std::string_view event, const json::Value& payload) { emit_json(event, json::write_compact(payload)); }
    // Asks the user for a file to write; nullopt when cancelled.
    virtual std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest& request) = 0;
    // The per-user data folder.
    virtual std::filesystem::path data_dir() const = 0;
    // The folder of the program's resources (legal documents, sidecar folder).
    virtual std::filesystem::path resource_dir() const = 0;
    // The paths that save dialogs returned in this run (app/export_destination.h).
    virtual app::ExportDestinations& export_destinations() = 0;
    // The engines' registries of this host.
    virtual services::HostRegistries& registries() = 0;
};

}  // namespace ormalux
